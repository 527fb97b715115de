// Hot keys on a real X server: keys typed by xdotool while a window of ours is active run the
// registry's actions once per press; with another client's window focused they reach that
// window and run nothing; a combination another client holds is refused until it lets go.

#include "platform/carbon/x11_hot_key_backend.hpp"

#include "desktop/Application/KeyboardShortcuts/CarbonKeyboardShortcuts.hpp"
#include "desktop/Application/KeyboardShortcuts/Registry.hpp"
#include "platform/foundation/notification_center.hpp"
#include "platform/foundation/settings_store.hpp"
#include "support/scratch_dir.hpp"

#include <QGuiApplication>
#include <QProcess>
#include <QTest>
#include <QWindow>

#include <xkbcommon/xkbcommon-keysyms.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using namespace KeyboardShortcuts;
using platform::hot_key_t;

const Shortcut commandT(Key::t, {ModifierFlags::command});
const hot_key_t ctrlT{XKB_KEY_t, hot_key_t::control};

void xdotool(const QStringList& arguments) {
    ASSERT_EQ(QProcess::execute("xdotool", arguments), 0);
}

// The other X client, driven line by line.
struct x_client_t {
    QProcess process;
    std::vector<std::string> presses;

    x_client_t() {
        process.start("/usr/bin/python3",
                      {QString::fromUtf8(korvane_source_dir) + "/tests/platform/carbon/x_client.py"});
        EXPECT_EQ(line(), "ready");
    }
    ~x_client_t() {
        process.closeWriteChannel();
        process.waitForFinished(3000);
    }
    std::string line() {
        while (!process.canReadLine())
            if (!process.waitForReadyRead(5000))
                return "(nothing)";
        return process.readLine().trimmed().toStdString();
    }
    void command(const std::string& text) {
        process.write((text + "\n").c_str());
        for (std::string answer = line(); answer != "ok"; answer = line()) {
            if (answer == "(nothing)") {
                ADD_FAILURE() << "no answer to " << text;
                return;
            }
            presses.push_back(answer);
        }
    }
    // Presses reported since the last command, after a moment for them to arrive.
    std::vector<std::string> reported() {
        command("sync");
        return std::exchange(presses, {});
    }
};

struct x11_rig_t {
    korvane::test::scratch_dir_t dir;
    std::shared_ptr<platform::settings_store_t> settings = std::make_shared<platform::settings_store_t>(
        QString::fromStdString((dir / "settings.conf").string()));
    platform::notification_center_t center;
    QWindow window;
    std::shared_ptr<platform::x11_hot_key_backend_t> backend = platform::x11_hot_key_backend_t::create();
    std::unique_ptr<CarbonKeyboardShortcuts> hotKeys;
    std::unique_ptr<Registry> registry;
    std::vector<std::string> ran;

    x11_rig_t() {
        window.resize(120, 90);
        activate();
        if (!backend)
            return;
        hotKeys = std::make_unique<CarbonKeyboardShortcuts>(CarbonKeyboardShortcuts::config_t{backend, {}});
        registry = std::make_unique<Registry>(Registry::config_t{hotKeys.get(), settings, &center});
    }
    void activate() {
        window.show();
        window.requestActivate();
        // Without a window manager the toolkit sets the focus with its last event's time, which
        // the server ignores once another client took the focus later: set it as a user would.
        xdotool({"windowfocus", QString::number(window.winId())});
        EXPECT_TRUE(QTest::qWaitFor([this] { return QGuiApplication::focusWindow() == &window; }, 5000));
    }
    Registry::action_t record(const std::string& label) {
        return [this, label] { ran.push_back(label); };
    }
    // What ran after the events of a little while were handled.
    std::vector<std::string> runs() {
        QTest::qWait(150);
        return std::exchange(ran, {});
    }
};

using strings = std::vector<std::string>;

TEST(X11HotKeys, ATypedCombinationRunsItsActionsOncePerPress) {
    x11_rig_t rig;
    ASSERT_TRUE(rig.backend);
    rig.registry->onKeyUp(commandT, rig.record("a"));
    rig.registry->onKeyUp(commandT, rig.record("b"));
    ASSERT_TRUE(rig.backend->held(ctrlT));
    xdotool({"key", "ctrl+t"});
    EXPECT_EQ(rig.runs(), (strings{"a", "b"}));

    // Held past the repeat delay: still one release.
    xdotool({"keydown", "ctrl+t", "sleep", "0.8", "keyup", "t", "keyup", "ctrl"});
    EXPECT_EQ(rig.runs(), (strings{"a", "b"}));

    // With Caps Lock and NumLock on.
    xdotool({"key", "Caps_Lock", "Num_Lock", "ctrl+t", "Caps_Lock", "Num_Lock"});
    EXPECT_EQ(rig.runs(), (strings{"a", "b"}));

    xdotool({"key", "ctrl+shift+t", "t"});
    EXPECT_TRUE(rig.runs().empty());
}

TEST(X11HotKeys, KeysReachAnotherProgramsFocusedWindowAndRunNothing) {
    x11_rig_t rig;
    ASSERT_TRUE(rig.backend);
    rig.registry->onKeyUp(commandT, rig.record("ran"));
    x_client_t client;
    client.command("focus");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !rig.backend->active(); }, 5000));
    EXPECT_FALSE(rig.backend->held(ctrlT));
    xdotool({"key", "ctrl+t"});
    EXPECT_TRUE(rig.runs().empty());
    EXPECT_EQ(client.reported(), (strings{"press 65507 0", "press 116 4"}));

    rig.activate();
    EXPECT_TRUE(rig.backend->held(ctrlT));
    xdotool({"key", "ctrl+t"});
    EXPECT_EQ(rig.runs(), (strings{"ran"}));
}

TEST(X11HotKeys, ACombinationAnotherClientHoldsIsRefusedUntilItLetsGo) {
    x11_rig_t rig;
    ASSERT_TRUE(rig.backend);
    x_client_t client;
    client.command("grab " + std::to_string(XKB_KEY_t) + " 4");
    const auto first = rig.registry->onKeyUp(commandT, rig.record("first"));
    EXPECT_FALSE(rig.registry->isRegistered(commandT));
    EXPECT_FALSE(rig.backend->held(ctrlT));
    xdotool({"key", "ctrl+t"});
    EXPECT_TRUE(rig.runs().empty());

    // Let go, the combination is taken at the application's next activation.
    client.command("ungrab");
    client.command("focus");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !rig.backend->active(); }, 5000));
    rig.activate();
    EXPECT_TRUE(rig.registry->isRegistered(commandT));
    EXPECT_TRUE(rig.backend->held(ctrlT));
    xdotool({"key", "ctrl+t"});
    EXPECT_EQ(rig.runs(), (strings{"first"}));

    // Held elsewhere again and let go: the next attach takes it too.
    rig.registry->release(first);
    client.command("grab " + std::to_string(XKB_KEY_t) + " 4");
    rig.registry->onKeyUp(commandT, rig.record("second"));
    EXPECT_FALSE(rig.registry->isRegistered(commandT));
    client.command("ungrab");
    rig.registry->onKeyUp(commandT, rig.record("third"));
    EXPECT_TRUE(rig.registry->isRegistered(commandT));
    xdotool({"key", "ctrl+t"});
    EXPECT_EQ(rig.runs(), (strings{"second", "third"}));
}

TEST(X11HotKeys, AHotKeyFollowsItsKeySymbolToAnotherKeyCode) {
    x11_rig_t rig;
    ASSERT_TRUE(rig.backend);
    rig.registry->onKeyUp(commandT, rig.record("ran"));
    x_client_t client;
    // A key code the keymap leaves empty; xdotool types T on it once the keymap says so.
    client.command("move " + std::to_string(XKB_KEY_t) + " 250");
    // The mapping change reaches this client through its event loop.
    QTest::qWait(200);
    xdotool({"key", "ctrl+t"});
    EXPECT_EQ(rig.runs(), (strings{"ran"}));
    client.command("restore");
    QTest::qWait(200);
    xdotool({"key", "ctrl+t"});
    EXPECT_EQ(rig.runs(), (strings{"ran"}));
}

TEST(X11HotKeys, ReleasingTheLastActionGivesTheGrabBack) {
    x11_rig_t rig;
    ASSERT_TRUE(rig.backend);
    const auto token = rig.registry->onKeyUp(commandT, rig.record("ran"));
    rig.registry->release(token);
    EXPECT_FALSE(rig.backend->held(ctrlT));
    // Another client can now take it.
    x_client_t client;
    client.command("grab " + std::to_string(XKB_KEY_t) + " 4");
    xdotool({"key", "ctrl+t"});
    EXPECT_TRUE(rig.runs().empty());
}

} // namespace
