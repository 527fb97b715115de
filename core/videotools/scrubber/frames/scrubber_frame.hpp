#pragma once

// A decoded frame as the players and the renderer see it: the decoder's frame with its textures.

#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>

#include "utils/frame_interval.hpp"
#include "videotools/my_rtsp/timing.hpp"
#include "videotools/scrubber/decode/decoded_frame.hpp"
#include "videotools/scrubber/frames/color_texture_info.hpp"

namespace korvane {

template <class texture_reference_t> class generic_scrubber_frame_t : public decoded_frame_t {
public:
    generic_scrubber_frame_t(const pts_interval_t& interval, my_rtsp::timing_t timing)
        : decoded_frame_t(interval, std::move(timing)) {}

    virtual generic_color_texture_info_t<texture_reference_t> texture() = 0;

    // The sender's clock time of the frame's access unit, by which live streams are lined up.
    const std::optional<my_rtsp::system_time_t>& absolute_time() const { return timing().ntp_time; }
    const std::optional<my_rtsp::rtp_time_t>& rtp_time() const { return timing().rtp_timestamp; }
};

template <class texture_reference_t>
using frame_ptr_t = std::shared_ptr<generic_scrubber_frame_t<texture_reference_t>>;
template <class texture_reference_t>
using maybe_frame_ptr_t = std::optional<frame_ptr_t<texture_reference_t>>;

// The picture of another frame under an interval of its own: a frame already handed out keeps
// its interval while a copy shows it for longer.
template <class texture_reference_t>
class retimed_frame_t final : public generic_scrubber_frame_t<texture_reference_t> {
public:
    retimed_frame_t(frame_ptr_t<texture_reference_t> source, const frame_interval_t& interval)
        : generic_scrubber_frame_t<texture_reference_t>(source->segment_interval(), source->timing()),
          _source(std::move(source)) {
        this->mapped_interval() = interval;
        this->frame_size = _source->frame_size;
    }
    generic_color_texture_info_t<texture_reference_t> texture() override { return _source->texture(); }

private:
    frame_ptr_t<texture_reference_t> _source;
};

// A decoder's frame with its textures: the decoder's frame maker must be this stage's.
template <class texture_reference_t>
maybe_frame_ptr_t<texture_reference_t> textured_frame(maybe_decoded_frame_ptr_t frame) {
    if (!frame)
        return std::nullopt;
    auto textured =
        std::dynamic_pointer_cast<generic_scrubber_frame_t<texture_reference_t>>(std::move(*frame));
    if (!textured)
        throw std::logic_error("decoded frame without textures");
    return textured;
}

} // namespace korvane
