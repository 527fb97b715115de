#pragma once

// The boxes of an ISO base media file: the walk over box headers and the readers of the boxes
// the video and audio segments need. Every reader stays inside its box and inside the data: a
// box or table that would pass either is malformed (a coded_error_t of
// container_error_t::malformed_segment naming the box).

#include <array>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace my_remux::mp4 {

using fourcc_t = std::array<char, 4>;

struct MP4Atom {
    std::uint64_t offset = 0; // of the payload, the first byte after the header
    std::uint64_t size = 0;   // of the payload
    std::uint32_t header_size = 0;
    fourcc_t type{};

    bool isContainer() const;
    // Payload bytes before the first child box.
    std::uint64_t childOffset() const;
    std::uint64_t end() const { return offset + size; }
    std::uint64_t start() const { return offset - header_size; }
    bool is(const char (&name)[5]) const;
    std::string type_name() const;
};

struct TreeNode {
    MP4Atom atom;
    std::vector<std::unique_ptr<TreeNode>> children;
    TreeNode* parent = nullptr;
    int depth = 0;
};

// Reads one box per call into a tree under `root`, descending into containers.
class AtomWalker {
public:
    static constexpr int max_depth = 32;

    AtomWalker(std::istream& stream, TreeNode& root) : _stream(stream), _current(&root) {}
    bool next();

private:
    std::istream& _stream;
    std::uint64_t _position = 0;
    TreeNode* _current;
};

// The stream's length, from a seek to its end.
std::uint64_t stream_length(std::istream& stream);

// The header of the box at `position`, which must end by its parent's end.
MP4Atom read_atom(std::istream& stream, std::uint64_t position, const MP4Atom& parent);

// Whether the last 4 bytes of a parent, from `position` to `end`, are the zero word QuickTime
// writes after a child list.
bool at_terminator(std::istream& stream, std::uint64_t position, std::uint64_t end);

// The boxes inside `parent`, from `childOffset()` on.
std::vector<MP4Atom> read_children(std::istream& stream, const MP4Atom& parent);

struct mvhd_t {
    std::uint64_t creation_time = 0;
    std::uint64_t modification_time = 0;
    std::uint32_t timescale = 90000;
    std::uint64_t duration = 0;
    std::uint32_t rate = 0x00010000;
};

struct mdhd_t {
    std::uint64_t creation_time = 0;
    std::uint64_t modification_time = 0;
    std::uint32_t timescale = 90000;
    std::uint64_t duration = 0;
    std::uint16_t language = 0;
};

struct edit_t {
    std::int64_t segment_duration = 0;
    std::int64_t media_time = 0;
    std::int16_t media_rate_integer = 0;
    std::int16_t media_rate_fraction = 0;
};

struct stc_t {
    std::uint32_t first_chunk = 0;
    std::uint32_t samples_per_chunk = 0;
    std::uint32_t sample_description_index = 0;
};

struct tfhd_t {
    std::uint32_t track_id = 0;
    std::optional<std::uint64_t> base_data_offset;
    std::optional<std::uint32_t> sample_description_index;
    std::optional<std::uint32_t> default_sample_duration;
    std::optional<std::uint32_t> default_sample_size;
    std::optional<std::uint32_t> default_sample_flags;
    // Without a base data offset, every run counts from the start of its moof.
    bool default_base_is_moof = false;
};

struct trun_t {
    struct sample_t {
        std::optional<std::uint32_t> duration;
        std::optional<std::uint32_t> size;
        std::optional<std::uint32_t> flags;
        std::optional<std::uint32_t> composition_time_offset;
    };
    std::uint32_t sample_count = 0;
    std::optional<std::int32_t> data_offset;
    std::optional<std::uint32_t> first_sample_flags;
    std::vector<sample_t> samples;
};

struct traf_t {
    tfhd_t tfhd;
    std::optional<std::uint64_t> base_media_decode_time;
    std::vector<trun_t> truns;
};

// A track's fragment defaults from the movie's mvex, for track fragments that give none.
struct trex_t {
    std::uint32_t track_id = 0;
    std::uint32_t default_sample_description_index = 0;
    std::uint32_t default_sample_duration = 0;
    std::uint32_t default_sample_size = 0;
    std::uint32_t default_sample_flags = 0;
};

struct moof_t {
    std::uint32_t sequence_number = 0;
    std::vector<traf_t> trafs;
};

mvhd_t read_mvhd(std::istream& stream, const MP4Atom& atom);
mdhd_t read_mdhd(std::istream& stream, const MP4Atom& atom);
// The track ID of a track header.
std::uint32_t read_tkhd(std::istream& stream, const MP4Atom& atom);
// The handler type of a hdlr box ("vide", "soun", ...).
fourcc_t read_hdlr(std::istream& stream, const MP4Atom& atom);
trex_t read_trex(std::istream& stream, const MP4Atom& atom);
std::vector<edit_t> read_elst(std::istream& stream, const MP4Atom& atom);
// One value per sample (stts, ctts); the samples are bounded by the length of the data.
std::vector<std::int32_t> read_tts(std::istream& stream, const MP4Atom& atom);
std::vector<stc_t> read_stsc(std::istream& stream, const MP4Atom& atom);
std::vector<std::uint32_t> read_stsz(std::istream& stream, const MP4Atom& atom);
std::vector<std::uint64_t> read_stco(std::istream& stream, const MP4Atom& atom);
std::vector<std::uint64_t> read_co64(std::istream& stream, const MP4Atom& atom);
// The whole payload of a box.
std::vector<std::uint8_t> read_payload(std::istream& stream, const MP4Atom& atom);
moof_t read_moof(std::istream& stream, const MP4Atom& atom);
traf_t read_traf(std::istream& stream, const MP4Atom& atom);
tfhd_t read_tfhd(std::istream& stream, const MP4Atom& atom);
std::uint64_t read_tfdt(std::istream& stream, const MP4Atom& atom);
trun_t read_trun(std::istream& stream, const MP4Atom& atom);

} // namespace my_remux::mp4
