// Arbitrary bytes as a JSON file: loading gives a value or throws a short runtime error that names
// the file, and a loaded value becomes a stored manifest or throws a standard exception; the byte
// form gives a value or throws one of the JSON library's errors, as short.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "schemas/load_json_nl.hpp"
#include "schemas/local_recording.hpp"

namespace {

const std::filesystem::path& file() {
    static const std::filesystem::path path = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "fuzz-json-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            std::abort();
        return std::filesystem::path(pattern) / "recording.json";
    }();
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    {
        std::ofstream out(file(), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    try {
        auto json = korvane::load_json_nl(file(), size > 0 && (data[0] & 1));
        try {
            (void)json.get<korvane::schemas::local_recording_t>();
        } catch (const std::exception&) {
        }
    } catch (const std::runtime_error& e) {
        const std::string message = e.what();
        if (message.rfind("error loading '" + file().string() + "': ", 0) != 0 ||
            message.size() > file().string().size() + 600)
            __builtin_trap();
    }
    try {
        (void)korvane::load_json_nl(reinterpret_cast<const char*>(data), size);
    } catch (const nlohmann::json::exception& e) {
        // The parser's own failures: bad syntax, or a number too large for any number type.
        if (std::string(e.what()).size() > 600)
            __builtin_trap();
    }
    return 0;
}
