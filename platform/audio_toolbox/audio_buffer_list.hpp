#pragma once

// How PCM bytes are described to the audio converter: one entry per buffer, each with its
// channel count, byte size and data.

#include <cstdint>

struct AudioBuffer {
    std::uint32_t mNumberChannels;
    std::uint32_t mDataByteSize;
    void* mData;
};

// Allocated with room for mNumberBuffers entries.
struct AudioBufferList {
    std::uint32_t mNumberBuffers;
    AudioBuffer mBuffers[1];
};
