/*
 * Runs ensure_dir_present below a directory that the fixture creates and deletes around each test,
 * expecting missing levels to appear, a file to be left as it is and a path below a file to throw.
 */
#include "utils/ensure_dir_present.hpp"

#include <fstream>

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

class scratch_dir_t : public testing::Test {
protected:
    void SetUp() override {
        // The process id and test name keep tests in parallel processes out of each other's
        // directories.
        root = fs::temp_directory_path() / ("ensure_dir_" + std::to_string(::getpid()) + "_" +
                                            testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
        fs::create_directory(root);
    }
    void TearDown() override { fs::remove_all(root); }

    fs::path root;
};

} // namespace

TEST_F(scratch_dir_t, CreatesMissingLevels) {
    struct case_t {
        fs::path path;
    };
    // The cases share root and run in order, so the third one finds a/b in place and adds just c.
    const std::vector<case_t> cases = {
        {root},                        // all present
        {root / "a" / "b"},            // two missing levels
        {root / "a" / "b" / "c" / ""}, // trailing separator
        {root / "x" / "." / "y"},
    };
    for (const auto& c : cases) {
        korvane::ensure_dir_present(c.path);
        EXPECT_TRUE(fs::is_directory(c.path)) << c.path;
    }
}

TEST_F(scratch_dir_t, LeavesFilesAloneAndFailsBelowThem) {
    const fs::path file = root / "file";
    std::ofstream(file) << "content";
    korvane::ensure_dir_present(file);
    EXPECT_TRUE(fs::is_regular_file(file));
    EXPECT_THROW(korvane::ensure_dir_present(file / "below"), fs::filesystem_error);
}

TEST_F(scratch_dir_t, RelativePath) {
    const fs::path old = fs::current_path();
    fs::current_path(root);
    korvane::ensure_dir_present("rel/inner");
    // Restored before TearDown removes root, which would otherwise still be the working directory.
    fs::current_path(old);
    EXPECT_TRUE(fs::is_directory(root / "rel" / "inner"));
}
