/*
 * Turns the box tree of an MP4 into per-track sample tables and per-fragment run records, then
 * maps those to byte ranges. parse_mp4_file first builds the whole tree, then visits the top-level
 * boxes in file order, so a trex default reaches the fragments that come after its moov. The two
 * get_mp4_sample_ranges overloads work on that result and a buffer the caller supplies: one
 * derives positions from the chunk tables, the other from the runs of a moof. The views they
 * return point into the buffer, which must outlive them.
 */
#include "videotools/scrubber/container/mp4_file_info.hpp"

#include <cstring>
#include <istream>
#include <limits>
#include <string>

#include "utils/coded_error.hpp"
#include "videotools/scrubber/container/container_error.hpp"

namespace korvane {

using namespace my_remux::mp4;

// The parsed headers refer to the byte vectors they were parsed from, so after a member-wise copy
// they would still view the source's bytes. Parsing again from this object's vectors rebinds them.
// A move needs no such step, since the vector's storage moves along with it.
void mp4_file_info_t::media_info_t::rederive_views() {
    if (avcC_header)
        avcC_header = avcCHeader::parse(avcC_bytes.data(), avcC_bytes.size());
    if (hvcC_header)
        hvcC_header = hvcCHeader::parse(hvcC_bytes.data(), hvcC_bytes.size());
}

namespace {

const TreeNode* find_child(const TreeNode& node, const char (&type)[5]) {
    for (const auto& child : node.children)
        if (child->atom.is(type))
            return child.get();
    return nullptr;
}

void read_sample_entries(std::istream& stream, const TreeNode& stsd, mp4_file_info_t::media_info_t& track) {
    for (const auto& entry : stsd.children) {
        if (entry->atom.is("avc1")) {
            for (const auto& child : entry->children) {
                if (!child->atom.is("avcC"))
                    continue;
                // The bytes go into the track before parsing because avcC_header views them; a
                // header parsed from a local vector would dangle once that vector is gone.
                track.avcC_bytes = read_payload(stream, child->atom);
                track.avcC = parse_avcC(track.avcC_bytes.data(), track.avcC_bytes.size());
                track.avcC_header = avcCHeader::parse(track.avcC_bytes.data(), track.avcC_bytes.size());
            }
        } else if (entry->atom.is("hvc1") || entry->atom.is("hev1")) {
            (entry->atom.is("hvc1") ? track.has_hvc1 : track.has_hev1) = true;
            if (const TreeNode* hvcC = find_child(*entry, "hvcC")) {
                track.hvcC_bytes = read_payload(stream, hvcC->atom);
                track.hvcC_header = hvcCHeader::parse(track.hvcC_bytes.data(), track.hvcC_bytes.size());
            }
        }
    }
}

void read_stbl(std::istream& stream, const TreeNode& stbl, mp4_file_info_t::media_info_t& track) {
    for (const auto& child : stbl.children) {
        const MP4Atom& atom = child->atom;
        if (atom.is("stts")) {
            track.decode_deltas = read_tts(stream, atom);
        } else if (atom.is("ctts")) {
            track.composition_offsets = read_tts(stream, atom);
        } else if (atom.is("stsz")) {
            track.sample_sizes = read_stsz(stream, atom);
        } else if (atom.is("stsc")) {
            track.sample_to_chunk = read_stsc(stream, atom);
        } else if (atom.is("stco") || atom.is("co64")) {
            const auto offsets = atom.is("stco") ? read_stco(stream, atom) : read_co64(stream, atom);
            // Offsets of both widths end up in one 64-bit list, appended in box order, while the
            // other tables replace what was there.
            track.chunk_offsets.insert(track.chunk_offsets.end(), offsets.begin(), offsets.end());
        } else if (atom.is("stsd")) {
            read_sample_entries(stream, *child, track);
        }
    }
}

void read_trak(std::istream& stream, const TreeNode& trak,
               std::vector<mp4_file_info_t::media_info_t>& tracks) {
    mp4_file_info_t::media_info_t track;
    for (const auto& child : trak.children) {
        if (child->atom.is("tkhd")) {
            track.track_id = read_tkhd(stream, child->atom);
        } else if (child->atom.is("edts")) {
            for (const auto& edit : child->children)
                if (edit->atom.is("elst"))
                    track.edits = read_elst(stream, edit->atom);
        } else if (child->atom.is("mdia")) {
            for (const auto& part : child->children) {
                if (part->atom.is("mdhd")) {
                    track.mdhd = read_mdhd(stream, part->atom);
                } else if (part->atom.is("hdlr")) {
                    track.handler = read_hdlr(stream, part->atom);
                } else if (part->atom.is("minf")) {
                    for (const auto& stbl : part->children)
                        if (stbl->atom.is("stbl"))
                            read_stbl(stream, *stbl, track);
                }
            }
            // The track is stored when its mdia has been read, with the track ID and edits
            // gathered from the boxes before it; a trak without mdia adds no track. push_back
            // copies, which also reparses the configuration headers against the stored copy's
            // bytes.
            tracks.push_back(track);
        }
    }
}

// The view of `size` bytes at file position `position`, which must lie inside the buffer.
const_raw_data_t sample_view(const_raw_data_t buffer, std::uint64_t buffer_offset, std::uint64_t position,
                             std::uint64_t size, const char* box) {
    // Each subtraction relies on the test before it, so none can wrap, and no sum of position and
    // size is formed that might overflow. With a buffer of 500 bytes at offset 1000, position 1400
    // and size 100 just fit, while size 101 throws. An empty sample at the very end is accepted.
    if (position < buffer_offset || position - buffer_offset > buffer.size ||
        size > buffer.size - (position - buffer_offset))
        throw coded_error_t(container_error_t::malformed_segment,
                            std::string("malformed segment: a sample of ") + box + " lies outside its mdat");
    return {buffer.data + (position - buffer_offset), static_cast<std::size_t>(size)};
}

// Fills only the fields the track fragment left unset, so values from its own tfhd win. The first
// trex with the same track ID is used; without a match the fields stay empty, which later leaves
// samples without a size.
void apply_trex(const std::vector<trex_t>& trexes, tfhd_t& tfhd) {
    for (const trex_t& trex : trexes) {
        if (trex.track_id != tfhd.track_id)
            continue;
        if (!tfhd.sample_description_index)
            tfhd.sample_description_index = trex.default_sample_description_index;
        if (!tfhd.default_sample_duration)
            tfhd.default_sample_duration = trex.default_sample_duration;
        if (!tfhd.default_sample_size)
            tfhd.default_sample_size = trex.default_sample_size;
        if (!tfhd.default_sample_flags)
            tfhd.default_sample_flags = trex.default_sample_flags;
        return;
    }
}

} // namespace

// The pointer refers to an element of `tracks` and is invalidated when that vector reallocates or
// is destroyed.
const mp4_file_info_t::media_info_t* mp4_file_info_t::track_with_handler(const char (&handler)[5]) const {
    for (const auto& track : tracks)
        if (std::memcmp(track.handler.data(), handler, 4) == 0)
            return &track;
    return nullptr;
}

mp4_file_info_t parse_mp4_file(std::istream& stream) {
    TreeNode root;
    std::memcpy(root.atom.type.data(), "file", 4);
    root.atom.size = stream_length(stream);
    AtomWalker walker(stream, root);
    // Each call adds one box to the tree; the readers below seek to payloads by the offsets
    // recorded here, so the walk has to finish first.
    while (walker.next()) {
    }

    mp4_file_info_t info;
    std::vector<trex_t> trexes;
    for (const auto& node : root.children) {
        const MP4Atom& atom = node->atom;
        if (atom.is("moov")) {
            for (const auto& child : node->children) {
                if (child->atom.is("mvhd")) {
                    info.mvhd = read_mvhd(stream, child->atom);
                } else if (child->atom.is("trak")) {
                    read_trak(stream, *child, info.tracks);
                } else if (child->atom.is("mvex")) {
                    for (const auto& extends : child->children)
                        if (extends->atom.is("trex"))
                            trexes.push_back(read_trex(stream, extends->atom));
                }
            }
        } else if (atom.is("moof")) {
            info.fragments.push_back({atom.offset, atom.header_size, read_moof(stream, atom), std::nullopt});
            for (traf_t& traf : info.fragments.back().moof.trafs)
                apply_trex(trexes, traf.tfhd);
        } else if (atom.is("mdat")) {
            // The first mdat after a moof belongs to that fragment. One before the fragments, or a
            // further one behind the same moof, goes to info.mdat, where a later box replaces an
            // earlier one.
            if (!info.fragments.empty() && !info.fragments.back().mdat)
                info.fragments.back().mdat = atom;
            else
                info.mdat = atom;
        }
    }
    return info;
}

// Walks the samples in order while tracking the stsc entry, the sample count within that entry and
// the byte offset within the chunk. With entries {first_chunk 1, 3 samples} and {first_chunk 3, 2
// samples}, samples 0-2 fall in chunk 1, samples 3-5 in chunk 2, and sample 6 opens chunk 3 under
// the second entry.
void get_mp4_sample_ranges(const_raw_data_t buffer, std::uint64_t buffer_offset,
                           const mp4_file_info_t::media_info_t& track, std::vector<const_raw_data_t>& out) {
    std::size_t entry_index = 0;
    std::uint64_t in_entry = 0;
    std::uint64_t in_chunk = 0;
    for (const std::uint32_t size : track.sample_sizes) {
        const stc_t& entry = track.sample_to_chunk.at(entry_index);
        if (entry.first_chunk == 0 || entry.samples_per_chunk == 0)
            throw coded_error_t(container_error_t::malformed_segment,
                                "malformed segment: stsc entry without samples or chunk");
        // Chunk numbers count from 1, hence the `chunk - 1` below; the check above keeps
        // first_chunk from being 0 and the divisor from being zero.
        const std::uint64_t chunk = entry.first_chunk + in_entry / entry.samples_per_chunk;
        const std::uint64_t chunk_offset = track.chunk_offsets.at(chunk - 1);
        if (chunk_offset > std::numeric_limits<std::uint64_t>::max() - in_chunk)
            throw coded_error_t(container_error_t::malformed_segment,
                                "malformed segment: a chunk of stco lies outside the data");
        out.push_back(sample_view(buffer, buffer_offset, chunk_offset + in_chunk, size, "stsz"));
        ++in_entry;
        if (in_entry % entry.samples_per_chunk != 0) {
            in_chunk += size;
            continue;
        }
        in_chunk = 0;
        // An entry holds until the next one's first_chunk is reached, so the switch happens only
        // at a chunk boundary. The last entry covers the chunks that remain.
        if (entry_index + 1 < track.sample_to_chunk.size() &&
            track.sample_to_chunk[entry_index + 1].first_chunk == chunk + 1) {
            ++entry_index;
            in_entry = 0;
        }
    }
}

void get_mp4_sample_ranges(const_raw_data_t buffer, std::uint64_t buffer_offset,
                           mp4_file_info_t::fragment_t& fragment, std::optional<std::uint32_t> track_id,
                           std::vector<const_raw_data_t>& out) {
    // Without a base data offset the first track fragment counts from the moof, each later one
    // from the end of the data of the one before, unless it says it counts from the moof too.
    std::uint64_t data_end = fragment.moof_start();
    bool first = true;
    for (traf_t& traf : fragment.moof.trafs) {
        const tfhd_t& tfhd = traf.tfhd;
        // For example, with the moof at 1000, a first track fragment whose run has data offset 200
        // and samples of 50 and 70 bytes ends at 1320. A second one with neither a base offset nor
        // the moof flag then counts from 1320.
        const std::uint64_t base = tfhd.base_data_offset                  ? *tfhd.base_data_offset
                                   : (first || tfhd.default_base_is_moof) ? fragment.moof_start()
                                                                          : data_end;
        first = false;
        const bool wanted = !track_id || tfhd.track_id == *track_id;
        std::uint64_t p = base;
        for (trun_t& trun : traf.truns) {
            // A run without a data offset continues where the run before it ended, or at the base
            // if it is the first.
            if (trun.data_offset) {
                // The offset is signed and may point before the base, so the sum is done in signed
                // arithmetic; a base that doesn't fit or a negative result is refused.
                if (base > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ||
                    static_cast<std::int64_t>(base) + *trun.data_offset < 0)
                    throw coded_error_t(container_error_t::malformed_segment,
                                        "malformed segment: trun data offset outside the data");
                p = static_cast<std::uint64_t>(static_cast<std::int64_t>(base) + *trun.data_offset);
            }
            for (trun_t::sample_t& sample : trun.samples) {
                if (!sample.size && tfhd.default_sample_size)
                    sample.size = tfhd.default_sample_size;
                if (!sample.size)
                    continue;
                if (wanted)
                    out.push_back(sample_view(buffer, buffer_offset, p, *sample.size, "trun"));
                // The position advances for unwanted tracks as well, because later runs and track
                // fragments may count from the end of their data.
                p += *sample.size;
            }
        }
        data_end = p;
    }
}

std::vector<const_raw_data_t> split_length_prefixed_nalus(const_raw_data_t sample, std::size_t length_size) {
    std::vector<const_raw_data_t> units;
    if ((length_size != 2 && length_size != 4) || sample.size < length_size)
        return units;
    std::size_t p = 0;
    while (length_size <= sample.size - p) {
        std::size_t n = 0;
        // The length field is big-endian and excludes itself: with 4-byte fields, 00 00 01 02
        // announces a unit of 258 bytes, and the next field starts 262 bytes further on.
        for (std::size_t i = 0; i < length_size; ++i)
            n = (n << 8) | sample.data[p + i];
        units.push_back(sample.subdata(p + length_size, n));
        p += length_size + n;
    }
    return units;
}

} // namespace korvane
