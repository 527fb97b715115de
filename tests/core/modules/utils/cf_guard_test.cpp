/*
 * Checks that each guard owns one count of a shared object, that the clean-up step runs once
 * before the last owner frees it, and that a failing status becomes both an exception and a log
 * line. The guard touches the object only through the traits, which count up, count down and
 * delete. The fixture tallies frees and clean-ups, and the tests read these tallies after guards
 * have left their scope, because destruction is part of what is tested.
 */
#include "utils/osx/CFGuard.hpp"
#include "utils/osx/check_err.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

// A heap object with an atomic count, as the platform layer's handles are. Freeing it a second
// time or never is what AddressSanitizer reports.
struct counted_t {
    // Starts at the creator's own count, which a guard built with `false` takes over without
    // adding one.
    std::atomic<int> count{1};
    // Points at the test's tally and is not owned; the tally must outlive the object.
    int* freed;
};

struct counted_traits_t {
    using reference_t = counted_t*;
    static void retain(reference_t object) { object->count.fetch_add(1); }
    static void release(reference_t object, const std::function<void(reference_t)>& before_free) {
        // fetch_sub returns the value before the subtraction, so only the call that saw 1 goes on
        // to free. With three owners the first release sees 3 and leaves 2.
        if (object->count.fetch_sub(1) != 1)
            return;
        // The step receives the object, so it has to run before the delete. An empty function is
        // skipped because calling one throws.
        if (before_free)
            before_free(object);
        ++*object->freed;
        delete object;
    }
};

using cf_guard_t = korvane::CFGuard<counted_traits_t>;

struct CFGuardTest : testing::Test {
    int freed = 0;
    int cleanups = 0;
    // Captures the fixture, so guards holding this step must be gone before the fixture is.
    std::function<void(counted_t*)> cleanup = [this](counted_t* object) {
        // Runs while the object is still whole.
        EXPECT_EQ(object->count.load(), 0);
        ++cleanups;
    };

    // The caller receives one count and must hand it to a guard or release it.
    counted_t* create() { return new counted_t{1, &freed}; }
};

TEST_F(CFGuardTest, EachGuardOwnsOneCountAndTheLastRunsTheCleanupOnce) {
    struct case_t {
        const char* name;
        // Works on guard `a`, which adopted a fresh object with the clean-up step, and keeps the
        // guards it makes in `kept`; returns the object's count then.
        std::function<int(cf_guard_t& a, std::vector<cf_guard_t>& kept)> steps;
        int count;
        // Number of objects freed by the end of the case; 2 where the steps create another one.
        int objects = 1;
        // A guard reset with an empty step for its own object never runs the old one.
        int cleanups = 1;
    };
    const std::vector<case_t> cases = {
        {"copy",
         [](cf_guard_t& a, std::vector<cf_guard_t>& kept) {
             kept.emplace_back(a);
             kept.emplace_back(kept.back());
             return a.get()->count.load();
         },
         3},
        {"move",
         [](cf_guard_t& a, std::vector<cf_guard_t>& kept) {
             kept.emplace_back(std::move(a));
             EXPECT_FALSE(a);
             return kept.back().get()->count.load();
         },
         1},
        {"copy assignment",
         [](cf_guard_t& a, std::vector<cf_guard_t>& kept) {
             kept.resize(2);
             kept[0] = a;
             kept[1] = kept[0];
             // The target already holds this object, so the count must stay at 3: a, kept[0] and
             // kept[1].
             kept[1] = a;
             return a.get()->count.load();
         },
         3},
        {"move assignment",
         [](cf_guard_t& a, std::vector<cf_guard_t>& kept) {
             kept.resize(1);
             kept[0] = std::move(a);
             EXPECT_FALSE(a);
             return kept[0].get()->count.load();
         },
         1},
        {"self assignment",
         [](cf_guard_t& a, std::vector<cf_guard_t>&) {
             // Through the alias both statements assign the guard to itself. The count is 1, so
             // releasing the old object before taking the new one would free it here.
             cf_guard_t& same = a;
             a = same;
             a = std::move(same);
             return a.get()->count.load();
         },
         1},
        {"reset to the held object",
         [](cf_guard_t& a, std::vector<cf_guard_t>&) {
             // `true` retains the object for the new hold while the old hold is dropped, so the
             // count ends at 1. The empty step replaces the old one, hence no clean-up is
             // expected.
             a.reset(a.get(), true, {});
             return a.get()->count.load();
         },
         1, 1, 0},
        {"reset a copy to another object",
         [](cf_guard_t& a, std::vector<cf_guard_t>& kept) {
             kept.emplace_back(a);
             // The copy drops its share of the first object, leaving a as the sole owner, and
             // adopts a second one without a step. Two objects are freed but only one clean-up
             // runs.
             kept.back().reset(new counted_t{1, a.get()->freed}, false, {});
             return a.get()->count.load();
         },
         1, 2},
        {"release and adopt",
         [](cf_guard_t& a, std::vector<cf_guard_t>&) {
             // Giving the pointer up leaves its count untouched, so raw still carries the one
             // count that the reset below adopts again.
             counted_t* raw = a.release();
             EXPECT_EQ(a.release(), nullptr);
             a.reset(raw, false, {});
             return raw->count.load();
         },
         1, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        freed = 0;
        cleanups = 0;
        {
            std::vector<cf_guard_t> kept;
            // Without a reallocation the counts come from the steps alone, not from the vector
            // copying or moving its guards.
            kept.reserve(4);
            // Declared after `kept`, so it is destroyed first; in the copy cases the clean-up then
            // has to come from a copied guard.
            cf_guard_t a(create(), false, cleanup);
            EXPECT_EQ(c.steps(a, kept), c.count);
            EXPECT_EQ(freed, 0);
            EXPECT_EQ(cleanups, 0);
        }
        EXPECT_EQ(freed, c.objects);
        EXPECT_EQ(cleanups, c.cleanups);
    }
}

TEST_F(CFGuardTest, CleanupWaitsForTheLastOwner) {
    cf_guard_t a(create(), false, cleanup);
    {
        cf_guard_t b(a);
        // The first guard lets go while b still owns the object, so the step must wait and must
        // have been copied into b.
        a.reset(nullptr, false, {});
        EXPECT_EQ(cleanups, 0);
        EXPECT_EQ(b.get()->count.load(), 1);
    }
    EXPECT_EQ(cleanups, 1);
    EXPECT_EQ(freed, 1);

    // A guard that retains an object it does not own leaves the creator's count in place.
    counted_t* raw = create();
    { cf_guard_t borrowed(raw, true); }
    EXPECT_EQ(raw->count.load(), 1);
    cf_guard_t adopt(raw);
    // The step dereferences its object, so it must not run for a guard that holds null.
    cf_guard_t empty(nullptr, false, cleanup);
    EXPECT_FALSE(empty);
}

TEST(CheckErr, ThrowsAndLogsTheStatusAsNumberAndFourCharacters) {
    // The four characters are the bytes of the number from the highest down: 66, 6D, 74, 3F.
    EXPECT_EQ(korvane::format(0x666D743Fu), "fmt?");
    struct case_t {
        int status;
        std::string message;
    };
    // Negative statuses show their two's complement bytes: -22 is 0xFFFFFFEA, which gives FF FF FF
    // EA.
    const std::vector<case_t> cases = {
        {0x666D743F, "operation 'x' failed with error: 1718449215 fourcc fmt?"},
        {-12909, std::string("operation 'x' failed with error: -12909 fourcc ") + "\xFF\xFF\xCD\x93"},
        {-22, std::string("operation 'x' failed with error: -22 fourcc ") + "\xFF\xFF\xFF\xEA"},
    };
    for (const auto& c : cases) {
        testing::internal::CaptureStderr();
        std::string thrown;
        try {
            korvane::checkErr(c.status, "x");
        } catch (const std::runtime_error& e) {
            thrown = e.what();
        }
        const std::string logged = testing::internal::GetCapturedStderr();
        EXPECT_EQ(thrown, c.message);
        // Searched for instead of compared whole, because the log line has a prefix before the
        // message.
        EXPECT_NE(logged.find(": " + c.message + "\n"), std::string::npos) << logged;
    }
    testing::internal::CaptureStderr();
    EXPECT_NO_THROW(korvane::checkErr(0, "x"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

} // namespace
