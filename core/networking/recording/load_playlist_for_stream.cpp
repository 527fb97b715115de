/*
 * Reads a stream's playlist file into a new playlist object. The file passes a size check and a
 * nesting check before the property tree parser sees it, as that parser recurses with the depth of
 * its input. Its entries are then added in file order, and one bad entry makes the whole load
 * throw, so a caller never gets half a list.
 */
#include "networking/recording/load_playlist_for_stream.hpp"

#include "networking/recording/playlist_merge.hpp"
#include "schemas/segment_playlist.hpp"

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace korvane {

namespace {

// The property tree's reader recurses once per nesting level.
constexpr int deepest_nesting = 64;
// 64 MiB, tested on the file's size before the text is read into memory.
constexpr std::uintmax_t largest_file = 64u << 20;

// Counts open brackets without parsing. Those inside strings are skipped, so ["[["] has depth 1.
// Malformed text is left for the parser to refuse.
void require_shallow(const std::string& text, const std::filesystem::path& path) {
    int depth = 0;
    bool in_string = false;
    bool escaped = false;
    for (char c : text) {
        if (in_string) {
            // The character after a backslash is passed over, so an escaped quote does not end the
            // string.
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > deepest_nesting)
                throw std::runtime_error(path.string() + ": nested too deeply");
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
}

} // namespace

std::unique_ptr<schemas::segment_playlist_t>
load_playlist_for_stream(const std::filesystem::path& dir, const std::string& name, time_point_t offset) {
    auto playlist = std::make_unique<schemas::segment_playlist_t>(offset);
    const auto path = dir / (name + "_segments") / "playlist.json";
    // Throws for errors other than a missing file.
    if (!std::filesystem::exists(std::filesystem::status(path)))
        return playlist;
    if (std::filesystem::file_size(path) > largest_file)
        throw std::runtime_error(path.string() + ": too large");

    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error(path.string() + ": cannot open");
    std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // Has to come before read_json, or deep input could use up the stack.
    require_shallow(text, path);

    boost::property_tree::ptree root;
    std::istringstream stream(text);
    boost::property_tree::read_json(stream, root);
    // A bare list has children with empty keys, so this lookup finds nothing and the root itself
    // is the list.
    const auto wrapped = root.get_child_optional("json");
    const auto& list = wrapped ? *wrapped : root;
    for (const auto& [key, entry] : list) {
        // get throws when the key is absent, and for "time" also when the value is no number.
        auto segment_path = entry.get<std::string>("path");
        if (segment_path.empty())
            throw std::runtime_error(path.string() + ": an entry's \"path\" is empty");
        auto duration = segment_duration_ticks(entry.get<float>("time"));
        // Entries start as missing, the state in which a memory store's load answers
        // not_loaded_yet.
        playlist->add_segment(std::move(segment_path), duration, schemas::segment_info_t::missing,
                              std::nullopt);
    }
    return playlist;
}

} // namespace korvane
