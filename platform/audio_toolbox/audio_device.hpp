#pragma once

// Plays interleaved 32-bit float through SDL: the device's own thread calls the render function
// for every buffer of about 100 ms.

#include <cstddef>
#include <cstdint>
#include <functional>

namespace platform {

class audio_device_t {
public:
    // Fills `frames` frames at `out`; must not throw.
    using render_t = std::function<void(float* out, std::size_t frames)>;

    // Opens the default output device, paused; throws std::runtime_error with SDL's error.
    audio_device_t(std::uint32_t sample_rate, std::uint32_t channels, std::uint32_t buffer_frames,
                   render_t render);
    // Closes the device: no render call runs or will run once it returns.
    ~audio_device_t();
    audio_device_t(const audio_device_t&) = delete;
    audio_device_t& operator=(const audio_device_t&) = delete;

    void start();
    std::uint32_t buffer_frames() const { return _buffer_frames; }

private:
    static void callback(void* user, std::uint8_t* stream, int length);

    render_t _render;
    std::uint32_t _device = 0;
    std::uint32_t _channels;
    std::uint32_t _buffer_frames = 0;
};

// Changes tempo, keeping the pitch, of interleaved float.
class time_pitch_t {
public:
    time_pitch_t(std::uint32_t sample_rate, std::uint32_t channels, float rate);
    ~time_pitch_t();
    time_pitch_t(const time_pitch_t&) = delete;
    time_pitch_t& operator=(const time_pitch_t&) = delete;

    void put(const float* samples, std::size_t frames);
    // Pushes out what the processing holds back, padded with silence.
    void flush();
    std::size_t available() const;
    std::size_t receive(float* out, std::size_t frames);

private:
    struct impl_t;
    impl_t* _impl;
};

} // namespace platform
