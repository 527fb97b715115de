// Where the main window opens: a saved frame that still fits, else the default size centred.

#include "desktop/Application/WindowFrame.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace {

// The default size comes first, then the minimum a saved frame must reach.
const WindowFrame rules{QSize(1920, 1080), QSize(800, 750)};

TEST(WindowFrame, ASavedTextReadsBackOnlyWhenItIsAFrameAboveTheMinimum) {
    struct text_case_t {
        const char* name;
        QString text;
        std::optional<QRect> expected;
    };
    // A text holds x, y, width and height. The minimum is inclusive: 800 by 750 is read, while 799
    // or 749 in its place is refused. The first case passes through describe, so writing and
    // reading must agree.
    const std::vector<text_case_t> cases = {
        {"as written", WindowFrame::describe(QRect(100, 50, 1200, 800)), QRect(100, 50, 1200, 800)},
        {"negative origin on a screen left of the first", "-1600 20 1200 800", QRect(-1600, 20, 1200, 800)},
        {"extra spaces", "  100  50 1200 800 ", QRect(100, 50, 1200, 800)},
        {"the minimum itself", "0 0 800 750", QRect(0, 0, 800, 750)},
        {"narrower than the minimum", "0 0 799 750", std::nullopt},
        {"lower than the minimum", "0 0 800 749", std::nullopt},
        {"three numbers", "0 0 1200", std::nullopt},
        {"five numbers", "0 0 1200 800 1", std::nullopt},
        {"not numbers", "x y 1200 800", std::nullopt},
        {"fractions", "0.5 0 1200 800", std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(rules.parse(c.text), c.expected) << c.name;
}

TEST(WindowFrame, TheSavedFrameWinsWhileItOverlapsAScreenElseTheDefaultIsCentred) {
    // The default centred here starts at (2560 - 1920) / 2 = 320 and (1440 - 1080) / 2 = 180.
    const QRect big(0, 0, 2560, 1440);
    // Smaller than the default both ways: centring would give -320 and -28, but the expected
    // origin is 0, 0, with the size left unshrunk.
    const QRect small(0, 0, 1280, 1024);
    // Spans x from -1920 to -1. The frame saved at -1500, 1200 wide, ends at -301, so it overlaps
    // this screen and not the big one.
    const QRect left(-1920, 0, 1920, 1080);
    struct place_case_t {
        const char* name;
        std::optional<QRect> saved;
        QList<QRect> screens;
        QRect expected;
    };
    // Overlap is enough. The frame at 2000, 1000 shows just 560 by 440 of itself on the big
    // screen, yet it is kept without being moved.
    const std::vector<place_case_t> cases = {
        {"first launch", std::nullopt, {big}, QRect(320, 180, 1920, 1080)},
        {"saved on the screen", QRect(100, 50, 1200, 800), {big}, QRect(100, 50, 1200, 800)},
        {"saved partly off the screen", QRect(2000, 1000, 1200, 800), {big}, QRect(2000, 1000, 1200, 800)},
        {"saved on a second screen", QRect(-1500, 100, 1200, 800), {big, left}, QRect(-1500, 100, 1200, 800)},
        {"saved on a screen that is gone", QRect(-1500, 100, 1200, 800), {big}, QRect(320, 180, 1920, 1080)},
        {"a screen smaller than the default", std::nullopt, {small}, QRect(0, 0, 1920, 1080)},
        {"no screen", std::nullopt, {}, QRect(0, 0, 1920, 1080)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(rules.place(c.saved, c.screens), c.expected) << c.name;
}

} // namespace
