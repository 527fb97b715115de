/*
 * Reads MP4 boxes from a seekable stream: headers become MP4Atom values that locate a payload, and
 * the read functions decode payloads into plain structs. Field reads go through box_reader_t,
 * which keeps them inside their box and reports overruns as malformed_segment. Boxes are found one
 * level at a time by read_children, which the fragment readers build on, or depth first by
 * AtomWalker, which keeps a tree. They all move the same stream position and seek before reading,
 * so calls may come in any order but must not overlap on one stream.
 */
#include "videotools/scrubber/container/mp4_atoms.hpp"

#include <algorithm>
#include <cstring>
#include <istream>
#include <limits>

#include "utils/coded_error.hpp"
#include "videotools/scrubber/container/container_error.hpp"

namespace my_remux::mp4 {

namespace {

[[noreturn]] void malformed(const MP4Atom& atom, const std::string& what) {
    throw korvane::coded_error_t(korvane::container_error_t::malformed_segment,
                                 "malformed segment: " + atom.type_name() + " box " + what);
}

// Big-endian reads inside one box's payload.
class box_reader_t {
public:
    box_reader_t(std::istream& stream, const MP4Atom& atom) : _stream(stream), _atom(atom), _left(atom.size) {
        // An earlier read that hit the end leaves state bits that would make later reads fail, so
        // they are cleared before the seek. Some streams accept a seek past their end; the short
        // count in bytes then reveals it.
        _stream.clear();
        _stream.seekg(static_cast<std::streamoff>(atom.offset));
        if (!_stream)
            malformed(atom, "starts past the data");
    }

    std::uint64_t left() const { return _left; }

    void need(std::uint64_t bytes) const {
        if (bytes > _left)
            malformed(_atom, "passes its end");
    }

    void bytes(void* destination, std::uint64_t n) {
        need(n);
        _stream.read(static_cast<char*>(destination), static_cast<std::streamsize>(n));
        // need checks the size the box declares; this checks the data really there, which can be
        // shorter.
        if (static_cast<std::uint64_t>(_stream.gcount()) != n)
            malformed(_atom, "passes the end of the data");
        _left -= n;
    }

    void skip(std::uint64_t n) {
        need(n);
        _stream.seekg(static_cast<std::streamoff>(n), std::ios_base::cur);
        _left -= n;
    }

    // Assembles the value from the most significant byte down, whatever the host's byte order: 00
    // 00 01 02 gives 258.
    template <class T> T read() {
        unsigned char raw[sizeof(T)];
        bytes(raw, sizeof(T));
        std::uint64_t value = 0;
        for (unsigned char b : raw)
            value = (value << 8) | b;
        return static_cast<T>(value);
    }
    std::uint8_t u8() { return read<std::uint8_t>(); }
    std::uint16_t u16() { return read<std::uint16_t>(); }
    std::uint32_t u32() { return read<std::uint32_t>(); }
    std::uint64_t u64() { return read<std::uint64_t>(); }

    // A table of `count` entries of `entry_size` bytes each must fit the payload.
    void need_table(std::uint64_t count, std::uint64_t entry_size) const {
        // Dividing avoids the overflow that count * entry_size could have. With 100 bytes left and
        // 12-byte entries, 8 entries pass and 9 are refused. Callers check this before they
        // allocate, so a huge count costs no memory.
        if (entry_size != 0 && count > _left / entry_size)
            malformed(_atom, "table of " + std::to_string(count) + " entries passes its end");
    }

    // Expanded per-sample tables cannot hold more samples than the data has bytes.
    void need_samples(std::uint64_t samples) {
        if (samples > data_length())
            malformed(_atom, "announces " + std::to_string(samples) + " samples, more than the data holds");
    }

    const MP4Atom& atom() const { return _atom; }

private:
    std::uint64_t data_length() {
        if (!_data_length) {
            // stream_length moves to the end, so the position is put back for a caller that goes
            // on reading. The length is measured once per reader.
            const auto here = _stream.tellg();
            _data_length = stream_length(_stream);
            _stream.seekg(here);
        }
        return *_data_length;
    }

    std::istream& _stream;
    // Held by reference: the atom has to outlive the reader.
    const MP4Atom& _atom;
    std::uint64_t _left;
    std::optional<std::uint64_t> _data_length;
};

// Version (the first byte) and flags (the next three) of a full box.
std::uint32_t version_and_flags(box_reader_t& r) {
    return r.u32();
}

} // namespace

bool MP4Atom::is(const char (&name)[5]) const {
    return std::memcmp(type.data(), name, 4) == 0;
}

std::string MP4Atom::type_name() const {
    return std::string(type.data(), type.size());
}

// Decides where AtomWalker descends; a box of another type is a leaf that it steps over whole. The
// visual sample entries are listed because their decoder configuration is stored in child boxes
// after the fixed fields.
bool MP4Atom::isContainer() const {
    static constexpr const char* containers[] = {"moov", "moof", "trak", "traf", "mfra", "mvex", "mdia",
                                                 "minf", "stbl", "stsd", "file", "dinf", "dref", "udta",
                                                 "meta", "ilst", "edts", "avc1", "hvc1", "hev1"};
    return std::any_of(std::begin(containers), std::end(containers),
                       [&](const char* name) { return std::memcmp(type.data(), name, 4) == 0; });
}

// Payload bytes that come before the first child box. stsd and dref hold version, flags and an
// entry count (4 + 4), meta only version and flags.
std::uint64_t MP4Atom::childOffset() const {
    if (is("stsd") || is("dref"))
        return 8;
    if (is("meta"))
        return 4;
    // The fixed part of a visual sample entry.
    if (is("avc1") || is("hvc1") || is("hev1"))
        return 78;
    return 0;
}

// Leaves the stream at its end; a caller that needs its old position must save it.
std::uint64_t stream_length(std::istream& stream) {
    stream.clear();
    stream.seekg(0, std::ios_base::end);
    const auto end = stream.tellg();
    if (end < 0)
        throw korvane::coded_error_t(korvane::container_error_t::malformed_segment,
                                     "malformed segment: stream without a length");
    return static_cast<std::uint64_t>(end);
}

// Four zero bytes may close a container. They are too short for a box header, so without this test
// read_atom would reject them. Exactly four bytes must remain before the end.
bool at_terminator(std::istream& stream, std::uint64_t position, std::uint64_t end) {
    if (end < position || end - position != 4)
        return false;
    unsigned char raw[4] = {1, 1, 1, 1};
    stream.clear();
    stream.seekg(static_cast<std::streamoff>(position));
    stream.read(reinterpret_cast<char*>(raw), 4);
    return stream.gcount() == 4 && raw[0] == 0 && raw[1] == 0 && raw[2] == 0 && raw[3] == 0;
}

MP4Atom read_atom(std::istream& stream, std::uint64_t position, const MP4Atom& parent) {
    const std::uint64_t end = parent.end();
    MP4Atom atom;
    // Until its own header is read, the atom stands for the rest of the parent and bears the
    // parent's type, so the reader is bounded by the parent and errors name it. The subtraction
    // wraps if position is past the end, but the check below throws before that size is used.
    atom.offset = position;
    atom.size = end - position;
    atom.type = parent.type;
    if (end < position || end - position < 8)
        malformed(atom, "holds a box header that passes its end");
    atom.header_size = 0;
    box_reader_t r(stream, atom);
    const std::uint64_t size32 = r.u32();
    r.bytes(atom.type.data(), 4);
    std::uint64_t size = size32;
    atom.header_size = 8;
    // A 32-bit size of 1 announces a 64-bit size after the type, which makes the header 16 bytes
    // long. The reader still refuses it if the parent has fewer than 16 bytes left.
    if (size32 == 1) {
        size = r.u64();
        atom.header_size = 16;
    }
    if (size < atom.header_size)
        malformed(atom, "has a size of " + std::to_string(size) + ", below its header");
    // Compared with the space that remains rather than added to position, because a 64-bit size
    // could overflow the sum.
    if (size > end - position)
        malformed(atom, "passes its parent's end (" + parent.type_name() + ")");
    // From here on the atom describes the payload alone: a 24-byte box at position 100 gets offset
    // 108 and size 16.
    atom.offset = position + atom.header_size;
    atom.size = size - atom.header_size;
    return atom;
}

std::vector<MP4Atom> read_children(std::istream& stream, const MP4Atom& parent) {
    std::vector<MP4Atom> children;
    // The minimum keeps a container shorter than its fixed part from starting beyond its own end;
    // it then has no children. Every box read is at least as long as its header, so the loop
    // always advances.
    std::uint64_t position = parent.offset + std::min(parent.childOffset(), parent.size);
    while (position < parent.end() && !at_terminator(stream, position, parent.end())) {
        children.push_back(read_atom(stream, position, parent));
        position = children.back().end();
    }
    return children;
}

// Each call adds one box to the tree, parents before their children, and false means the root is
// used up. _current is the box added last, leaf or container, and _position is where the next
// header is expected: the first child for a container, the end for a leaf.
bool AtomWalker::next() {
    for (;;) {
        // Nested containers often end at the same offset, so one call may climb several levels; a
        // leaf is left the same way.
        while (_current->parent && _position >= _current->atom.end())
            _current = _current->parent;
        if (_position >= _current->atom.end())
            return false;
        if (!at_terminator(_stream, _position, _current->atom.end()))
            break;
        // Stepping over the terminator puts the position at the container's end, and the next
        // round climbs to its parent.
        _position = _current->atom.end();
    }
    auto node = std::make_unique<TreeNode>();
    // Read before the node is attached, so a malformed box throws without entering the tree.
    node->atom = read_atom(_stream, _position, _current->atom);
    // Real files nest a few levels; a bound keeps the tree's recursive clean-up off the stack's end.
    if (node->atom.isContainer() && _current->depth >= max_depth)
        malformed(node->atom, "nests deeper than " + std::to_string(max_depth) + " boxes");
    node->parent = _current;
    node->depth = _current->depth + 1;
    const MP4Atom& atom = node->atom;
    _position = atom.isContainer() ? atom.offset + std::min(atom.childOffset(), atom.size) : atom.end();
    // Nodes live on the heap, so _current and the parent pointers stay valid when the list of
    // children grows.
    _current->children.push_back(std::move(node));
    _current = _current->children.back().get();
    return true;
}

mvhd_t read_mvhd(std::istream& stream, const MP4Atom& atom) {
    box_reader_t r(stream, atom);
    // The top byte is the version. Version 1 stores the times and the duration in 64 bits, other
    // values are read as 32 bits, and the timescale has 32 bits in both. The fields have no tags,
    // so the reads must keep the file's order.
    const bool v1 = (version_and_flags(r) >> 24) == 1;
    mvhd_t mvhd;
    mvhd.creation_time = v1 ? r.u64() : r.u32();
    mvhd.modification_time = v1 ? r.u64() : r.u32();
    mvhd.timescale = r.u32();
    mvhd.duration = v1 ? r.u64() : r.u32();
    mvhd.rate = r.u32();
    return mvhd;
}

mdhd_t read_mdhd(std::istream& stream, const MP4Atom& atom) {
    box_reader_t r(stream, atom);
    const bool v1 = (version_and_flags(r) >> 24) == 1;
    mdhd_t mdhd;
    mdhd.creation_time = v1 ? r.u64() : r.u32();
    mdhd.modification_time = v1 ? r.u64() : r.u32();
    mdhd.timescale = r.u32();
    mdhd.duration = v1 ? r.u64() : r.u32();
    // The language stays in its packed 16-bit form.
    mdhd.language = r.u16();
    return mdhd;
}

// Returns the track ID. The creation and modification times before it take 16 bytes in version 1
// and 8 otherwise.
std::uint32_t read_tkhd(std::istream& stream, const MP4Atom& atom) {
    box_reader_t r(stream, atom);
    const bool v1 = (version_and_flags(r) >> 24) == 1;
    r.skip(v1 ? 16 : 8);
    return r.u32();
}

// Returns the handler type, such as "vide" or "soun", found after a 4-byte field that is skipped.
fourcc_t read_hdlr(std::istream& stream, const MP4Atom& atom) {
    box_reader_t r(stream, atom);
    version_and_flags(r);
    r.skip(4);
    fourcc_t handler{};
    r.bytes(handler.data(), handler.size());
    return handler;
}

// These are the track's defaults for fragments, used where tfhd and trun leave a value out. Unlike
// in tfhd, all five fields are present.
trex_t read_trex(std::istream& stream, const MP4Atom& atom) {
    box_reader_t r(stream, atom);
    version_and_flags(r);
    trex_t trex;
    trex.track_id = r.u32();
    trex.default_sample_description_index = r.u32();
    trex.default_sample_duration = r.u32();
    trex.default_sample_size = r.u32();
    trex.default_sample_flags = r.u32();
    return trex;
}

std::vector<edit_t> read_elst(std::istream& stream, const MP4Atom& atom) {
    box_reader_t r(stream, atom);
    const bool v1 = (version_and_flags(r) >> 24) == 1;
    // A count with the top bit set turns negative and yields no edits, just like 0.
    const auto count = static_cast<std::int32_t>(r.u32());
    std::vector<edit_t> edits;
    if (count <= 0)
        return edits;
    // An entry holds two 64-bit or two 32-bit values and two 16-bit rate halves: 8 + 8 + 2 + 2 =
    // 20 or 4 + 4 + 2 + 2 = 12.
    r.need_table(static_cast<std::uint64_t>(count), v1 ? 20 : 12);
    edits.reserve(static_cast<std::size_t>(count));
    for (std::int32_t i = 0; i < count; ++i) {
        edit_t edit;
        edit.segment_duration = v1 ? static_cast<std::int64_t>(r.u64()) : r.u32();
        // The 32-bit form is made signed before it is widened, so FFFFFFFF becomes -1, the mark of
        // an empty edit, and not 4294967295.
        edit.media_time = v1 ? static_cast<std::int64_t>(r.u64()) : static_cast<std::int32_t>(r.u32());
        edit.media_rate_integer = static_cast<std::int16_t>(r.u16());
        edit.media_rate_fraction = static_cast<std::int16_t>(r.u16());
        edits.push_back(edit);
    }
    return edits;
}

// Expands a run-length table of counts and values, the layout of stts and ctts, to one value per
// sample: (2, 100), (1, 50) gives 100, 100, 50.
std::vector<std::int32_t> read_tts(std::istream& stream, const MP4Atom& atom) {
    box_reader_t r(stream, atom);
    version_and_flags(r);
    const std::uint32_t entries = r.u32();
    r.need_table(entries, 8);
    std::vector<std::pair<std::int32_t, std::int32_t>> table(entries);
    std::uint64_t samples = 0;
    for (auto& [count, value] : table) {
        count = static_cast<std::int32_t>(r.u32());
        value = static_cast<std::int32_t>(r.u32());
        // Runs whose count is zero or negative as a signed number are left out here and in the
        // expansion below, so the sum matches the number of values written.
        if (count > 0)
            samples += static_cast<std::uint64_t>(count);
    }
    // need_table bounds only the entries; a single 8-byte entry can claim 2147483647 samples, so
    // the sum is checked before memory is reserved.
    r.need_samples(samples);
    std::vector<std::int32_t> values;
    values.reserve(static_cast<std::size_t>(samples));
    for (const auto& [count, value] : table)
        if (count > 0)
            values.insert(values.end(), static_cast<std::size_t>(count), value);
    return values;
}

// The table stays in runs: an entry applies from its first chunk up to the first chunk of the next
// entry.
std::vector<stc_t> read_stsc(std::istream& stream, const MP4Atom& atom) {
    box_reader_t r(stream, atom);
    version_and_flags(r);
    const std::uint32_t entries = r.u32();
    r.need_table(entries, 12);
    std::vector<stc_t> table(entries);
    for (auto& entry : table) {
        entry.first_chunk = r.u32();
        entry.samples_per_chunk = r.u32();
        entry.sample_description_index = r.u32();
        // Chunks are numbered from 1, so 0 names none, and a run of chunks without samples would
        // place nothing.
        if (entry.first_chunk == 0 || entry.samples_per_chunk == 0)
            malformed(atom, "has an entry with chunk " + std::to_string(entry.first_chunk) + " and " +
                                std::to_string(entry.samples_per_chunk) + " samples per chunk");
    }
    return table;
}

std::vector<std::uint32_t> read_stsz(std::istream& stream, const MP4Atom& atom) {
    box_reader_t r(stream, atom);
    version_and_flags(r);
    const std::uint32_t sample_size = r.u32();
    const auto count = static_cast<std::int32_t>(r.u32());
    if (count <= 0)
        return {};
    // A common size means that no table follows, so the count can be checked only against the
    // length of the data. With 0 here, each sample has its own 4-byte size.
    if (sample_size != 0) {
        r.need_samples(static_cast<std::uint64_t>(count));
        return std::vector<std::uint32_t>(static_cast<std::size_t>(count), sample_size);
    }
    r.need_table(static_cast<std::uint64_t>(count), 4);
    std::vector<std::uint32_t> sizes(static_cast<std::size_t>(count));
    for (auto& size : sizes)
        size = r.u32();
    return sizes;
}

// Widens the 32-bit offsets so that this and read_co64 return the same type, and a caller can
// treat both kinds of table alike.
std::vector<std::uint64_t> read_stco(std::istream& stream, const MP4Atom& atom) {
    box_reader_t r(stream, atom);
    version_and_flags(r);
    const std::uint32_t entries = r.u32();
    r.need_table(entries, 4);
    std::vector<std::uint64_t> offsets(entries);
    for (auto& offset : offsets)
        offset = r.u32();
    return offsets;
}

std::vector<std::uint64_t> read_co64(std::istream& stream, const MP4Atom& atom) {
    box_reader_t r(stream, atom);
    version_and_flags(r);
    const std::uint32_t entries = r.u32();
    r.need_table(entries, 8);
    std::vector<std::uint64_t> offsets(entries);
    for (auto& offset : offsets)
        offset = r.u64();
    return offsets;
}

std::vector<std::uint8_t> read_payload(std::istream& stream, const MP4Atom& atom) {
    box_reader_t r(stream, atom);
    // Allocated from the declared size before any byte is read; for an atom from read_atom that
    // size fits inside its parent.
    std::vector<std::uint8_t> payload(static_cast<std::size_t>(atom.size));
    r.bytes(payload.data(), atom.size);
    return payload;
}

tfhd_t read_tfhd(std::istream& stream, const MP4Atom& atom) {
    box_reader_t r(stream, atom);
    const std::uint32_t flags = version_and_flags(r) & 0xFFFFFFu;
    tfhd_t tfhd;
    tfhd.track_id = r.u32();
    // An optional field takes up space only if its flag is set, and those present follow each
    // other in this order, so a skipped or swapped read would shift all later ones. Flags 0x0A
    // mean the description index and then the default duration.
    if (flags & 0x01)
        tfhd.base_data_offset = r.u64();
    if (flags & 0x02)
        tfhd.sample_description_index = r.u32();
    if (flags & 0x08)
        tfhd.default_sample_duration = r.u32();
    if (flags & 0x10)
        tfhd.default_sample_size = r.u32();
    if (flags & 0x20)
        tfhd.default_sample_flags = r.u32();
    // This flag has no field of its own; it only says that offsets count from the start of the
    // moof.
    tfhd.default_base_is_moof = (flags & 0x020000) != 0;
    return tfhd;
}

std::uint64_t read_tfdt(std::istream& stream, const MP4Atom& atom) {
    box_reader_t r(stream, atom);
    const bool v1 = (version_and_flags(r) >> 24) == 1;
    return v1 ? r.u64() : r.u32();
}

trun_t read_trun(std::istream& stream, const MP4Atom& atom) {
    box_reader_t r(stream, atom);
    const std::uint32_t flags = version_and_flags(r) & 0xFFFFFFu;
    trun_t trun;
    trun.sample_count = r.u32();
    // Signed, because the data may lie before the base that the offset counts from.
    if (flags & 0x01)
        trun.data_offset = static_cast<std::int32_t>(r.u32());
    if (flags & 0x04)
        trun.first_sample_flags = r.u32();
    // Bits 8 to 11 each add one 4-byte field to every sample: flags 0x301 set two of them, so a
    // sample takes 8 bytes.
    const std::uint64_t per_sample =
        4 * (((flags >> 8) & 1) + ((flags >> 9) & 1) + ((flags >> 10) & 1) + ((flags >> 11) & 1));
    // Without per-sample fields the box holds no table to measure the count against, and the
    // resize below would rest on a bare number, so the data length serves as the limit.
    if (per_sample == 0)
        r.need_samples(trun.sample_count);
    else
        r.need_table(trun.sample_count, per_sample);
    trun.samples.resize(trun.sample_count);
    for (auto& sample : trun.samples) {
        // A field whose flag is clear keeps its initial value in the sample; the tfhd or trex
        // defaults are not filled in here.
        if (flags & 0x100)
            sample.duration = r.u32();
        if (flags & 0x200)
            sample.size = r.u32();
        if (flags & 0x400)
            sample.flags = r.u32();
        if (flags & 0x800)
            sample.composition_time_offset = r.u32();
    }
    return trun;
}

traf_t read_traf(std::istream& stream, const MP4Atom& atom) {
    const auto children = read_children(stream, atom);
    traf_t traf;
    if (children.empty())
        malformed(atom, "has no header");
    // The header is chosen by position: the first child is read as tfhd, and the loop starts after
    // it.
    traf.tfhd = read_tfhd(stream, children.front());
    for (std::size_t i = 1; i < children.size(); ++i) {
        const MP4Atom& child = children[i];
        // Runs keep their file order, which matters because a run without a data offset continues
        // where the previous one ended. Children other than trun and tfdt are passed over.
        if (child.is("trun")) {
            traf.truns.push_back(read_trun(stream, child));
        } else if (child.is("tfdt")) {
            if (traf.base_media_decode_time)
                throw korvane::coded_error_t(korvane::container_error_t::malformed_segment,
                                             "multiple tfdt atoms in traf atom");
            if (!traf.truns.empty())
                throw korvane::coded_error_t(korvane::container_error_t::malformed_segment,
                                             "tfdt has to occur before trun");
            traf.base_media_decode_time = read_tfdt(stream, child);
        }
    }
    return traf;
}

moof_t read_moof(std::istream& stream, const MP4Atom& atom) {
    const auto children = read_children(stream, atom);
    moof_t moof;
    if (children.empty())
        malformed(atom, "has no header");
    {
        // The first child is read as the fragment header, again by position; a moof with nothing
        // else yields no trafs.
        box_reader_t r(stream, children.front());
        version_and_flags(r);
        moof.sequence_number = r.u32();
    }
    for (std::size_t i = 1; i < children.size(); ++i) {
        // Stricter than read_traf: a child of another type after the header rejects the whole moof
        // instead of being passed over.
        if (!children[i].is("traf"))
            throw korvane::coded_error_t(korvane::container_error_t::malformed_segment,
                                         "unexpected atom type '" + children[i].type_name() +
                                             "' in moof after header");
        moof.trafs.push_back(read_traf(stream, children[i]));
    }
    return moof;
}

} // namespace my_remux::mp4
