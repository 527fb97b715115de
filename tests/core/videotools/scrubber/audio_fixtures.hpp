#pragma once

// Audio made by ffmpeg once per test binary: a 1 kHz sine as ADTS AAC (48 kHz stereo) and MP3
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

class audio_fixtures_t {
public:
    static const audio_fixtures_t& get() {
        static const auto fixtures = std::make_unique<audio_fixtures_t>();
        return *fixtures;
    }

    audio_fixtures_t() {
        ffmpeg("-f lavfi -i sine=frequency=1000:sample_rate=48000:duration=1 -ac 2 -c:a aac -f adts a.aac");
        ffmpeg("-i a.aac -f f32le a.f32");
        ffmpeg("-f lavfi -i sine=frequency=1000:sample_rate=44100:duration=1 -ac 1 -c:a libmp3lame -f mp3 "
               "b.mp3");
        ffmpeg("-i b.mp3 -f f32le b.f32");
        ffmpeg(
            "-f lavfi -i sine=frequency=1000:sample_rate=48000:duration=8 -ac 2 -c:a aac -f adts long.aac");
        ffmpeg("-f aac -i long.aac -f f32le long.f32");
        ffmpeg(
            "-f lavfi -i sine=frequency=1000:sample_rate=44100:duration=0.2 -ac 1 -c:a aac -f adts mono.aac");
        adts = read_whole_file(_dir / "a.aac");
        adts_pcm = floats(read_whole_file(_dir / "a.f32"));
        mp3 = read_whole_file(_dir / "b.mp3");
        mp3_pcm = floats(read_whole_file(_dir / "b.f32"));
        long_adts_frames = split_adts(read_whole_file(_dir / "long.aac"));
        mono_adts = read_whole_file(_dir / "mono.aac");
        long_pcm = floats(read_whole_file(_dir / "long.f32"));
    }

    // Wraps ADTS frames into an MP4 file with raw AAC samples, or re-encodes them as MP3 in MP4.
    std::string to_mp4(const std::string& adts_bytes, bool as_mp3) const {
        scratch_dir_t dir;
        dir.write("in.aac", adts_bytes);
        const auto out = dir / "out.mp4";
        run("-f aac -i " + (dir / "in.aac").string() + (as_mp3 ? " -c:a libmp3lame" : " -c:a copy") +
            " -f mp4 " + out.string());
        return read_whole_file(out);
    }

    std::string adts;
    std::vector<float> adts_pcm;
    std::string mp3;
    std::vector<float> mp3_pcm;
    // 44.1 kHz mono, 0.2 s.
    std::string mono_adts;
    // 1024 frames each, 8 s at 48 kHz.
    std::vector<std::string> long_adts_frames;
    // Their decode by ffmpeg, interleaved stereo.
    std::vector<float> long_pcm;

private:
    static void run(const std::string& args, const std::string& where = ".") {
        const std::string command =
            "cd '" + where + "' && ffmpeg -hide_banner -loglevel error -nostdin -y " + args;
        if (std::system(command.c_str()) != 0)
            throw std::runtime_error("failed: " + command);
    }
    void ffmpeg(const std::string& args) { run(args, _dir.path().string()); }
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
