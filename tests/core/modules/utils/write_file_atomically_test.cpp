#include "utils/write_file_atomically.hpp"

#include "support/file_size_limit.hpp"
#include "support/scratch_dir.hpp"

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <string>

namespace fs = std::filesystem;
using korvane::durability_t;
using korvane::write_file_atomically;

namespace {

std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

// A folder with one file, "target", holding "old content"; every failing write must leave it so.
class WriteFileAtomicallyFails : public testing::Test {
protected:
    void SetUp() override { make_target(dir / "folder"); }

    void make_target(const fs::path& at) {
        folder = at;
        fs::create_directories(folder);
        target = folder / "target";
        dir.write(fs::relative(target, dir.path()), "old content");
    }

    // Writes `size` bytes over the target and expects the step's error with `error`.
    void expect_failure(std::size_t size, const std::string& step, int error) {
        const std::string text(size, 'n');
        try {
            write_file_atomically(target, text, durability_t::durable);
            ADD_FAILURE() << "the write was not reported as failed";
        } catch (const fs::filesystem_error& e) {
            EXPECT_NE(std::string(e.what()).find(step), std::string::npos) << e.what();
            EXPECT_EQ(e.code().value(), error) << e.what();
        }
        EXPECT_EQ(dir.read(fs::relative(target, dir.path())), "old content");
        EXPECT_EQ(names_in(folder), std::set<std::string>{"target"});
    }

    korvane::test::scratch_dir_t dir;
    fs::path folder;
    fs::path target;
};

} // namespace

TEST(WriteFileAtomically, ReplacesTheWholeFileAndLeavesNoTemporary) {
    struct case_t {
        std::string content;
        durability_t durability;
        bool existing;
    };
    const std::vector<case_t> cases = {
        {"new", durability_t::durable, true},
        {"new", durability_t::cache, true},
        {"", durability_t::durable, true},
        {std::string("a\0b\n", 4), durability_t::cache, false},
        {std::string(3 << 20, 'x'), durability_t::durable, false},
    };
    for (const auto& c : cases) {
        korvane::test::scratch_dir_t dir;
        if (c.existing)
            dir.write("f.json", "an older, longer content");
        write_file_atomically(dir / "f.json", c.content, c.durability);
        EXPECT_EQ(dir.read("f.json"), c.content) << c.content.size();
        EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"f.json"});
    }
}

TEST(WriteFileAtomically, FileGetsTheUsualPermissions) {
    korvane::test::scratch_dir_t dir;
    const mode_t mask = ::umask(022);
    write_file_atomically(dir / "f", "x", durability_t::cache);
    ::umask(mask);
    EXPECT_EQ(fs::status(dir / "f").permissions(), fs::perms::owner_read | fs::perms::owner_write |
                                                       fs::perms::group_read | fs::perms::others_read);
}

// A sticky folder lets anyone add files but replace only their own: the temporary file is made
// and written, and only the rename is refused. Root may replace anything, so the write runs as
// another user; without root, a folder without write permission refuses the temporary file.
TEST_F(WriteFileAtomicallyFails, WhenTheFileCannotBeReplaced) {
    if (::geteuid() != 0) {
        fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
        expect_failure(10, "could not create a temporary file", EACCES);
        fs::permissions(folder, fs::perms::owner_all);
        return;
    }
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    fs::permissions(folder, fs::perms::all | fs::perms::sticky_bit);
    ASSERT_EQ(::seteuid(65534), 0) << std::strerror(errno);
    struct back_to_root_t {
        ~back_to_root_t() { EXPECT_EQ(::seteuid(0), 0) << std::strerror(errno); }
    } back_to_root;
    expect_failure(10, "could not move the file into place", EPERM);
}

TEST_F(WriteFileAtomicallyFails, WhenTheFileSizeLimitIsReached) {
    const korvane::test::file_size_limit_t limit(4096);
    expect_failure(64 * 1024, "could not write the file", EFBIG);
}

TEST_F(WriteFileAtomicallyFails, WhenTheDiskIsFull) {
    const auto mount_point = dir / "small";
    fs::create_directories(mount_point);
    if (::mount("tmpfs", mount_point.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k") != 0)
        GTEST_SKIP() << "cannot mount a small tmpfs here: " << std::strerror(errno);
    struct unmount_t {
        fs::path at;
        ~unmount_t() { ::umount2(at.c_str(), MNT_DETACH); }
    } unmount{mount_point};
    make_target(mount_point);
    expect_failure(1 << 20, "could not write the file", ENOSPC);
}
