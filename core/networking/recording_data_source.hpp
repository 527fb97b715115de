#pragma once

namespace korvane {

// One recording, local, on a site's server or both, offered stream by stream.
class recording_data_source_t {
public:
    // Everything one stream needs: playlist, store, local reader (stream_resources.hpp).
    class stream_resources_t;
};

}  // namespace korvane
