/*
 * Opens an SDL output device that pulls audio through a render function, and wraps a SoundTouch
 * processor. Devices share a count of SDL audio users, so the subsystem starts with the first and
 * stops with the last. After start(), SDL's audio thread enters callback(), which hands its buffer
 * to the render function. The tempo processor works apart from this: put() feeds it, receive()
 * drains it and flush() ends the input.
 */
#include "platform/audio_toolbox/audio_device.hpp"

#include <SDL.h>
#include <SoundTouch.h>

#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>

namespace platform {

namespace {

std::mutex sdl_mutex;
int sdl_users = 0;

void acquire_sdl_audio() {
    std::lock_guard<std::mutex> lock(sdl_mutex);
    if (sdl_users == 0 && SDL_InitSubSystem(SDL_INIT_AUDIO) != 0)
        throw std::runtime_error(std::string("initialising audio: ") + SDL_GetError());
    // Counted only after a successful start, so a failed one leaves the count at 0 and the next
    // device tries again.
    ++sdl_users;
}

void release_sdl_audio() {
    std::lock_guard<std::mutex> lock(sdl_mutex);
    if (--sdl_users == 0)
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

} // namespace

audio_device_t::audio_device_t(std::uint32_t sample_rate, std::uint32_t channels, std::uint32_t buffer_frames,
                               render_t render)
    : _render(std::move(render)), _channels(channels) {
    acquire_sdl_audio();
    SDL_AudioSpec wanted{};
    wanted.freq = static_cast<int>(sample_rate);
    wanted.format = AUDIO_F32SYS;
    wanted.channels = static_cast<Uint8>(channels);
    wanted.samples = static_cast<Uint16>(buffer_frames);
    wanted.callback = &audio_device_t::callback;
    wanted.userdata = this;
    SDL_AudioSpec got{};
    // SDL adapts rate, channels and buffer size to the device: the callback always fills the
    // wanted buffer. (Letting the buffer size change overruns SDL's own buffer on some drivers.)
    _device = SDL_OpenAudioDevice(nullptr, 0, &wanted, &got, 0);
    if (_device == 0) {
        // Copied first, since shutting the subsystem down may replace SDL's message. The
        // destructor does not run when the constructor throws, so the share is given back here.
        std::string error = SDL_GetError();
        release_sdl_audio();
        throw std::runtime_error("opening audio device: " + error);
    }
    _buffer_frames = got.samples;
}

audio_device_t::~audio_device_t() {
    // Closing waits for a running callback, so _render is still alive at its last use.
    SDL_CloseAudioDevice(_device);
    release_sdl_audio();
}

void audio_device_t::start() {
    SDL_PauseAudioDevice(_device, 0);
}

void audio_device_t::callback(void* user, std::uint8_t* stream, int length) {
    auto* self = static_cast<audio_device_t*>(user);
    // The length is in bytes: 32768 bytes of stereo are 32768 / (4 * 2) = 4096 frames.
    const std::size_t frames = static_cast<std::size_t>(length) / (sizeof(float) * self->_channels);
    self->_render(reinterpret_cast<float*>(stream), frames);
}

struct time_pitch_t::impl_t {
    soundtouch::SoundTouch processor;
    std::uint32_t channels;
};

time_pitch_t::time_pitch_t(std::uint32_t sample_rate, std::uint32_t channels, float rate)
    : _impl(new impl_t{{}, channels}) {
    _impl->processor.setSampleRate(sample_rate);
    _impl->processor.setChannels(channels);
    // A ratio to normal speed: at 2.0, 44100 frames put in come out as about 22050.
    _impl->processor.setTempo(rate);
}

time_pitch_t::~time_pitch_t() {
    delete _impl;
}

void time_pitch_t::put(const float* samples, std::size_t frames) {
    _impl->processor.putSamples(samples, static_cast<unsigned>(frames));
}

void time_pitch_t::flush() {
    _impl->processor.flush();
}

std::size_t time_pitch_t::available() const {
    return _impl->processor.numSamples();
}

std::size_t time_pitch_t::receive(float* out, std::size_t frames) {
    return _impl->processor.receiveSamples(out, static_cast<unsigned>(frames));
}

} // namespace platform
