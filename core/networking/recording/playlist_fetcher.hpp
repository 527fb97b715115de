#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "networking/transport/server_config.hpp"
#include "schemas/uuid.hpp"

namespace korvane {
namespace schemas {
class segment_playlist_t;
}

// Keeps one stream's playlist up to date from the site's server: once for a finished recording
// or a tag list, every second for a live one until stopped or nothing new came for a while.
class playlist_fetcher_t {
public:
    struct source_t {
        schemas::uuid_t recording_id;
        std::string stream_name;
        bool is_live = false;
        std::vector<schemas::uuid_t> tag_ids; // not empty: the playlist of these tags
        std::optional<std::string> av_format;
    };
    // The segment count before a reply, the number the reply appended, and whether the playlist
    // is complete. Called without the fetcher's lock: it may stop the fetcher, not destroy it.
    using callback_t = std::function<void(std::size_t old_size, std::size_t updated, bool complete)>;

    // Without an I/O context the fetcher runs a thread of its own. The playlist must outlive the
    // fetcher.
    playlist_fetcher_t(server_config_t server, source_t source, schemas::segment_playlist_t& playlist,
                       boost::asio::io_context* context, std::optional<float> give_up_after);
    // Stops, and waits until no reply handler of this fetcher runs; never call it from the
    // update callback or while holding a lock that the callback takes.
    ~playlist_fetcher_t();
    playlist_fetcher_t(const playlist_fetcher_t&) = delete;
    playlist_fetcher_t& operator=(const playlist_fetcher_t&) = delete;

    void start(callback_t callback);
    void stop();

private:
    struct impl_t;
    std::shared_ptr<impl_t> _impl;
};

} // namespace korvane
