#pragma once

// A downloaded video segment as encoded frames ready for the decoder, with a read position.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "schemas/segment_load_result.hpp"
#include "utils/char_array_stream.hpp"
#include "utils/fixed_point.hpp"
#include "videotools/my_remux/nal_unit.hpp"
#include "videotools/scrubber/container/media_guards.hpp"

namespace korvane {

class video_file_t {
public:
    // Parses the segment in place; throws a coded_error_t of a container_error_t for one that
    // cannot be played, std::runtime_error for a failed platform call.
    static std::unique_ptr<video_file_t> load(schemas::segment_data_t bytes);

    virtual format_description_guard_t get_format_description() = 0;
    virtual void goto_start() = 0;
    virtual void goto_keyframe_before(time_point_t t) = 0;
    virtual bool has_keyframe_between(time_point_t from, time_point_t to) const;
    // The frame at the read position, then the position advances; empty past the end.
    virtual sample_buffer_guard_t next_frame() = 0;
    virtual std::vector<time_point_t> frame_durations() const;
    virtual ~video_file_t() = default;
    // Presentation times, ascending, 0 for the first frame in decode order.
    virtual std::vector<time_point_t> frame_times() const = 0;
    virtual const std::vector<std::size_t>& keyframe_indices() const = 0;
};

// One encoded frame of `size` bytes that `fill` writes, as a sample buffer.
sample_buffer_guard_t load_sample(std::size_t size, const std::function<void(char*)>& fill,
                                  const format_description_guard_t& description,
                                  const platform::media::sample_timing_t& timing);

class MP4File : public video_file_t {
public:
    explicit MP4File(schemas::segment_data_t bytes);

    format_description_guard_t get_format_description() override;
    void goto_start() override;
    void goto_keyframe_before(time_point_t t) override;
    bool has_keyframe_between(time_point_t from, time_point_t to) const override;
    sample_buffer_guard_t next_frame() override;
    std::vector<time_point_t> frame_times() const override;
    const std::vector<std::size_t>& keyframe_indices() const override;

    format_description_guard_t makeH264FormatDescription(const my_remux::mp4::NALUnit& sps,
                                                         const my_remux::mp4::NALUnit& pps,
                                                         int nal_length_size) const;
    format_description_guard_t makeH264FormatDescription(const std::vector<std::vector<char>>& parameter_sets,
                                                         int nal_length_size) const;
    format_description_guard_t makeH265FormatDescription(const std::vector<std::vector<char>>& parameter_sets,
                                                         int nal_length_size) const;
    format_description_guard_t
    makeFormatDescription(const std::vector<std::vector<char>>& parameter_sets) const;

private:
    void load();
    time_point_t presentation_ticks(std::size_t index) const;

    schemas::segment_data_t _bytes;
    char_array_stream_t _stream;
    std::vector<platform::media::sample_timing_t> _timings;
    std::vector<std::vector<char>> _parameter_sets;
    bool _is_h265 = false;
    int _nal_length_size = 4;
    format_description_guard_t _format_description;
    std::vector<sample_buffer_guard_t> _frames;
    std::vector<std::size_t> _keyframe_indices;
    std::size_t _position = 0;
};

} // namespace korvane
