#pragma once

// Audio made by ffmpeg once per test process: a 1 kHz sine as ADTS AAC (48 kHz stereo) and MP3
// (44.1 kHz mono), with ffmpeg's own float decode of each, and ADTS frames for segmenting.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/scratch_dir.hpp"

namespace korvane::test {

inline std::string read_whole_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path.string());
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Each fixture is made on first use: a test process (one per test case under ctest) makes only
// what it reads.
class audio_fixtures_t {
public:
    static const audio_fixtures_t& get() {
        static const audio_fixtures_t fixtures;
        return fixtures;
    }

    const std::string& adts() const {
        static const std::string v =
            make("-f lavfi -i sine=frequency=1000:sample_rate=48000:duration=1 -ac 2 -c:a aac -f adts a.aac",
                 "a.aac");
        return v;
    }
    const std::vector<float>& adts_pcm() const {
        static const std::vector<float> v = (adts(), floats(make("-f aac -i a.aac -f f32le a.f32", "a.f32")));
        return v;
    }
    const std::string& mp3() const {
        static const std::string v = make(
            "-f lavfi -i sine=frequency=1000:sample_rate=44100:duration=1 -ac 1 -c:a libmp3lame -f mp3 b.mp3",
            "b.mp3");
        return v;
    }
    const std::vector<float>& mp3_pcm() const {
        static const std::vector<float> v = (mp3(), floats(make("-i b.mp3 -f f32le b.f32", "b.f32")));
        return v;
    }
    // 44.1 kHz mono, 0.2 s.
    const std::string& mono_adts() const {
        static const std::string v = make(
            "-f lavfi -i sine=frequency=1000:sample_rate=44100:duration=0.2 -ac 1 -c:a aac -f adts mono.aac",
            "mono.aac");
        return v;
    }
    // 1024 frames each, 8 s at 48 kHz.
    const std::vector<std::string>& long_adts_frames() const {
        static const std::vector<std::string> v = split_adts(long_adts());
        return v;
    }
    // Their decode by ffmpeg, interleaved stereo.
    const std::vector<float>& long_pcm() const {
        static const std::vector<float> v =
            (long_adts(), floats(make("-f aac -i long.aac -f f32le long.f32", "long.f32")));
        return v;
    }

    // Wraps ADTS frames into an MP4 file with raw AAC samples, or re-encodes them as MP3 in MP4.
    std::string to_mp4(const std::string& adts_bytes, bool as_mp3) const {
        scratch_dir_t dir;
        dir.write("in.aac", adts_bytes);
        run("-f aac -i in.aac" + std::string(as_mp3 ? " -c:a libmp3lame" : " -c:a copy") + " -f mp4 out.mp4",
            dir.path().string());
        return read_whole_file(dir / "out.mp4");
    }

private:
    const std::string& long_adts() const {
        static const std::string v = make(
            "-f lavfi -i sine=frequency=1000:sample_rate=48000:duration=8 -ac 2 -c:a aac -f adts long.aac",
            "long.aac");
        return v;
    }
    static void run(const std::string& args, const std::string& where) {
        const std::string command =
            "cd '" + where + "' && ffmpeg -hide_banner -loglevel error -nostdin -y " + args;
        if (std::system(command.c_str()) != 0)
            throw std::runtime_error("failed: " + command);
    }
    std::string make(const std::string& args, const std::string& output) const {
        run(args, _dir.path().string());
        return read_whole_file(_dir / output);
    }
    static std::vector<float> floats(const std::string& bytes) {
        std::vector<float> out(bytes.size() / sizeof(float));
        std::memcpy(out.data(), bytes.data(), out.size() * sizeof(float));
        return out;
    }
    static std::vector<std::string> split_adts(const std::string& bytes) {
        std::vector<std::string> frames;
        std::size_t i = 0;
        while (i + 7 <= bytes.size()) {
            const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data() + i);
            const std::size_t length = ((p[3] & 3u) << 11) | (std::size_t{p[4]} << 3) | (p[5] >> 5);
            if (length < 7 || i + length > bytes.size())
                break;
            frames.push_back(bytes.substr(i, length));
            i += length;
        }
        return frames;
    }

    scratch_dir_t _dir;
};

} // namespace korvane::test
