/*
 * Races four writer threads against one reader on a single file. The writers replace it 200 times
 * each while the reader keeps loading it, and whatever it loads must equal one writer's content.
 * Failures and odd texts are gathered during the race and judged after the joins.
 */
#include "utils/write_file_atomically.hpp"

#include "support/scratch_dir.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

using korvane::durability_t;

// Writers of one file never share a temporary file: a reader sees one writer's whole content,
// and none of the writers fails or leaves a file behind.
TEST(WriteFileAtomically, WritersOfOneFileDoNotMix) {
    korvane::test::scratch_dir_t dir;
    const auto path = dir / "playlist.m3u8";
    constexpr int writers = 4;
    std::vector<std::string> contents;
    // Length and letter differ per writer, 20000 times 'a' up to 23000 times 'd', so a mixed or
    // cut-off text matches none of them.
    for (int i = 0; i < writers; ++i)
        contents.push_back(std::string(20000 + i * 1000, static_cast<char>('a' + i)));
    // The file has to exist before the reader starts, since a failed open yields an empty text,
    // which would count as wrong.
    korvane::write_file_atomically(path, contents[0], durability_t::cache);

    std::atomic<bool> done{false};
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < writers; ++i)
        threads.emplace_back([&, i] {
            for (int round = 0; round < 200; ++round) {
                try {
                    korvane::write_file_atomically(path, contents[i], durability_t::cache);
                } catch (const std::exception&) {
                    ++failures;
                }
            }
        });
    std::set<std::string> wrong;
    std::thread reader([&] {
        const std::set<std::string> whole(contents.begin(), contents.end());
        while (!done) {
            std::ifstream in(path, std::ios::binary);
            std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
            if (!whole.count(text))
                wrong.insert(text.substr(0, 20) + "... (" + std::to_string(text.size()) + " bytes)");
        }
    });
    for (auto& thread : threads)
        thread.join();
    // Set after the writers have ended, so the reader overlaps all their rounds; joining it then
    // lets wrong be read without a lock.
    done = true;
    reader.join();

    EXPECT_EQ(failures, 0);
    EXPECT_TRUE(wrong.empty()) << *wrong.begin();
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        names.insert(entry.path().filename().string());
    EXPECT_EQ(names, std::set<std::string>{"playlist.m3u8"});
}
