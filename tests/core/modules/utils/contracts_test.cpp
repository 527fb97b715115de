/*
 * Checks how the contract helpers and do_try report failures. Soft contracts throw
 * std::runtime_error with the given text, hard ones end the process, and do_try turns an exception
 * from its body into one line on stderr and a false result. That line is read by capturing stderr,
 * so a capture is opened before the failing call and closed after it.
 */
#include "utils/contracts.hpp"

#include <optional>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

TEST(Contracts, SoftContractsThrowTheMessage) {
    EXPECT_NO_THROW(korvane::require_soft(true, "unused"));
    try {
        korvane::require_soft(false, "not an array");
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "not an array");
    }
    EXPECT_THROW(korvane::fail_soft("x"), std::runtime_error);
}

TEST(Contracts, RequireOptional) {
    EXPECT_EQ(korvane::require_optional(std::optional<std::string>("v"), "empty"), "v");
    try {
        korvane::require_optional(std::optional<int>(), "no sink");
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "no sink");
    }
}

TEST(ContractsDeathTest, HardContractAborts) {
    korvane::require_hard(true, "unused");
    // The call dies in a child process; the leading ^ also demands that nothing reaches stderr
    // before the message.
    EXPECT_DEATH(korvane::fail_hard("broken invariant"), "^program failure: broken invariant\n");
    EXPECT_DEATH(korvane::require_hard(false, "bad state"), "program failure: bad state");
}

TEST(DoTry, LogsFailureAndRunsFallback) {
    struct case_t {
        std::function<void()> body;
        bool with_fallback;
        std::string line_end;
    };
    // An empty std::function throws std::bad_function_call when invoked; its text is taken from
    // the library because it varies between implementations. 42 is no std::exception, so it has no
    // text to show.
    const std::vector<case_t> cases = {
        {[] { throw std::runtime_error("disk gone"); }, true, ": running io context failed: disk gone\n"},
        {[] { throw 42; }, true, ": running io context  failed: <unknown error>\n"},
        {[] { throw std::runtime_error("x"); }, false, ": running io context failed: x\n"},
        {{}, true, std::string(": running io context failed: ") + std::bad_function_call().what() + "\n"},
    };
    for (const auto& c : cases) {
        int fallbacks = 0;
        testing::internal::CaptureStderr();
        const bool ok = c.with_fallback ? korvane::do_try("running io context", c.body, [&] { ++fallbacks; })
                                        : korvane::do_try("running io context", c.body);
        const std::string out = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(ok);
        EXPECT_EQ(fallbacks, c.with_fallback ? 1 : 0);
        // Without this guard a shorter output would make the subtraction below wrap and substr
        // throw, hiding what was printed.
        ASSERT_GE(out.size(), c.line_end.size()) << out;
        EXPECT_EQ(out.substr(out.size() - c.line_end.size()), c.line_end);
        EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1);
    }
}

TEST(DoTry, SuccessSkipsFallbackAndFallbackExceptionsPropagate) {
    int fallbacks = 0;
    EXPECT_TRUE(korvane::do_try(
        "step", [] {}, [&] { ++fallbacks; }));
    EXPECT_EQ(fallbacks, 0);
    testing::internal::CaptureStderr();
    EXPECT_THROW(korvane::do_try(
                     "step", [] { throw 1; }, [] { throw std::logic_error("fallback"); }),
                 std::logic_error);
    // Ends the capture; gtest allows one stderr capture at a time, so a later test could not start
    // its own.
    testing::internal::GetCapturedStderr();
}
