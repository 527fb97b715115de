// The hot-key layer over a fake backend: ids spent by attempts, the grab each shortcut takes,
// presses and releases reaching their callbacks, unregistering and the system's hot keys.

#include "desktop/Application/KeyboardShortcuts/CarbonKeyboardShortcuts.hpp"

#include "fake_hot_key_backend.hpp"

#include <xkbcommon/xkbcommon-keysyms.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using namespace KeyboardShortcuts;
using korvane::test::fake_hot_key_backend_t;
using kind_t = platform::hot_key_backend_t::kind_t;
using platform::hot_key_t;

// The members are built in order, so the backend exists before hotKeys takes it. The lambdas
// capture this, so a rig must stay where it was made.
struct hot_keys_rig_t {
    std::shared_ptr<fake_hot_key_backend_t> backend = std::make_shared<fake_hot_key_backend_t>();
    std::vector<Shortcut> system_list;
    // The list is read through the lambda when it is asked for, so a test can replace system_list
    // after construction.
    CarbonKeyboardShortcuts hotKeys{{backend, [this] { return system_list; }}};
    std::vector<std::string> calls;

    // Gives back whether the registration succeeded. The callbacks log the key code of the
    // shortcut they are handed, as in "t down 17", which shows that the right one arrived.
    bool add(const Shortcut& shortcut, const std::string& label) {
        return hotKeys.registerShortcut(
            shortcut,
            [this, label](const Shortcut& s) {
                calls.push_back(label + " down " + std::to_string(s.carbonKeyCode));
            },
            [this, label](const Shortcut& s) {
                calls.push_back(label + " up " + std::to_string(s.carbonKeyCode));
            });
    }
};

const Shortcut cmdT(Key::t, {ModifierFlags::command});
// Command is grabbed as X Control, so cmdT and a shortcut with Control both end up here.
const hot_key_t grabCtrlT{XKB_KEY_t, hot_key_t::control};

TEST(HotKeyGrabs, EachShortcutTakesItsKeySymbolAndXModifiers) {
    struct case_t {
        Shortcut shortcut;
        std::optional<hot_key_t> grab;
    };
    // An empty grab means the shortcut can't be grabbed. The large values guard against narrowing:
    // 4294967296 is 2^32, so cut to 32 bits the key code would pass for T, and 4294967552 would
    // leave 256, a plausible modifier mask. fromJson accepts such numbers, so grabOf has to refuse
    // them.
    const std::vector<case_t> cases{
        {cmdT, grabCtrlT},
        {Shortcut(Key::t, {ModifierFlags::control}), grabCtrlT},
        {Shortcut(Key::upArrow, {ModifierFlags::option}), hot_key_t{XKB_KEY_Up, hot_key_t::mod1}},
        {Shortcut(Key::f5, {ModifierFlags::shift | ModifierFlags::command}),
         hot_key_t{XKB_KEY_F5, hot_key_t::shift | hot_key_t::control}},
        {Shortcut(Key::keypad0, {}), hot_key_t{XKB_KEY_KP_0, 0}},
        {Shortcut(200, 0), std::nullopt},
        {Shortcut(-1, 0), std::nullopt},
        {Shortcut(4294967296 + Key::t.rawValue, 0), std::nullopt},
        {*Shortcut::fromJson(R"({"carbonKeyCode":17,"carbonModifiers":4294967552})"), std::nullopt},
        {*Shortcut::fromJson(R"({"carbonKeyCode":17,"carbonModifiers":-256})"), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shortcut.carbonKeyCode);
        EXPECT_EQ(CarbonKeyboardShortcuts::grabOf(c.shortcut), c.grab);
    }
}

TEST(HotKeyIds, CountFromOneAndAreSpentByRefusedAttempts) {
    hot_keys_rig_t rig;
    rig.backend->held_elsewhere.push_back(grabCtrlT);
    EXPECT_FALSE(rig.add(cmdT, "t"));
    // The refused attempt used up id 1, though nothing was registered.
    EXPECT_EQ(rig.hotKeys.hotKeyId(), 1);
    EXPECT_EQ(rig.hotKeys.count(), 0u);
    // Key code 200 has no grab, so id 2 is spent without reaching the backend. That is why the
    // attempts below read 1 and 3.
    EXPECT_FALSE(rig.add(Shortcut(200, 0), "none"));
    EXPECT_TRUE(rig.add(Shortcut(Key::f5, {}), "f5"));
    EXPECT_EQ(rig.backend->attempts, (std::vector<std::uint32_t>{1, 3}));
    // Dropping the registrations does not restart the count: the next attempt gets 4, so a late
    // event for an old id can't reach a new shortcut.
    rig.hotKeys.unregisterAll();
    EXPECT_TRUE(rig.backend->grabbed.empty());
    rig.backend->held_elsewhere.clear();
    EXPECT_TRUE(rig.add(cmdT, "t"));
    EXPECT_EQ(rig.backend->attempts.back(), 4u);
}

TEST(HotKeyEvents, PressAndReleaseCallTheirOwnCallbackWithTheShortcut) {
    hot_keys_rig_t rig;
    ASSERT_TRUE(rig.add(cmdT, "t"));
    ASSERT_TRUE(rig.add(Shortcut(Key::f5, {}), "f5"));
    rig.backend->send(grabCtrlT, kind_t::pressed);
    EXPECT_EQ(rig.calls, (std::vector<std::string>{"t down 17"}));
    rig.backend->send(grabCtrlT, kind_t::released);
    EXPECT_EQ(rig.calls, (std::vector<std::string>{"t down 17", "t up 17"}));
    // An id that was not given out is reported as unhandled.
    EXPECT_FALSE(rig.hotKeys.handleEvent(99, kind_t::pressed));
}

TEST(HotKeyEvents, UnregisterRemovesEveryRecordOfTheValueAndItsEvents) {
    hot_keys_rig_t rig;
    ASSERT_TRUE(rig.add(cmdT, "a"));
    ASSERT_TRUE(rig.add(cmdT, "b"));
    ASSERT_TRUE(rig.add(Shortcut(Key::f5, {}), "f5"));
    // Both records share this value and hold ids 1 and 2, and one call removes them. F6 was not
    // registered, so the next call changes nothing.
    rig.hotKeys.unregister(cmdT);
    rig.hotKeys.unregister(Shortcut(Key::f6, {}));
    EXPECT_EQ(rig.hotKeys.count(), 1u);
    EXPECT_EQ(rig.backend->holders(grabCtrlT), 0u);
    // The fake no longer holds these grabs and send would find no ids, so the events are handed
    // over directly.
    EXPECT_FALSE(rig.hotKeys.handleEvent(1, kind_t::pressed));
    EXPECT_FALSE(rig.hotKeys.handleEvent(2, kind_t::released));
    EXPECT_TRUE(rig.calls.empty());
}

TEST(SystemHotKeys, F12AloneIsNeverOneOfThem) {
    hot_keys_rig_t rig;
    EXPECT_FALSE(rig.hotKeys.isSystemHotKey(cmdT));
    rig.system_list = {Shortcut(Key::f12, {}), Shortcut(Key::f12, {ModifierFlags::command}),
                       Shortcut(Key::tab, {ModifierFlags::command | ModifierFlags::capsLock})};
    // Plain F12 is in the list and still answers false, while F12 with Command is matched as
    // usual.
    EXPECT_FALSE(rig.hotKeys.isSystemHotKey(Shortcut(Key::f12, {})));
    EXPECT_TRUE(rig.hotKeys.isSystemHotKey(Shortcut(Key::f12, {ModifierFlags::command})));
    // The listed entry also carries Caps Lock, which is left out of the comparison.
    EXPECT_TRUE(rig.hotKeys.isSystemHotKey(Shortcut(Key::tab, {ModifierFlags::command})));
    EXPECT_FALSE(rig.hotKeys.isSystemHotKey(Shortcut(Key::tab, {ModifierFlags::option})));
}

} // namespace
