#pragma once

// Reads a segmented stream one segment at a time from a seek point on: each `next` gives the
// following segment, or says that it is not there yet, unusable (and skipped), or that the
// stream has ended or the reader was stopped.

#include <atomic>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <variant>

#include "schemas/segment_load_result.hpp"
#include "schemas/segment_provider.hpp"
#include "utils/fixed_point.hpp"

namespace korvane {

class segment_stream_t {
public:
    struct segment_t {
        segment_provider_t::metadata_t metadata;
        schemas::segment_data_t bytes;
    };
    enum class failure_t { missing = 0, broken = 1, eos = 2 };
    using outcome_t = std::variant<segment_t, failure_t>;

    explicit segment_stream_t(segment_provider_t provider);

    // Not while another thread is inside `next`.
    void seek_to(time_point_t t);
    // From any thread: `next` answers eos until the next seek.
    void stop();
    // Throws std::runtime_error before the first seek.
    outcome_t next();
    // Whether a listed segment from the one holding t up to t + d has no status flag set.
    bool is_buffering(time_point_t t, time_point_t d) const;
    std::optional<segment_provider_t::metadata_t> last_metadata() const { return _last_metadata; }

private:
    segment_provider_t _provider;
    std::optional<std::uint64_t> _next_segment_index;
    std::optional<time_point_t> _seek_request;
    std::optional<segment_provider_t::metadata_t> _last_metadata;
    std::atomic<bool> _stopped{false};
};

std::ostream& operator<<(std::ostream& out, segment_stream_t::failure_t failure);

} // namespace korvane
