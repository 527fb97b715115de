// Task files of the offline queue: their exact bytes, what a reader refuses, and the order in
// which a restart finds them.

#include "networking/sync/sync_task_store.hpp"
#include "schemas/new_tag.hpp"
#include "schemas/recording_update.hpp"
#include "support/file_size_limit.hpp"
#include "support/scratch_dir.hpp"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <regex>
#include <set>
#include <string>
#include <typeinfo>
#include <vector>

namespace {

namespace fs = std::filesystem;
using korvane::sync_task_info_t;
using korvane::sync_task_store_t;
using korvane::test::scratch_dir_t;

// Written out in the exact text that the file checks below look for, so the site in a stored file
// can be compared character by character.
const korvane::schemas::uuid_t stored_site("11111111-2222-4333-8444-555555555555");

// The digits of n complete the last uuid group, which has eleven characters here, so n has to stay
// within 0 to 9 for a 36-character id. The same n shows up in the timestamp, which lets a test
// tell which task came back: task(0) carries "t0".
sync_task_info_t task(int n) {
    return {sync_task_info_t::post, stored_site, "N7korvane7schemas9new_tag_tE",
            nlohmann::json{{"id", "0b9b7a3e-5c1d-4f43-9a51-2f0c6a8d7e1" + std::to_string(n)},
                           {"timestamp_utc", "t" + std::to_string(n)}}};
}

std::set<std::string> names(const fs::path& folder) {
    std::set<std::string> result;
    for (const auto& item : fs::directory_iterator(folder))
        result.insert(item.path().filename().string());
    return result;
}

// What Python makes of the same object with sorted keys, no blanks and UTF-8 kept.
std::string python_dump(const fs::path& file) {
    // Python's json module serves as an independent reference for the bytes. The path stands
    // inside single quotes for the shell, and the text is written through the binary buffer so
    // that no locale encoding changes it.
    std::string command =
        "/usr/bin/python3 -c 'import json,sys; "
        "sys.stdout.buffer.write(json.dumps(json.load(open(sys.argv[1], encoding=\"utf-8\")), "
        "sort_keys=True, separators=(\",\", \":\"), ensure_ascii=False).encode(\"utf-8\"))' '" +
        file.string() + "'";
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return "popen failed";
    std::array<char, 4096> buffer;
    // The text arrives in blocks of up to 4096 bytes and is joined until a read yields nothing.
    for (std::size_t n; (n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0;)
        out.append(buffer.data(), n);
    ::pclose(pipe);
    return out;
}

TEST(SyncTaskStore, FileIsNamedByUuid4AndHoldsPythonsSortedCompactText) {
    scratch_dir_t dir;
    // None of the nested folders exists yet, so the store has to create the whole chain before a
    // file can appear in it.
    sync_task_store_t store(dir / "a" / "b" / "sync_objects");
    // The values are picked for where JSON writers tend to differ: a float widened to double,
    // small and huge exponents, a negative number, a control character, escaped quotes and
    // slashes, and text beyond ASCII. The keys are given unsorted so that the sorting shows.
    sync_task_info_t info{sync_task_info_t::update, stored_site, "N7korvane7schemas18recording_update_tE",
                          nlohmann::json::parse(R"({
        "id": "0b9b7a3e-5c1d-4f43-9a51-2f0c6a8d7e11",
        "tracking_stream_offsets": [{"stream_id": "0b9b7a3e-5c1d-4f43-9a51-2f0c6a8d7e12",
                                     "offset_seconds": 0.10000000149011612}],
        "zeta": {"b": [1, -2, 3.5e-07, 1e+300, true, null], "a": "Zoë ⚽ \u0001\t\"\\/"},
        "alpha": 12345678901234
    })")};
    fs::path file = store.store(info);

    EXPECT_TRUE(std::regex_match(
        file.filename().string(),
        std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\\.json")))
        << file;
    // A single entry means that no temporary file stays behind after a successful store.
    EXPECT_EQ(names(store.folder()), std::set<std::string>{file.filename().string()});
    std::string bytes = dir.read(fs::relative(file, dir.path()));
    EXPECT_EQ(bytes, python_dump(file));
    // A search by rfind limited to position 0 is a prefix test: it yields 0 when the text starts
    // this way and npos otherwise.
    EXPECT_EQ(bytes.rfind(R"({"action":1,"data":{"alpha":12345678901234,"id":)", 0), 0u) << bytes;
    // The first task stored in an empty folder gets order 0.
    EXPECT_NE(
        bytes.find(
            R"(},"order":0,"site":"11111111-2222-4333-8444-555555555555","type":"N7korvane7schemas18recording_update_tE"})"),
        std::string::npos)
        << bytes;

    auto back = sync_task_store_t::load(file);
    EXPECT_EQ(back.action, 1);
    EXPECT_EQ(back.site, stored_site);
    EXPECT_EQ(back.type, info.type);
    EXPECT_EQ(back.data, info.data);
    // Storing equal content again gives a second file, so the name cannot be derived from the
    // content.
    EXPECT_NE(store.store(info), file);
}

TEST(SyncTaskStore, DataThatIsNoUtf8IsRefusedAndLeavesNothing) {
    scratch_dir_t dir;
    sync_task_store_t store(dir.path());
    auto info = task(1);
    // The bytes 0xff and 0xfe occur nowhere in valid UTF-8, so this string has no JSON text form.
    info.data["timestamp_utc"] = std::string("\xff\xfe");
    EXPECT_ANY_THROW(store.store(info));
    EXPECT_TRUE(names(dir.path()).empty());
}

TEST(SyncTaskStore, TaskThatCannotBeWrittenIsReportedAndLeavesNothing) {
    scratch_dir_t dir;
    sync_task_store_t store(dir.path());
    {
        // A task's text is far longer than 16 bytes, so the write fails partway. The inner block
        // ends the limit's lifetime before the folder is examined.
        const korvane::test::file_size_limit_t limit(16);
        EXPECT_THROW(store.store(task(1)), std::system_error);
    }
    EXPECT_TRUE(names(dir.path()).empty());
}

TEST(SyncTaskStore, LoadRefusesFilesThatAreNoTask) {
    scratch_dir_t dir;
    const std::string site = R"("site":"11111111-2222-4333-8444-555555555555")";
    struct case_t {
        std::string content;
        std::string message;
    };
    // Each entry pairs a file's content with a piece of the expected message. An empty or cut-off
    // file fails as JSON; the others parse but break one rule each. 4294967296 is 2^32, one more
    // than 32 bits can hold, and the array is valid JSON without members, so it is reported by the
    // first one missing.
    std::vector<case_t> cases{
        {"", "error loading '"},
        {"{\"action\":0,", "error loading '"},
        {R"({"site":"11111111-2222-4333-8444-555555555555","type":"t","data":{}})", "lacks \"action\""},
        {R"({"action":0,"type":"t","data":{}})", "lacks \"site\""},
        {R"({"action":0,)" + site + R"(,"data":{}})", "lacks \"type\""},
        {R"({"action":0,)" + site + R"(,"type":"t"})", "lacks \"data\""},
        {R"({"action":"0",)" + site + R"(,"type":"t","data":{}})", "no integer"},
        {R"({"action":0.5,)" + site + R"(,"type":"t","data":{}})", "no integer"},
        {R"({"action":0,)" + site + R"(,"type":7,"data":{}})", "no text"},
        {R"({"action":0,"site":"not-a-uuid","type":"t","data":{}})", "invalid uuid"},
        {R"({"action":4294967296,)" + site + R"(,"type":"t","data":{}})", "out of range"},
        {R"([1,2])", "lacks \"action\""},
    };
    for (const auto& c : cases) {
        auto file = dir.write("x.json", c.content);
        // Just std::runtime_error is caught. The JSON library's own exceptions do not derive from
        // it, so a parse error that load let through unconverted would fail the test.
        try {
            sync_task_store_t::load(file);
            ADD_FAILURE() << "accepted: " << c.content;
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos)
                << c.content << ": " << e.what();
        }
    }
    try {
        sync_task_store_t::load(dir / "none.json");
        ADD_FAILURE() << "a missing file loaded";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "no such file  '" + (dir / "none.json").string() + "'");
    }
    // Members in any order, extra members ignored.
    auto file = dir.write("y.json", R"({"extra":1,"data":[],"type":"t",)" + site + R"(,"action":3})");
    // The data is an array here and still loads: load asks for the member to be present, not for
    // it to be an object.
    EXPECT_EQ(sync_task_store_t::load(file).action, 3);
}

TEST(SyncTaskStore, RestartFindsTasksInTheOrderAdded) {
    scratch_dir_t dir;
    std::vector<fs::path> stored;
    {
        // This store goes out of scope before the second one is built, so the order found later
        // can come from the folder alone. File names are random and say nothing about it.
        sync_task_store_t store(dir.path());
        for (int i = 0; i < 6; ++i)
            stored.push_back(store.store(task(i)));
    }
    // Files of an older writer carry no "order": they come first, by modification time.
    auto now = fs::file_time_type::clock::now();
    // Cutting the ten characters of ,"order":0 from a current file's text leaves a valid task
    // without that member. The two names sort opposite to the times set below, so ordering by name
    // would fail the test.
    auto legacy_late =
        dir.write("00000000-0000-4000-8000-000000000001.json",
                  sync_task_store_t::file_text(task(8), 0)
                      .replace(sync_task_store_t::file_text(task(8), 0).find(",\"order\":0"), 10, ""));
    auto legacy_early =
        dir.write("ffffffff-0000-4000-8000-000000000001.json",
                  R"({"action":0,"data":{},"site":"11111111-2222-4333-8444-555555555555","type":"x"})");
    fs::last_write_time(legacy_late, now - std::chrono::hours(1));
    fs::last_write_time(legacy_early, now - std::chrono::hours(2));
    auto leftover = dir.write("0b9b7a3e-5c1d-4f43-9a51-2f0c6a8d7e11.json.tmp", "{\"act");
    // Leftovers of an interrupted write come in two forms, with and without a suffix after .tmp,
    // and load_all clears both.
    auto unique_leftover = dir.write("0b9b7a3e-5c1d-4f43-9a51-2f0c6a8d7e13.json.tmp.Ab12Cd", "{\"act");
    dir.write("garbage.json", "not json");
    // The names from here on resemble task files but do not match: the extension is in capitals,
    // the stem is no uuid, or the entry is a folder. They have to survive untouched.
    dir.write("upper.JSON", "{}");
    dir.write("other.tmp", "{}");
    fs::create_directories(dir / "folder.json");

    sync_task_store_t store(dir.path());
    auto loaded = store.load_all();
    std::vector<fs::path> expected{legacy_early, legacy_late};
    expected.insert(expected.end(), stored.begin(), stored.end());
    // This has to stop the test on a mismatch, because the loop below indexes loaded by the
    // expected length.
    ASSERT_EQ(loaded.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(loaded[i].file, expected[i]) << i;
    // Index 2 is the first task after the two without an order, that is task(0).
    EXPECT_EQ(loaded[2].task.data.at("timestamp_utc"), "t0");

    auto left = names(dir.path());
    EXPECT_FALSE(left.count(leftover.filename().string()));
    EXPECT_FALSE(left.count(unique_leftover.filename().string()));
    EXPECT_TRUE(left.count("garbage.json.bad"));
    EXPECT_FALSE(left.count("garbage.json"));
    EXPECT_TRUE(left.count("upper.JSON"));
    EXPECT_TRUE(left.count("other.tmp"));
    EXPECT_TRUE(left.count("folder.json"));

    // A task stored now orders after everything found.
    auto later = store.store(task(9));
    // A fresh store reads the folder again, so the position of the new task must come from what
    // was written to disk. Eight tasks were found before, which makes nine.
    auto again = sync_task_store_t(dir.path()).load_all();
    ASSERT_EQ(again.size(), expected.size() + 1);
    EXPECT_EQ(again.back().file, later);

    store.remove(later);
    // Removing a file that is already gone is no error.
    store.remove(later);
    EXPECT_FALSE(fs::exists(later));
}

TEST(SyncTaskStore, TextOfATaskNamesItsAction) {
    auto post = task(1);
    // Only the beginning is compared, up to the first key of the data, which is indented by four
    // spaces.
    EXPECT_EQ(post.to_string().rfind("post: \n site: 11111111-2222-4333-8444-555555555555\n"
                                     " type: N7korvane7schemas9new_tag_tE\n data: \n{\n    \"id\"",
                                     0),
              0u)
        << post.to_string();
    auto update = post;
    update.action = sync_task_info_t::update;
    EXPECT_EQ(update.to_string().rfind("update: \n site: ", 0), 0u);
    // 7 stands for no known action, so the label is dropped and the text starts at the site.
    update.action = 7;
    EXPECT_EQ(update.to_string().rfind(" site: ", 0), 0u);
    EXPECT_EQ(post.to_string().back(), '\n');
}

TEST(SyncTaskStore, TypeIdentitiesAreTheCompilersNames) {
    EXPECT_EQ(korvane::sync_type_identity_t<korvane::schemas::new_tag_t>::value,
              typeid(korvane::schemas::new_tag_t).name());
    // The length excludes any terminator: N, 7korvane, 7schemas, 9new_tag_t and E make 1 + 8 + 8 +
    // 10 + 1 = 28. These strings are the "type" in stored files, so a different spelling would no
    // longer match files already on disk.
    EXPECT_EQ(korvane::sync_type_identity_t<korvane::schemas::new_tag_t>::value.size(), 28u);
    EXPECT_EQ(korvane::sync_type_identity_t<korvane::schemas::recording_update_t>::value,
              typeid(korvane::schemas::recording_update_t).name());
    EXPECT_EQ(korvane::sync_type_identity_t<korvane::schemas::recording_update_t>::value.size(), 38u);
}

} // namespace
