/*
 * Lets FFmpeg demux an MP4 from memory through custom I/O callbacks. open_asset() gives each asset
 * its own reader_t, which read_packet() and seek() receive as their opaque pointer, so assets over
 * the same bytes do not disturb each other. The asset's deleter closes the demuxer first and then
 * frees the I/O context, its buffer and the reader.
 */
#include "platform/av_foundation/AVAssetRawDataLoaderDelegate.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

extern "C" {
#include <libavformat/avformat.h>
#include <libavformat/avio.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

namespace platform::av_foundation {

namespace {

constexpr int io_buffer_size = 64 * 1024;

// The read position of one asset over the delegate's bytes.
struct reader_t {
    const char* data;
    std::int64_t length;
    std::int64_t position = 0;
};

int read_packet(void* opaque, std::uint8_t* destination, int size) {
    auto* reader = static_cast<reader_t*>(opaque);
    const std::int64_t left = reader->length - reader->position;
    // The end must be reported as an error code; FFmpeg does not take a count of 0 as end of file.
    if (left <= 0)
        return AVERROR_EOF;
    const int count = static_cast<int>(std::min<std::int64_t>(size, left));
    std::memcpy(destination, reader->data + reader->position, static_cast<std::size_t>(count));
    reader->position += count;
    return count;
}

std::int64_t seek(void* opaque, std::int64_t offset, int whence) {
    auto* reader = static_cast<reader_t*>(opaque);
    std::int64_t origin = 0;
    // AVSEEK_FORCE is only a hint that may be combined with the mode. AVSEEK_SIZE asks for the
    // length and must not move the position.
    switch (whence & ~AVSEEK_FORCE) {
    case AVSEEK_SIZE:
        return reader->length;
    case SEEK_SET:
        origin = 0;
        break;
    case SEEK_CUR:
        origin = reader->position;
        break;
    case SEEK_END:
        origin = reader->length;
        break;
    default:
        return AVERROR(EINVAL);
    }
    // Subtracting on the right avoids overflow in the sum. With length 1000 and position 900, a
    // relative seek of 200 fails (900 > 800), while 100 lands on the end, where the next read
    // reports end of file.
    if ((offset > 0 && origin > reader->length - offset) || origin + offset < 0)
        return AVERROR(EINVAL);
    reader->position = origin + offset;
    return reader->position;
}

void free_io(AVIOContext* io) {
    if (io == nullptr)
        return;
    delete static_cast<reader_t*>(io->opaque);
    // Freed through the context, because FFmpeg may have replaced the buffer it was given; freeing
    // the context does not free it.
    av_freep(&io->buffer);
    avio_context_free(&io);
}

std::string error_text(int error) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(error, text, sizeof text);
    return text;
}

} // namespace

void AVAssetRawDataLoaderDelegate::asset_closer_t::operator()(AVFormatContext* format) const {
    // Taken before closing, which frees the format context but leaves custom I/O to its owner.
    AVIOContext* io = format->pb;
    avformat_close_input(&format);
    free_io(io);
}

AVAssetRawDataLoaderDelegate::asset_t AVAssetRawDataLoaderDelegate::open_asset() const {
    auto* buffer = static_cast<std::uint8_t*>(av_malloc(io_buffer_size));
    if (buffer == nullptr)
        throw std::bad_alloc();
    auto* reader = new reader_t{_data, static_cast<std::int64_t>(_length)};
    AVIOContext* io = avio_alloc_context(buffer, io_buffer_size, 0, reader, read_packet, nullptr, seek);
    if (io == nullptr) {
        // No context owns the reader and buffer yet, so they are freed by hand; from here on
        // free_io() covers both.
        delete reader;
        av_free(buffer);
        throw std::bad_alloc();
    }
    AVFormatContext* format = avformat_alloc_context();
    if (format == nullptr) {
        free_io(io);
        throw std::bad_alloc();
    }
    // Must be set before opening, so that FFmpeg reads through it rather than opening a file by
    // name.
    format->pb = io;
    // The content type is always MPEG-4, whatever the bytes hold.
    const int opened = avformat_open_input(&format, nullptr, av_find_input_format("mp4"), nullptr);
    if (opened < 0) {
        // A failed open frees the format context but leaves the caller's I/O context.
        free_io(io);
        throw std::runtime_error("opening the asset from memory: " + error_text(opened));
    }
    return asset_t(format);
}

} // namespace platform::av_foundation
