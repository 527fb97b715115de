/*
 * Checks that serialised uniform blocks have the layout a compiled shader expects. reflect writes
 * the module to disk and parses what spirv-cross prints about it; expect_block_matches then
 * decodes the block's bytes at the reported offsets and compares them with the wanted values.
 * serialised produces such bytes from a block.
 */
#pragma once

// A SPIR-V module's interface as spirv-cross reports it (its --reflect JSON), and uniform blocks
// checked against it.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "renderer/vulkan/renderers/std140.hpp"

namespace vulkan_test {

// The module goes to <test binary dir>/<name>.spv for spirv-cross to read.
inline nlohmann::json reflect(const std::vector<std::byte>& spirv, const std::string& name) {
    const std::string path = std::string(KORVANE_TEST_BINARY_DIR) + "/" + name + ".spv";
    {
        // The inner scope closes the file, and so flushes it, before spirv-cross opens it.
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(spirv.data()), std::streamsize(spirv.size()));
    }
    FILE* pipe = popen(("/usr/bin/spirv-cross '" + path + "' --reflect").c_str(), "r");
    if (!pipe)
        throw std::runtime_error("cannot run spirv-cross");
    std::string text;
    char chunk[4096];
    // Reads to the end before pclose, so the child cannot block on a full pipe.
    while (const std::size_t n = std::fread(chunk, 1, sizeof chunk, pipe))
        text.append(chunk, n);
    if (pclose(pipe) != 0)
        throw std::runtime_error("spirv-cross failed: " + text);
    return nlohmann::json::parse(text);
}

// Each named member's values as read back from the serialised block at the offsets the compiled
// module declares.
inline void expect_block_matches(const std::vector<std::byte>& spirv, const std::string& name,
                                 uint32_t binding, const std::vector<std::byte>& bytes,
                                 const std::map<std::string, std::vector<double>>& want) {
    SCOPED_TRACE(name);
    const auto reflection = reflect(spirv, name);
    // Only the module's first uniform block is examined.
    const auto& ubo = reflection.at("ubos").at(0);
    ASSERT_EQ(ubo.at("binding"), binding);
    EXPECT_EQ(ubo.at("block_size").get<std::size_t>(), bytes.size());
    const auto& members = reflection.at("types").at(ubo.at("type").get<std::string>()).at("members");
    // With equal counts, and each reflected name looked up in want below, no expected member goes
    // unchecked.
    ASSERT_EQ(members.size(), want.size());
    for (const auto& member : members) {
        const auto member_name = member.at("name").get<std::string>();
        const auto type = member.at("type").get<std::string>();
        const std::size_t offset = member.at("offset");
        SCOPED_TRACE(member_name + " at " + std::to_string(offset));
        ASSERT_TRUE(want.count(member_name));
        // The count of 4-byte components: 16 for mat4, the last digit for vectors ("vec3" gives
        // 3), otherwise 1.
        const std::size_t count = type == "mat4" ? 16 : type.rfind("vec", 0) == 0 ? type.back() - '0' : 1;
        // Keeps the copies below inside the buffer: a vec3 at offset 16 needs 16 + 4 * 3 = 28
        // bytes.
        ASSERT_LE(offset + 4 * count, bytes.size());
        std::vector<double> got;
        for (std::size_t i = 0; i < count; ++i) {
            if (type == "int" || type == "uint") {
                int32_t v;
                std::memcpy(&v, bytes.data() + offset + 4 * i, 4);
                got.push_back(v);
            } else {
                float v;
                std::memcpy(&v, bytes.data() + offset + 4 * i, 4);
                got.push_back(v);
            }
        }
        // The comparison is exact after widening float to double: 0.5 matches as written, but 0.1
        // has to be given as the double value of 0.1f.
        EXPECT_EQ(got, want.at(member_name));
    }
}

// The buffer is sized first because the writer gets only a bare pointer. It starts zeroed, so
// padding that is not written reads as zero.
template <class T> std::vector<std::byte> serialised(const T& block) {
    std::vector<std::byte> bytes(my_vulkan::std140_length(block));
    my_vulkan::std140_writer_t writer(bytes.data());
    write_std140(writer, block);
    return bytes;
}

} // namespace vulkan_test
