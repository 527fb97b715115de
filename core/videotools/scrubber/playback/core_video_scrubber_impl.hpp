#pragma once

// The scrubber's backend over MP4 segments and the platform decoder: a loader thread takes each
// requested segment's bytes from the provider, parses them and prepares the next and previous
// segments; the decoder pulls the current segment's samples.

#include <cstddef>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "schemas/segment_load_result.hpp"
#include "schemas/segment_provider.hpp"
#include "utils/concurrency/cached_producer.hpp"
#include "videotools/scrubber/container/video_file.hpp"
#include "videotools/scrubber/decode/core_video_decoder.hpp"
#include "videotools/scrubber/playback/scrubber.hpp"

namespace korvane {

template <class texture_reference_t>
class core_video_scrubber_impl_t final : public scrubber_impl_t<texture_reference_t> {
public:
    using my_frame_context_t = frame_context_t<texture_reference_t>;
    using loaded_t = std::variant<std::shared_ptr<video_file_t>, schemas::segment_failure_mode_t>;
    using loader_t = cached_producer_t<std::size_t, loaded_t>;

    // How many parsed segments the loader keeps besides the current one.
    static constexpr std::size_t cached_segments = 5;

    // The provider must outlive the backend.
    core_video_scrubber_impl_t(segment_provider_t& provider, decoder_config_t config,
                               const my_frame_context_t& context);
    core_video_scrubber_impl_t(const core_video_scrubber_impl_t&) = delete;
    core_video_scrubber_impl_t& operator=(const core_video_scrubber_impl_t&) = delete;
    ~core_video_scrubber_impl_t() override;

    maybe_frame_ptr_t<texture_reference_t> decode() override;
    // Rethrows what loading the segment threw (bytes that cannot be parsed).
    fetch_outcome_t fetch_segment(std::size_t index) override;
    bool has_segment() const override;
    bool segment_has_keyframe_between(time_point_t from, time_point_t to) override;
    void goto_keyframe_before(time_point_t t) override;
    std::vector<time_point_t> frame_durations() const override;
    std::optional<seek_info_t> local_seek_info(time_point_t t, std::size_t n) const override;

private:
    void load_around(std::size_t index, typename loader_t::producer_context_t context);
    // True: stop, a newer request or a shutdown waits.
    bool load_entry(std::size_t index, const typename loader_t::producer_context_t& context);
    std::optional<encoded_frame_t> next_sample();
    std::shared_ptr<video_file_t> loaded_file(std::size_t index) const;
    loaded_t load_segment(std::size_t index);

    segment_provider_t& _segment_provider;
    std::shared_ptr<video_file_t> _current_file;
    // Requested from const `local_seek_info` too; it has its own lock.
    mutable loader_t _segment_loader;
    core_video_decoder_t _decoder;
};

extern template class core_video_scrubber_impl_t<VkDescriptorImageInfo>;

} // namespace korvane
