#include "utils/write_file_atomically.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <string>
#include <system_error>

namespace korvane {

namespace {

namespace fs = std::filesystem;

[[noreturn]] void fail(const char* step, int error, const fs::path& file) {
    throw fs::filesystem_error(step, file, std::error_code(error, std::generic_category()));
}

std::string random_characters(std::size_t count) {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937_64 generator{std::random_device{}()};
    std::uniform_int_distribution<std::size_t> pick(0, sizeof alphabet - 2);
    std::string text(count, ' ');
    for (auto& c : text)
        c = alphabet[pick(generator)];
    return text;
}

// Two writers of one file, in this process or another, each get a file of their own.
int create_temporary(const fs::path& path, std::string_view marker, fs::path& temporary) {
    const std::string stem = path.string() + std::string(marker) + ".";
    for (int attempt = 0;; ++attempt) {
        temporary = stem + random_characters(6);
        const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0)
            return fd;
        if (errno != EEXIST || attempt == 100)
            fail("could not create a temporary file", errno, temporary);
    }
}

void sync_folder(const fs::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        fail("could not open the folder to sync it", errno, folder);
    // A file system that cannot sync a folder says EINVAL; its renames are as safe as it makes them.
    if (::fsync(fd) != 0 && errno != EINVAL) {
        const int error = errno;
        ::close(fd);
        fail("could not sync the folder", error, folder);
    }
    ::close(fd);
}

} // namespace

void write_file_atomically(const fs::path& path, std::span<const std::byte> bytes, durability_t durability,
                           std::string_view temporary_marker) {
    fs::path temporary;
    const int fd = create_temporary(path, temporary_marker, temporary);
    auto discard = [&](const char* step, int error) {
        ::close(fd);
        ::unlink(temporary.c_str());
        fail(step, error, temporary);
    };
    for (std::size_t written = 0; written < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        // A full disk or the file size limit ends here; write gives 0 only if nothing can go.
        if (n <= 0)
            discard("could not write the file", n < 0 ? errno : EIO);
        written += static_cast<std::size_t>(n);
    }
    if (durability == durability_t::durable && ::fsync(fd) != 0)
        discard("could not sync the file", errno);
    // Some file systems report a failed write only at close.
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        fail("could not close the file", error, temporary);
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        throw fs::filesystem_error("could not move the file into place", temporary, path,
                                   std::error_code(error, std::generic_category()));
    }
    if (durability == durability_t::durable) {
        const fs::path folder = path.parent_path();
        sync_folder(folder.empty() ? fs::path(".") : folder);
    }
}

} // namespace korvane
