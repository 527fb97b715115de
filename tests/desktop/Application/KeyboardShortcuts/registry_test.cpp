// The registry over a fake backend and a settings file of its own: actions by value with their
// tokens, named shortcuts in the settings, the change notification, pausing and retried grabs;
// the application's layer without hot keys.

#include "desktop/Application/KeyboardShortcuts/Registry.hpp"

#include "desktop/Application/KeyboardShortcuts/ApplicationShortcuts.hpp"
#include "desktop/Application/KeyboardShortcuts/MenuItemBinding.hpp"
#include "desktop/Application/MenuItemModel.hpp"

#include "fake_hot_key_backend.hpp"
#include "platform/foundation/notification_center.hpp"
#include "platform/foundation/settings_store.hpp"
#include "support/scratch_dir.hpp"

#include <QCoreApplication>

#include <xkbcommon/xkbcommon-keysyms.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using namespace KeyboardShortcuts;
using korvane::test::fake_hot_key_backend_t;
using korvane::test::scratch_dir_t;
using kind_t = platform::hot_key_backend_t::kind_t;
using platform::hot_key_t;

// Each pair is one combination seen from both ends: the tests give `commandT` and `optionUp` to
// the registry and play `ctrlT` and `altUp` on the backend. Command becomes Control there and
// Option becomes mod1.
const Shortcut commandT(Key::t, {ModifierFlags::command});
const Shortcut optionUp(Key::upArrow, {ModifierFlags::option});
const hot_key_t ctrlT{XKB_KEY_t, hot_key_t::control};
const hot_key_t altUp{XKB_KEY_Up, hot_key_t::mod1};

// The path is kept in `file` so that a test can open a second store over the same settings. The
// hot keys get no function for system shortcuts, as nothing here asks for them.
struct registry_rig_t {
    scratch_dir_t dir;
    QString file = QString::fromStdString((dir / "settings.conf").string());
    std::shared_ptr<platform::settings_store_t> settings = std::make_shared<platform::settings_store_t>(file);
    platform::notification_center_t center;
    std::shared_ptr<fake_hot_key_backend_t> backend = std::make_shared<fake_hot_key_backend_t>();
    CarbonKeyboardShortcuts hotKeys{{backend, {}}};
    Registry registry{{&hotKeys, settings, &center}};
    QObject observer;
    std::vector<QString> changed;
    std::vector<std::string> ran;

    registry_rig_t() {
        // Notes the name carried by each change notification, in order of delivery.
        center.add_observer(Registry::shortcutByNameDidChange, nullptr, &observer,
                            [this](const platform::notification_t& n) {
                                changed.push_back(n.user_info.value("name").toString());
                            });
    }
    // The label is captured by value because the action outlives this call.
    Registry::action_t record(const std::string& label) {
        return [this, label] { ran.push_back(label); };
    }
    // Runs the event loop first, since notifications wait there, then hands over the names and
    // leaves the vector empty. A call therefore reports what came since the one before it, and an
    // empty result proves that nothing was posted in between.
    std::vector<QString> posted() {
        QCoreApplication::processEvents();
        return std::exchange(changed, {});
    }
    // Empties the record like `posted()`, but needs no event loop: actions run inside the
    // backend's `send` or `type`.
    std::vector<std::string> runs() { return std::exchange(ran, {}); }
};

using strings = std::vector<std::string>;

TEST(RegistryByValue, TokensCountActionsPerCombination) {
    registry_rig_t rig;
    const auto first = rig.registry.onKeyUp(commandT, rig.record("first"));
    const auto second = rig.registry.onKeyUp(commandT, rig.record("second"));
    // Two actions on one combination share one grab.
    EXPECT_EQ(rig.backend->holders(ctrlT), 1u);
    rig.backend->send(ctrlT, kind_t::pressed);
    // The press alone runs nothing, as both actions were added for key up. The release then runs
    // them in the order they were added.
    EXPECT_TRUE(rig.runs().empty());
    rig.backend->send(ctrlT, kind_t::released);
    EXPECT_EQ(rig.runs(), (strings{"first", "second"}));

    rig.registry.release(first);
    // Releasing a token twice must do nothing. Were it counted again, the combination would drop
    // to zero and lose its grab while "second" still needs it.
    rig.registry.release(first);
    EXPECT_EQ(rig.backend->holders(ctrlT), 1u);
    rig.backend->type(ctrlT);
    EXPECT_EQ(rig.runs(), (strings{"second"}));

    rig.registry.release(second);
    EXPECT_EQ(rig.backend->holders(ctrlT), 0u);
    EXPECT_FALSE(rig.registry.isRegistered(commandT));

    // After the last release gave the grab back, a new action has to take it afresh.
    rig.registry.onKeyUp(commandT, rig.record("third"));
    EXPECT_EQ(rig.backend->holders(ctrlT), 1u);
    rig.backend->type(ctrlT);
    EXPECT_EQ(rig.runs(), (strings{"third"}));
}

TEST(RegistryByValue, AnActionMayReleaseItselfWhileRunning) {
    registry_rig_t rig;
    // Declared ahead of the call because the action captures it by reference. By the time the
    // action runs, `token` holds the value that `onKeyUp` returned.
    Registry::token_t token = 0;
    token = rig.registry.onKeyUp(commandT, [&] {
        rig.ran.push_back("once");
        rig.registry.release(token);
    });
    rig.registry.onKeyUp(commandT, rig.record("stays"));
    rig.backend->type(ctrlT);
    rig.backend->type(ctrlT);
    // The first stroke runs "once" and "stays", the second "stays" alone. Releasing an action from
    // within itself must neither upset the pass over the actions nor skip the one after it.
    EXPECT_EQ(rig.runs(), (strings{"once", "stays", "stays"}));
}

TEST(RegistryPause, NothingRunsWhilePaused) {
    registry_rig_t rig;
    // The default ties the name to the same combination as the action by value, so one stroke
    // reaches both kinds and the pause is tested on both.
    const Name name = rig.registry.name("preset_up", optionUp);
    rig.registry.onKeyDown(name, rig.record("name down"));
    rig.registry.onKeyUp(name, rig.record("name up"));
    rig.registry.onKeyUp(optionUp, rig.record("value up"));
    rig.registry.setPaused(true);
    rig.backend->type(altUp);
    EXPECT_TRUE(rig.runs().empty());
    rig.registry.setPaused(false);
    rig.backend->type(altUp);
    // The press gives "name down". On release, actions by value run ahead of those by name,
    // although the name's action was added first.
    EXPECT_EQ(rig.runs(), (strings{"name down", "value up", "name up"}));
}

TEST(RegistryRefusedGrab, IsRetriedAtTheNextAttachAndActivation) {
    registry_rig_t rig;
    // The fake refuses the combinations in this list, as if another program held them.
    rig.backend->held_elsewhere.push_back(ctrlT);
    rig.registry.onKeyUp(commandT, rig.record("a"));
    EXPECT_FALSE(rig.registry.isRegistered(commandT));
    rig.registry.onKeyUp(commandT, rig.record("b"));
    // One attempt for each `onKeyUp`: adding "b" tries again for the combination that "a" failed
    // to get.
    EXPECT_EQ(rig.backend->attempts.size(), 2u);
    EXPECT_FALSE(rig.registry.isRegistered(commandT));

    rig.backend->held_elsewhere.clear();
    rig.backend->activate();
    EXPECT_TRUE(rig.registry.isRegistered(commandT));
    rig.backend->activate();
    // The first activation made the third attempt and succeeded. The second adds none, since a
    // combination already held is not asked for again.
    EXPECT_EQ(rig.backend->attempts.size(), 3u);
    rig.backend->type(ctrlT);
    // Both actions were kept through the refusals and run once the grab succeeds.
    EXPECT_EQ(rig.runs(), (strings{"a", "b"}));
}

TEST(RegistryByName, ADefaultIsStoredOnlyWhenNothingIsStored) {
    registry_rig_t rig;
    const Name name = rig.registry.name("tag", commandT);
    EXPECT_EQ(rig.settings->value("KeyboardShortcuts_tag").toString(), QString::fromUtf8(commandT.toJson()));
    // Storing a default also takes its hot key, before any action is attached.
    EXPECT_TRUE(rig.registry.isRegistered(commandT));
    EXPECT_EQ(rig.posted(), (std::vector<QString>{"tag"}));

    // Something is stored by now, so this other default is ignored and nothing is posted.
    rig.registry.name("tag", optionUp);
    EXPECT_EQ(rig.registry.getShortcut(name), commandT);
    EXPECT_TRUE(rig.posted().empty());

    rig.registry.setShortcut(std::nullopt, name);
    EXPECT_EQ(rig.settings->value("KeyboardShortcuts_tag"), QVariant(false));
    EXPECT_FALSE(rig.registry.isRegistered(commandT));
    EXPECT_EQ(rig.posted(), (std::vector<QString>{"tag"}));

    // Clearing a name that is already cleared changes nothing and so stays silent.
    rig.registry.setShortcut(std::nullopt, name);
    EXPECT_TRUE(rig.posted().empty());
    rig.registry.reset({name});
    EXPECT_EQ(rig.registry.getShortcut(name), commandT);
    EXPECT_EQ(rig.posted(), (std::vector<QString>{"tag"}));
    // Unlike a repeated clear, a reset to the value already in place notifies again. The grab must
    // not be counted twice for it, which the check of `holders` below confirms.
    rig.registry.reset({name});
    EXPECT_EQ(rig.posted(), (std::vector<QString>{"tag"}));
    EXPECT_EQ(rig.backend->holders(ctrlT), 1u);
}

TEST(RegistryByName, AStoredRemovalSurvivesARestart) {
    registry_rig_t rig;
    rig.registry.setShortcut(optionUp, rig.registry.name("preset"));
    rig.registry.setShortcut(std::nullopt, rig.registry.name("tag", commandT));
    // Writes the settings to disk, where the second store reads them.
    rig.settings->sync();

    // A second run over the same file, which keeps no types.
    platform::notification_center_t center;
    auto settings = std::make_shared<platform::settings_store_t>(rig.file);
    auto backend = std::make_shared<fake_hot_key_backend_t>();
    CarbonKeyboardShortcuts hotKeys{{backend, {}}};
    Registry registry{{&hotKeys, settings, &center}};
    // The stored removal outranks the default: Command-T must not come back at the next start.
    // "preset" likewise keeps its stored Option-Up, and "never" has neither a stored value nor a
    // default.
    EXPECT_EQ(registry.getShortcut(registry.name("tag", commandT)), std::nullopt);
    EXPECT_EQ(registry.getShortcut(registry.name("preset", commandT)), optionUp);
    EXPECT_EQ(registry.getShortcut(registry.name("never")), std::nullopt);
    // Looking up a name whose shortcut is already stored takes no grab: "preset" has Option-Up,
    // yet nothing is held.
    EXPECT_TRUE(backend->grabbed.empty());
}

TEST(RegistryByName, UnreadableStoredValuesReadAsNoneAndStay) {
    registry_rig_t rig;
    // JSON with one of its two numbers missing, text that is no JSON, and a bare number. Each
    // counts as something stored, so the default neither replaces it nor is returned in its place.
    for (const QVariant& value : {QVariant("{\"carbonKeyCode\":17}"), QVariant("not json"), QVariant(17)}) {
        rig.settings->set_value("KeyboardShortcuts_odd", value);
        const Name name = rig.registry.name("odd", commandT);
        EXPECT_EQ(rig.registry.getShortcut(name), std::nullopt);
        EXPECT_EQ(rig.settings->value("KeyboardShortcuts_odd"), value);
    }
    EXPECT_TRUE(rig.backend->grabbed.empty());
}

TEST(RegistryByName, AStoredCodeOrMaskBeyond32BitsTakesNoKey) {
    registry_rig_t rig;
    // Cut to 32 bits, each would be Command-T.
    const char* stored[] = {R"({"carbonKeyCode":4294967313,"carbonModifiers":256})",
                            R"({"carbonKeyCode":17,"carbonModifiers":4294967552})"};
    for (const char* json : stored) {
        SCOPED_TRACE(json);
        rig.settings->set_value("KeyboardShortcuts_wide", QString::fromLatin1(json));
        const Name name = rig.registry.name("wide");
        rig.registry.onKeyUp(name, rig.record("wide"));
        // Activation retries grabs that are missing, so the refusal has to hold there as well as
        // when the action is added.
        rig.backend->activate();
        EXPECT_TRUE(rig.backend->grabbed.empty());
        // The value decodes, or the dereference would have nothing to read; it is turned away
        // where the key would be grabbed.
        EXPECT_FALSE(rig.registry.isRegistered(*rig.registry.getShortcut(name)));
        rig.backend->type(ctrlT);
        EXPECT_TRUE(rig.runs().empty());
        // Drops this round's action, as the next round uses the same name and registry.
        rig.registry.removeAllHandlers();
    }
}

TEST(RegistryByName, ActionsFollowTheStoredShortcut) {
    registry_rig_t rig;
    const Name name = rig.registry.name("tag", commandT);
    const Name other = rig.registry.name("other");
    rig.registry.onKeyUp(name, rig.record("tag up"));
    rig.registry.onKeyDown(name, rig.record("tag down"));
    // "other" has no shortcut, so its action must not appear in any of the runs below.
    rig.registry.onKeyUp(other, rig.record("other up"));
    rig.backend->type(ctrlT);
    EXPECT_EQ(rig.runs(), (strings{"tag down", "tag up"}));

    rig.registry.setShortcut(optionUp, name);
    // The grab moves with the stored value: the old combination is given back and the new one is
    // taken, while the actions stay attached to the name.
    EXPECT_EQ(rig.backend->holders(ctrlT), 0u);
    EXPECT_EQ(rig.backend->holders(altUp), 1u);
    rig.backend->type(ctrlT);
    EXPECT_TRUE(rig.runs().empty());
    rig.backend->type(altUp);
    EXPECT_EQ(rig.runs(), (strings{"tag down", "tag up"}));

    rig.registry.disable(name);
    EXPECT_EQ(rig.backend->holders(altUp), 0u);
    // Disabling gives back the grab but leaves the stored shortcut, which is what `enable` later
    // takes up again.
    EXPECT_EQ(rig.registry.getShortcut(name), optionUp);
    // The application's next activation does not take it back.
    rig.backend->activate();
    EXPECT_EQ(rig.backend->holders(altUp), 0u);
    rig.backend->type(altUp);
    EXPECT_TRUE(rig.runs().empty());
    rig.registry.enable(name);
    rig.backend->type(altUp);
    EXPECT_EQ(rig.runs(), (strings{"tag down", "tag up"}));
}

TEST(RegistryByName, ANameLeavesAGrabThatActionsByValueStillNeed) {
    registry_rig_t rig;
    const Name name = rig.registry.name("tag", commandT);
    rig.registry.onKeyUp(commandT, rig.record("value"));
    // The name moves to Option-Up, but Command-T must stay grabbed for the action by value.
    rig.registry.setShortcut(optionUp, name);
    rig.backend->type(ctrlT);
    EXPECT_EQ(rig.runs(), (strings{"value"}));
    // Naming "other" stores Command-T as its default, and disabling it again must not take the
    // grab from the action by value.
    rig.registry.disable(rig.registry.name("other", commandT));
    rig.backend->type(ctrlT);
    EXPECT_EQ(rig.runs(), (strings{"value"}));

    // Disabled, a name's actions stay quiet while the combination's grab stays for the others.
    rig.registry.setShortcut(commandT, name);
    rig.registry.onKeyUp(name, rig.record("name"));
    rig.backend->type(ctrlT);
    EXPECT_EQ(rig.runs(), (strings{"value", "name"}));
    rig.registry.disable(name);
    rig.backend->type(ctrlT);
    // The grab alone cannot silence the name here, because the action by value keeps it. The
    // disabled state has to be looked at when the actions run.
    EXPECT_EQ(rig.runs(), (strings{"value"}));
}

TEST(RegistryRemoveAll, DropsEveryHotKeyAndActionButNotTheStoredValues) {
    registry_rig_t rig;
    const Name name = rig.registry.name("tag", commandT);
    rig.registry.onKeyUp(name, rig.record("name"));
    rig.registry.onKeyUp(optionUp, rig.record("value"));
    rig.registry.removeAllHandlers();
    EXPECT_TRUE(rig.backend->grabbed.empty());
    rig.backend->type(ctrlT);
    rig.backend->type(altUp);
    EXPECT_TRUE(rig.runs().empty());
    // Only hot keys and actions go; the user's stored choice remains.
    EXPECT_EQ(rig.registry.getShortcut(name), commandT);

    rig.registry.onKeyUp(optionUp, rig.record("again"));
    rig.backend->type(altUp);
    // A new action takes the grab again, and the dropped "value" does not return with it.
    EXPECT_EQ(rig.runs(), (strings{"again"}));
}

// Without hot keys (an application without windows has none) the application's layer still
// keeps its names, their notification and a menu item bound to one.
TEST(ApplicationShortcuts, WithoutHotKeysNamedShortcutsStillWork) {
    registry_rig_t rig;
    // Shares the rig's settings and notification centre, so `rig.posted()` sees what this layer
    // posts. The null last field leaves it without hot keys.
    auto shortcuts = std::make_unique<ApplicationShortcuts>(
        ApplicationShortcuts::config_t{rig.settings, &rig.center, nullptr});
    ASSERT_FALSE(shortcuts->hasHotKeys());
    Registry& registry = shortcuts->registry();
    // Starts with a shortcut of its own, which shows that the binding replaces it with the name's
    // F5.
    MenuItemModel item({.name = "item", .title = "Item", .shortcut = "Ctrl+P", .action = "togglePlay"});
    const Name name = registry.name("play", Shortcut(Key::f5, {}));
    setShortcut(item, std::optional<Name>(name), registry);
    EXPECT_EQ(item.shortcut(), "F5");
    EXPECT_EQ(rig.posted(), (std::vector<QString>{"play"}));

    // Without hot keys an action is still accepted, but nothing is registered or counted for it.
    registry.onKeyUp(commandT, rig.record("value"));
    EXPECT_FALSE(registry.isRegistered(commandT));
    EXPECT_EQ(shortcuts->hotKeys().count(), 0u);

    registry.setShortcut(optionUp, name);
    // The bound item follows the change through its notification, so the event loop has to run
    // before its text is read.
    QCoreApplication::processEvents();
    EXPECT_EQ(item.shortcut(), "Alt+Up");
    EXPECT_EQ(rig.settings->value(Registry::settingsKey(name)).toString().toStdString(),
              optionUp.toJson().toStdString());
}

} // namespace
