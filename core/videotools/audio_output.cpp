/*
 * Plays pulled audio through a platform device whose callback asks for interleaved float frames.
 * Each request goes to the buffer filler, which pulls blocks and converts them piece by piece,
 * either straight into the device buffer or through a scratch buffer into the tempo processing. A
 * request that cannot be met in full is completed with silence. The callback shares the filler,
 * the scratch buffer and the pull function with start and stop without a lock, so those are set
 * before the device starts and released only after it is closed. The filler must be prepared
 * before it is used.
 */
#include "videotools/audio_output.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/format.hpp>

#include "platform/audio_toolbox/audio_converter.hpp"
#include "platform/audio_toolbox/audio_device.hpp"
#include "utils/log.hpp"
#include "utils/trace.hpp"
#include "videotools/audio_error.hpp"

namespace korvane {

namespace {

// Measures one callback. The two clocks together tell a busy callback from a blocked one: a long
// wall time with little cpu time means waiting.
struct stopwatch_t {
    struct timing_t {
        const char* label;
        float cpu_ms;
        float wall_ms;

        friend std::ostream& operator<<(std::ostream& out, const timing_t& t) {
            return out << boost::format("%s took %f ms cpu and %f ms wall clock") % t.label % t.cpu_ms %
                              t.wall_ms;
        }
    };

    void tic() {
        _cpu = std::clock();
        _wall = std::chrono::steady_clock::now();
    }

    // Reads the clocks without resetting them, so later calls still measure from the last tic.
    timing_t toc(const char* label) const {
        const float cpu =
            static_cast<float>(std::clock() - _cpu) * 1000.0f / static_cast<float>(CLOCKS_PER_SEC);
        const float wall =
            std::chrono::duration<float, std::milli>(std::chrono::steady_clock::now() - _wall).count();
        return {label, cpu, wall};
    }

private:
    std::clock_t _cpu{};
    std::chrono::steady_clock::time_point _wall;
};

// The switch has no default; a value outside the enumerators falls through to the throw.
platform::pcm_type_t pcm_type(decoded_audio_t::value_type_t type) {
    using v = decoded_audio_t::value_type_t;
    switch (type) {
    case v::uint8:
        return platform::pcm_type_t::uint8;
    case v::int16:
        return platform::pcm_type_t::int16;
    case v::int24:
        return platform::pcm_type_t::int24;
    case v::int32:
        return platform::pcm_type_t::int32;
    case v::int64:
        return platform::pcm_type_t::int64;
    case v::float32:
        return platform::pcm_type_t::float32;
    case v::float64:
        return platform::pcm_type_t::float64;
    }
    throw std::runtime_error("creating audio converter: unknown sample type");
}

class audio_output_osx_t final : public audio_output_t {
public:
    // The device is the first member and so would be destroyed last, after the state its callback
    // uses; stop closes it before that. An exception leaving a destructor would end the program,
    // hence the catch.
    ~audio_output_osx_t() override {
        try {
            stop();
        } catch (const std::exception& e) {
            log_message(boost::format("stopping audio output failed: %s") % e.what());
        }
    }

    // Call it only while stopped, since it replaces state that a running callback reads. The order
    // is converter, tempo processing, shared state, device.
    void start(const decoded_audio_t::format_t& format, callback_t pull, float rate) override {
        TRACE2("");
        const auto channels = static_cast<std::uint32_t>(format.num_channels);
        const auto sample_rate = static_cast<std::uint32_t>(format.sample_rate);
        // A tenth of a second per buffer: 48000 Hz gives 4800 frames, which in stereo float is
        // 38400 bytes.
        const std::uint32_t frames = sample_rate / 10;
        TRACE2(boost::format("sample rate %s bpf %sbytes per buffer: %s") % format.sample_rate %
               (4 * channels) % (4 * channels * frames));
        checked_audio_operation("creating audio converter", [&] { _filler.prepare(format); });
        _time_pitch.reset();
        // At the normal rate no processing object exists, and render takes the direct path. NaN
        // differs from 1 too, so it reaches the check below.
        if (rate != 1.0f) {
            // A rate SoundTouch cannot follow (not a number, not positive) is refused.
            if (!(rate > 0.0f && std::isfinite(rate)))
                throw_audio_error("setting playback rate",
                                  std::invalid_argument("rate " + std::to_string(rate)));
            _time_pitch = std::make_unique<platform::time_pitch_t>(sample_rate, channels, rate);
        }
        _flushed = false;
        _channels = channels;
        _scratch.assign(static_cast<std::size_t>(frames) * channels, 0.0f);
        // Set before the device is created, so its callback finds a pull function from the first
        // call.
        _pull = std::move(pull);
        try {
            _device = checked_audio_operation("creating audio output queue", [&] {
                return std::make_unique<platform::audio_device_t>(
                    sample_rate, channels, frames, [this](float* out, std::size_t n) { render(out, n); });
            });
            // The device may have chosen another buffer size.
            _scratch.assign(static_cast<std::size_t>(_device->buffer_frames()) * channels, 0.0f);
            _device->start();
        } catch (...) {
            // Undoes the partial start, so started() reports false before the error goes on to the
            // caller.
            _device.reset();
            _pull = nullptr;
            throw;
        }
    }

    // The pull function doubles as the running flag, which is why a failed start and stop both
    // clear it.
    bool started() const override { return static_cast<bool>(_pull); }

    void stop() override {
        if (_device) {
            // Closing waits for a running render: none runs once this returns.
            _device.reset();
        }
        // Cleared only after the device is gone, otherwise a running render could call an empty
        // function. A second stop does nothing.
        _pull = nullptr;
    }

private:
    // Runs as the device callback and is noexcept, so an exception escaping it would end the
    // program; both handlers below keep failures inside.
    void render(float* out, std::size_t frames) noexcept {
        stopwatch_t watch;
        watch.tic();
        // Stays 0 if the work throws, so the whole buffer then becomes silence.
        std::size_t done = 0;
        try {
            done = _time_pitch ? render_with_time_pitch(out, frames) : fill(out, frames);
        } catch (const std::exception& e) {
            log_message(boost::format("converting audio for playback failed: %s") % e.what());
        } catch (...) {
            log_message("converting audio for playback failed");
        }
        // What the pulls left unfilled is silence.
        std::fill(out + done * _channels, out + frames * _channels, 0.0f);
        const auto timing = watch.toc("audio callback");
        if (timing.wall_ms > 100.0f)
            log_message(boost::format("slow audio callback time: %s") % timing);
    }

    std::size_t fill(float* out, std::size_t frames) {
        TRACE2(boost::format("filling buffer with %s frames") % frames);
        return _filler.fill(out, frames, _pull);
    }

    // Feeds the processing until it holds enough output for this request. The number of input
    // frames needed depends on the rate, so the loop asks for available output instead of
    // computing an input count.
    std::size_t render_with_time_pitch(float* out, std::size_t frames) {
        while (_time_pitch->available() < frames) {
            const std::size_t pulled = _filler.fill(_scratch.data(), _scratch.size() / _channels, _pull);
            if (pulled == 0) {
                // Nothing comes now: let out what the processing holds back, once.
                if (!_flushed)
                    _time_pitch->flush();
                _flushed = true;
                break;
            }
            // Audio has come again, so the next gap may flush once more.
            _flushed = false;
            _time_pitch->put(_scratch.data(), pulled);
        }
        // May deliver fewer frames than asked after a gap; render silences the rest.
        return _time_pitch->receive(out, frames);
    }

    std::unique_ptr<platform::audio_device_t> _device;
    audio_buffer_filler_t _filler;
    callback_t _pull;
    std::unique_ptr<platform::time_pitch_t> _time_pitch;
    // Holds converted input on its way to the tempo processing; the direct path does not touch it.
    std::vector<float> _scratch;
    std::uint32_t _channels = 0;
    bool _flushed = false;
};

} // namespace

std::unique_ptr<audio_output_t> make_audio_output() {
    return std::make_unique<audio_output_osx_t>();
}

// Defined here because the header only declares the converter type, and destroying its unique_ptr
// needs the full definition.
audio_buffer_filler_t::audio_buffer_filler_t() = default;
audio_buffer_filler_t::~audio_buffer_filler_t() = default;

void audio_buffer_filler_t::prepare(const decoded_audio_t::format_t& format) {
    platform::pcm_format_t input{pcm_type(format.value_type), format.interleaved,
                                 static_cast<std::uint32_t>(format.num_channels),
                                 static_cast<std::uint32_t>(format.sample_rate)};
    // If the converter cannot be made, this throws before the old converter and format are
    // replaced.
    _converter = std::make_unique<platform::pcm_converter_t>(input);
    _format = format;
    _input_list = decoded_audio_t(format).audio_buffer_list(0);
}

// Serves what is left of the last block before pulling another. With blocks of 1000 frames and
// requests of 480, the third call copies the remaining 40, pulls a new block and takes 440 from
// it.
std::size_t audio_buffer_filler_t::fill(float* out, std::size_t frames,
                                        const audio_output_t::callback_t& pull) {
    // Thrown outside the try block, so unlike a failing pull it reaches the caller.
    if (!_converter)
        throw std::runtime_error("converting audio for playback: not prepared");
    const std::size_t channels = static_cast<std::size_t>(_format->num_channels);
    std::size_t done = 0;
    try {
        while (done < frames) {
            if (pending_frames() <= 0) {
                TRACE2("calling callback");
                _current = pull();
                // The position belongs to the block, so it restarts with each new one.
                _played = 0;
                // No block and an empty block end the fill alike, and the next call pulls again.
                if (pending_frames() <= 0)
                    break;
                TRACE2(boost::format("got audio: %s") % _current->interval());
                const auto& f = _current->format();
                if (f.value_type != _format->value_type || f.interleaved != _format->interleaved ||
                    f.num_channels != _format->num_channels) {
                    // Dropped so that the next fill pulls anew; left in place it would count as
                    // pending and skip this check.
                    _current.reset();
                    throw std::runtime_error("converting audio for playback: a block of another format");
                }
            }
            // The pending count is positive here, so the cast keeps its value.
            const std::size_t n = std::min(static_cast<std::size_t>(pending_frames()), frames - done);
            TRACE2(boost::format("copying %s frames") % n);
            _current->describe_buffers(*_input_list, _played, static_cast<std::int64_t>(n));
            _converter->convert(*_input_list, n, out + done * channels);
            // Advanced only after the conversion succeeded, so both counters describe frames
            // really written.
            _played += static_cast<std::int64_t>(n);
            done += n;
        }
    } catch (const std::exception& e) {
        // Nothing leaves the audio thread: the frames written so far stay, the rest is silence.
        log_message(boost::format("converting audio for playback failed: %s") % e.what());
    }
    TRACE2("done");
    return done;
}

} // namespace korvane
