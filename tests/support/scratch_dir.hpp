/*
 * Makes a uniquely named folder when constructed, resolves relative paths under it for writing and
 * reading, and deletes the whole tree when destroyed. The folder's path is the only state and
 * stays fixed after construction, which is why write and read can be const although they touch the
 * disk.
 */
#pragma once

// A private temporary folder for one test, removed with everything in it when the test ends.
//
//   korvane::test::scratch_dir_t dir;
//   dir.write("a/b.txt", "text");
//   std::string back = dir.read("a/b.txt");

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>

namespace korvane::test {

class scratch_dir_t {
public:
    scratch_dir_t() {
        std::string pattern = (std::filesystem::temp_directory_path() / "korvane-test-XXXXXX").string();
        // mkdtemp overwrites the six X characters in place, so it needs a writable,
        // null-terminated buffer; afterwards pattern holds the real folder name.
        if (!::mkdtemp(pattern.data()))
            throw std::runtime_error("scratch_dir: cannot make a folder");
        path_ = pattern;
    }
    ~scratch_dir_t() {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    // A copy's destructor would delete the folder while the other object still uses it.
    scratch_dir_t(const scratch_dir_t&) = delete;
    scratch_dir_t& operator=(const scratch_dir_t&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& relative) const { return path_ / relative; }

    // Replaces the file's content; append adds to its end.
    std::filesystem::path write(const std::filesystem::path& relative, std::string_view content,
                                bool append = false) const {
        const auto file = path_ / relative;
        std::filesystem::create_directories(file.parent_path());
        std::ofstream out(file, std::ios::binary | (append ? std::ios::app : std::ios::trunc));
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
        // Catches a failed open as well, since the stream stays in its failed state through the
        // write.
        if (!out)
            throw std::runtime_error("scratch_dir: cannot write " + file.string());
        return file;
    }
    std::string read(const std::filesystem::path& relative) const {
        std::ifstream in(path_ / relative, std::ios::binary);
        if (!in)
            throw std::runtime_error("scratch_dir: cannot read " + relative.string());
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

private:
    std::filesystem::path path_;
};

} // namespace korvane::test
