// Random reads, seeks and putbacks over a byte range: the stream agrees with a plain model of
// the position at every step and never reads outside the range.
#include <cstddef>
#include <cstdint>
#include <string>

#include "utils/char_array_stream.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    // The first byte says how many of the following bytes are operations; the rest is the range.
    size_t ops = data[0] % 64;
    // Cannot wrap, as size is at least 1 here; the range may end up empty.
    if (ops > size - 1)
        ops = size - 1;
    const uint8_t* program = data + 1;
    const char* bytes = reinterpret_cast<const char*>(data + 1 + ops);
    const long n = static_cast<long>(size - 1 - ops);

    korvane::char_array_stream_t in(bytes, static_cast<size_t>(n));
    long pos = 0;
    for (size_t i = 0; i < ops; ++i) {
        // A failure left by the previous operation would make this one fail too, whatever the
        // position.
        in.clear();
        const uint8_t op = program[i];
        // The upper six bits as a signed number, -32 to 31, so a read asks for at most 32 bytes
        // and fits the buffer.
        const int arg = static_cast<int8_t>(op) >> 2;
        switch (op & 3) {
        case 0: {
            int c = in.get();
            if (pos < n) {
                // get() returns bytes as unsigned values, so 0xFF is 255 and stays distinct from
                // end of file.
                if (c != static_cast<unsigned char>(bytes[pos]))
                    __builtin_trap();
                ++pos;
            } else if (c != std::char_traits<char>::eof()) {
                __builtin_trap();
            }
            break;
        }
        case 1: {
            char buffer[64];
            long want = arg < 0 ? -arg : arg;
            in.read(buffer, want);
            long got = in.gcount();
            if (got != std::min(want, n - pos))
                __builtin_trap();
            if (std::string(buffer, got) != std::string(bytes + pos, got))
                __builtin_trap();
            pos += got;
            break;
        }
        case 2: {
            static const std::ios_base::seekdir dirs[] = {std::ios_base::beg, std::ios_base::cur,
                                                          std::ios_base::end};
            auto dir = dirs[(op >> 2) % 3];
            // The offset is -8 to 7 and shares bits with the direction. For op 0xF2 the direction
            // is beg and the offset -1, so the seek must fail and pos stays.
            long offset = static_cast<int8_t>(op) >> 4;
            long origin = dir == std::ios_base::beg ? 0 : dir == std::ios_base::cur ? pos : n;
            in.seekg(offset, dir);
            long target = origin + offset;
            if (target >= 0 && target <= n) {
                if (in.fail())
                    __builtin_trap();
                pos = target;
            } else if (!in.fail()) {
                __builtin_trap();
            }
            break;
        }
        case 3: {
            char c = static_cast<char>(arg);
            in.putback(c);
            // Putback only steps back over an equal byte; a different one, or the start of the
            // range, must fail.
            bool ok = pos > 0 && bytes[pos - 1] == c;
            if (ok != !in.fail())
                __builtin_trap();
            if (ok)
                --pos;
            break;
        }
        }
        // Reading to the end leaves eof and fail bits, with which tellg would return -1 instead of
        // the position.
        in.clear();
        if (in.tellg() != pos)
            __builtin_trap();
    }
    return 0;
}
