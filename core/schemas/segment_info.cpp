/*
 * Loads the bytes of a playlist segment from disk and prints segments for messages. Loading
 * resolves the path against a base directory, checks that the file exists, checks the wanted range
 * against its size and only then allocates and reads. The result is a shared buffer that holders
 * cannot modify.
 */
#include "schemas/segment_info.hpp"

#include <fstream>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include <boost/format.hpp>

#include "utils/to_text.hpp"
#include "utils/trace.hpp"

namespace korvane::schemas {

namespace {} // namespace

std::optional<std::filesystem::path>
segment_info_t::absolute_path(const std::filesystem::path& base_dir) const {
    if (!path)
        return std::nullopt;
    std::filesystem::path p(*path);
    // A path with a root directory is used as it stands; others are taken relative to base_dir, so
    // "a/b.ts" under "/rec" gives "/rec/a/b.ts".
    if (p.has_root_directory())
        return p;
    return base_dir / p;
}

// must_exist only decides about a segment without a path or a file that is not there. A file that
// exists but cannot be opened, sized or read in full throws either way.
segment_data_t segment_info_t::data(const std::filesystem::path& base_dir, bool must_exist) const {
    const auto resolved = absolute_path(base_dir);
    if (!resolved) {
        const auto message =
            (boost::format("cannot load segment %s from %s: no path") % index % base_dir.string()).str();
        TRACE2_FREE(message);
        if (must_exist)
            throw std::runtime_error(message);
        return {};
    }

    std::error_code ec;
    // The error_code overload does not throw for an absent file, which leaves the decision to
    // must_exist.
    const auto status = std::filesystem::status(*resolved, ec);
    if (!std::filesystem::exists(status)) {
        if (must_exist)
            throw std::runtime_error(
                (boost::format("cannot load segment %s: does not exist") % resolved->string()).str());
        return {};
    }

    TRACE2_FREE(boost::format("opening %s bytes %s") % resolved->string() % to_text(byte_range));
    // Opening at the end makes the first tellg return the file size.
    std::ifstream in(*resolved, std::ios::binary | std::ios::ate);
    if (!in)
        throw std::runtime_error((boost::format("cannot open segment %s") % resolved->string()).str());
    // tellg gives -1 on failure, so the sign is tested before the cast to unsigned would turn it
    // into a huge size.
    const std::streamoff end = in.tellg();
    if (end < 0)
        throw std::runtime_error((boost::format("cannot size segment %s") % resolved->string()).str());
    const auto file_size = static_cast<std::uint64_t>(end);

    std::uint64_t position = 0;
    std::uint64_t length = file_size;
    if (byte_range) {
        position = byte_range->offset;
        length = byte_range->length;
    }
    // Check against the file before allocating: a range past the end cannot be read whole.
    const std::uint64_t present = position <= file_size ? file_size - position : 0;
    // With a file of 1000 bytes, offset 900 and length 200 leave 100 present and throw. An offset
    // past the end counts as 0 present, which also keeps the unsigned subtraction from wrapping.
    if (length > present) {
        throw std::runtime_error((boost::format("could not read segment from %s(byte range %s) got only %s") %
                                  resolved->string() % to_text(byte_range) % present)
                                     .str());
    }

    std::vector<char> buffer(length);
    // The stream still stands at the end from the size query, so this seek is needed even for a
    // whole file.
    in.seekg(static_cast<std::streamoff>(position));
    in.read(buffer.data(), static_cast<std::streamsize>(length));
    // The file may have shrunk since it was sized, so the count actually read is checked again.
    const auto got = static_cast<std::uint64_t>(in.gcount());
    if (got < length) {
        throw std::runtime_error((boost::format("could not read segment from %s(byte range %s) got only %s") %
                                  resolved->string() % to_text(byte_range) % got)
                                     .str());
    }
    TRACE2_FREE(boost::format("got %s bytes") % buffer.size());
    // The size is traced before this move empties the buffer. A segment of zero length yields a
    // valid pointer to an empty vector, unlike the empty pointer for a gap.
    return std::make_shared<const std::vector<char>>(std::move(buffer));
}

std::ostream& operator<<(std::ostream& out, segment_info_t::state_t state) {
    switch (state) {
    case segment_info_t::missing:
        return out << "missing";
    case segment_info_t::not_on_disk:
        return out << "not_on_disk";
    case segment_info_t::available:
        return out << "available";
    case segment_info_t::broken:
        return out << "broken";
    }
    // Reached only for a value outside the enumerators, which is printed as its number.
    return out << static_cast<int>(state);
}

std::ostream& operator<<(std::ostream& out, const segment_info_t& info) {
    out << "[i: " << info.index << " " << info.start_time << "-" << info.end_time << ",";
    if (info.path)
        out << *info.path;
    else
        out << "-";
    return out << "," << info.byte_range << "]";
}

} // namespace korvane::schemas
