#pragma once

#include <cstddef>
#include <memory>

struct AVFormatContext;

namespace platform::av_foundation {

// Serves an MP4 file held in memory to the demuxer. The bytes are neither owned nor copied:
// whoever makes the delegate keeps them alive and unchanged while any asset of it is open.
class AVAssetRawDataLoaderDelegate {
public:
    struct asset_closer_t {
        void operator()(AVFormatContext* format) const;
    };
    using asset_t = std::unique_ptr<AVFormatContext, asset_closer_t>;

    AVAssetRawDataLoaderDelegate(const char* data, std::size_t length) : _data(data), _length(length) {}

    // An MPEG-4 demuxer over the bytes, with a read position of its own; throws
    // std::runtime_error when the demuxer does not accept them.
    asset_t open_asset() const;

    const char* data() const { return _data; }
    std::size_t length() const { return _length; }

private:
    const char* _data;
    std::size_t _length;
};

} // namespace platform::av_foundation
