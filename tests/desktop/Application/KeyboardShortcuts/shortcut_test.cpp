// Shortcut values: normalisation, the stored JSON form, the modifier table, the text forms on a
// US layout and the search of a menu tree.

#include "desktop/Application/KeyboardShortcuts/KeySymbols.hpp"
#include "desktop/Application/KeyboardShortcuts/Shortcut.hpp"
#include "desktop/Application/MainMenuModel.hpp"
#include "desktop/Application/MenuItemModel.hpp"
#include "desktop/Application/MenuModel.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace KeyboardShortcuts;

constexpr std::uint64_t command = ModifierFlags::command;
constexpr std::uint64_t shift = ModifierFlags::shift;
constexpr std::uint64_t option = ModifierFlags::option;
constexpr std::uint64_t control = ModifierFlags::control;

// Turns a QString into UTF-8 so that it compares with the literals below and failures print
// readably.
std::string text(const QString& string) {
    return string.toStdString();
}

TEST(ShortcutValue, BuildingKeepsOnlyTheFourModifierBits) {
    // 0x0500 is Command, 0x0100, together with caps lock, 0x0400. The constructor drops the
    // latter, so the value equals a plain Command-A.
    const Shortcut built(0, 0x0500);
    EXPECT_EQ(built.carbonModifiers, 0x0100);
    EXPECT_EQ(built, Shortcut(Key::a, {command}));
    EXPECT_EQ(Shortcut(Key::t, {0xFFFFFFFF}).carbonModifiers, 0x1B00);
    // -1 has every bit set. What remains is 0x1000 + 0x0800 + 0x0200 + 0x0100 = 0x1B00: control,
    // option, shift and command.
    EXPECT_EQ(Shortcut(12, -1).carbonModifiers, 0x1B00);
    EXPECT_NE(Shortcut(Key::a, {command}), Shortcut(Key::a, {control}));
    EXPECT_NE(std::hash<Shortcut>{}(Shortcut(Key::a, {command})),
              std::hash<Shortcut>{}(Shortcut(Key::s, {0})));
}

TEST(ShortcutValue, DecodingNeedsBothIntegersAndKeepsTheStoredBits) {
    struct case_t {
        const char* json;
        // The code and the modifiers exactly as stored, or `nullopt` where decoding must fail.
        std::optional<std::pair<std::int64_t, std::int64_t>> expected;
    };
    // The order of the members and unknown ones do not matter. Both numbers must be there as JSON
    // integers: a string, null or even 256.0 is refused, and so is 18446744073709551615, which
    // does not fit a signed 64-bit integer. Range is not judged here: -3 and 4294967296 pass
    // unchanged.
    const std::vector<case_t> cases{
        {R"({"carbonKeyCode":0,"carbonModifiers":256})", {{0, 256}}},
        {R"({"carbonModifiers":1280,"carbonKeyCode":0})", {{0, 0x0500}}},
        {R"({"carbonKeyCode":96,"carbonModifiers":0,"other":true})", {{96, 0}}},
        {R"({"carbonKeyCode":-3,"carbonModifiers":4294967296})", {{-3, 4294967296}}},
        {R"({"carbonKeyCode":0})", std::nullopt},
        {R"({"carbonModifiers":256})", std::nullopt},
        {R"({"carbonKeyCode":"0","carbonModifiers":256})", std::nullopt},
        {R"({"carbonKeyCode":0,"carbonModifiers":256.0})", std::nullopt},
        {R"({"carbonKeyCode":0,"carbonModifiers":null})", std::nullopt},
        {R"({"carbonKeyCode":18446744073709551615,"carbonModifiers":0})", std::nullopt},
        {R"([0,256])", std::nullopt},
        {R"({"carbonKeyCode":0,"carbonModifiers":256)", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        const auto decoded = Shortcut::fromJson(QByteArray(c.json));
        // Asserted, not expected: past this line either both sides have a value or neither does,
        // which the dereferences below depend on.
        ASSERT_EQ(decoded.has_value(), c.expected.has_value());
        if (!decoded)
            continue;
        EXPECT_EQ(decoded->carbonKeyCode, c.expected->first);
        EXPECT_EQ(decoded->carbonModifiers, c.expected->second);
    }
    // 1280 is 0x0500 again. Decoding keeps the caps lock bit that the constructor would drop, so
    // the result differs from a Command-A built in code.
    const auto capsAndCommand = Shortcut::fromJson(R"({"carbonKeyCode":0,"carbonModifiers":1280})");
    ASSERT_TRUE(capsAndCommand);
    EXPECT_NE(*capsAndCommand, Shortcut(Key::a, {command}));
}

TEST(ShortcutValue, EncodedFormDecodesToTheSameValue) {
    for (const Shortcut& shortcut : {Shortcut(Key::f5, {}), Shortcut(Key::a, {command | shift}),
                                     Shortcut(Key::upArrow, {option}), Shortcut(Key::zero, {control})}) {
        const auto json = shortcut.toJson();
        SCOPED_TRACE(json.toStdString());
        EXPECT_EQ(Shortcut::fromJson(json), shortcut);
    }
    // The exact bytes are fixed, code first and without spaces, because this text is what the
    // settings hold.
    EXPECT_EQ(Shortcut(Key::t, {command}).toJson(),
              QByteArray(R"({"carbonKeyCode":17,"carbonModifiers":256})"));
}

TEST(ModifierFlagsTable, ConvertsBothWaysAndDropsTheRest) {
    struct case_t {
        std::uint64_t flags;
        std::int64_t carbon;
    };
    // Caps lock and function have no place among the four kept bits: Command, Shift and caps lock
    // give 0x0200 + 0x0100 = 0x0300, and function with caps lock gives 0.
    const std::vector<case_t> cases{
        {control, 0x1000},
        {option, 0x0800},
        {shift, 0x0200},
        {command, 0x0100},
        {command | shift | ModifierFlags::capsLock, 0x0300},
        {ModifierFlags::function | ModifierFlags::capsLock, 0},
        {control | option | shift | command, 0x1B00},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flags);
        EXPECT_EQ(ModifierFlags{c.flags}.carbon(), c.carbon);
        // Going back through `fromCarbon` loses nothing, since `c.carbon` holds kept bits alone.
        EXPECT_EQ(ModifierFlags::fromCarbon(c.carbon).carbon(), c.carbon);
    }
    // The reverse direction drops caps lock as well, so it cannot slip in from a stored mask.
    EXPECT_EQ(ModifierFlags::fromCarbon(carbon::alphaLock | carbon::cmdKey), ModifierFlags{command});
}

TEST(ModifierFlagsTable, WordsAndSymbolsComeInTheirFixedOrder) {
    struct case_t {
        std::uint64_t flags;
        QStringList words;
        const char* symbols;
    };
    // The order is fixed by the table, not by how the flags were combined: control, option, shift,
    // command. Caps lock and function have words but no symbols, so the second case yields two
    // words and an empty string.
    const std::vector<case_t> cases{
        {command | shift, {"shift", "cmd"}, "⇧⌘"},
        {ModifierFlags::capsLock | ModifierFlags::function, {"caps", "fcn"}, ""},
        {0, {}, ""},
        {command | control | option | shift, {"ctrl", "option", "shift", "cmd"}, "⌃⌥⇧⌘"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flags);
        EXPECT_EQ(ModifierFlags{c.flags}.as_string_list(), c.words);
        EXPECT_EQ(text(ModifierFlags{c.flags}.description()), c.symbols);
    }
    // The constructor has already dropped caps lock, so a shortcut gives no "caps" although the
    // bare flags do.
    EXPECT_EQ(Shortcut(Key::a, {command | shift | ModifierFlags::capsLock}).modifiers_as_string_list(),
              QStringList({"shift", "cmd"}));
}

TEST(ShortcutText, FormsOnAUsLayout) {
    struct case_t {
        Shortcut shortcut;
        const char* description;
        const char* without_modifier;
        QString key_equivalent;
    };
    // Code 200 belongs to no named key. Its description keeps the modifier and puts U+FFFD for the
    // key, the form without modifiers is "?", and the key equivalent is empty.
    const Shortcut unknown(200, carbon::cmdKey);
    // Letters are upper case in the description and lower case as key equivalents. Function keys
    // use the private characters counted up from 0xF704 for F1: F5 is 0xF704 + 4 = 0xF708 and F20
    // is 0xF704 + 19 = 0xF717. Shift leaves the digit as it is, so Shift-1 reads "⇧1" and not
    // "⇧!". Keypad Enter and Mute are named keys without a text form and come out like the unknown
    // code.
    const std::vector<case_t> cases{
        {Shortcut(Key::a, {command | shift}), "⇧⌘A", "A", "a"},
        {Shortcut(Key::f5, {control | option}), "⌃⌥F5", "F5", QString(QChar(0xF708))},
        {Shortcut(Key::f20, {}), "F20", "F20", QString(QChar(0xF717))},
        {Shortcut(Key::space, {}), "⎵", "⎵", " "},
        {Shortcut(Key::help, {}), "?⃝", "?⃝", "?⃝"},
        {Shortcut(Key::leftArrow, {option}), "⌥←", "←", "←"},
        {Shortcut(Key::backtick, {command}), "⌘`", "`", "`"},
        {Shortcut(Key::one, {shift}), "⇧1", "1", "1"},
        {Shortcut(Key::keypad5, {}), "5", "5", "5"},
        {Shortcut(Key::quote, {}), "'", "'", "'"},
        {Shortcut(Key::keypadEnter, {}), "\xEF\xBF\xBD", "?", ""},
        {Shortcut(Key::mute, {}), "\xEF\xBF\xBD", "?", ""},
        {unknown, "⌘\xEF\xBF\xBD", "?", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        EXPECT_EQ(text(c.shortcut.description()), c.description);
        EXPECT_EQ(text(c.shortcut.description_without_modifier()), c.without_modifier);
        EXPECT_EQ(c.shortcut.keyEquivalent(), c.key_equivalent);
    }
}

TEST(KeyTables, EveryNamedKeyHasASymbolAndEveryLetterItsKey) {
    // Pins the size of the table, so a row added or lost by accident fails here. 52 and -1 stand
    // for codes without a row.
    EXPECT_EQ(keySymbolCount(), 113u);
    EXPECT_FALSE(keySymbol(Key{52}));
    EXPECT_FALSE(keySymbol(Key{-1}));
    ASSERT_EQ(keys_map().size(), 26u);
    // Collects the codes to show that no two letters share a key; a duplicate would leave fewer
    // than 26.
    std::set<std::int64_t> codes;
    for (auto it = keys_map().begin(); it != keys_map().end(); ++it) {
        const QString& letter = it.key();
        const Key key = it.value();
        SCOPED_TRACE(letter.toStdString());
        codes.insert(key.rawValue);
        // The symbol of a letter key equals the Unicode value of its lower-case letter, as X11
        // keysyms do for Latin letters.
        EXPECT_EQ(keySymbol(key), std::uint32_t(letter.at(0).unicode()));
        EXPECT_EQ(keyToCharacter(key), letter);
    }
    EXPECT_EQ(codes.size(), 26u);
    EXPECT_EQ(keys_map().value("t"), Key::t);
    EXPECT_EQ(Key::t.rawValue, 17);
}

// File (New Ctrl+N, Recent ▸ (Open Ctrl+O, More ▸ (Reload F5, Deep and Second Ctrl+Shift+K))),
// then Edit (Later Ctrl+Shift+K and items whose keys no shortcut's character gives).
struct menu_tree_t {
    std::unique_ptr<MenuModel> bar = std::make_unique<MenuModel>("bar", "");

    // The title serves as the item's name too. An empty sequence marks the items that merely open
    // a submenu.
    static MenuItemModel* item(const char* title, const char* sequence, MenuModel* submenu = nullptr) {
        return new MenuItemModel({title, title, sequence, "", false, 0, true}, submenu);
    }

    // Built from the innermost menu outwards, because an item receives its submenu when it is
    // made.
    menu_tree_t() {
        auto* more = new MenuModel("more", "More");
        more->add(item("Reload", "F5"));
        more->add(item("Deep", "Ctrl+Shift+K"));
        more->add(item("Second", "Ctrl+Shift+K"));
        auto* recent = new MenuModel("recent", "Recent");
        recent->add(item("Open", "Ctrl+O"));
        recent->add(item("More", "", more));
        auto* file = new MenuModel("file", "File");
        file->add(item("New", "Ctrl+N"));
        file->add(item("Recent", "", recent));
        auto* edit = new MenuModel("edit", "Edit");
        edit->add(item("Later", "Ctrl+Shift+K"));
        edit->add(item("Space", "Alt+ "));
        edit->add(item("Plus", "Ctrl++"));
        edit->add(item("Left", "Ctrl+Left"));
        edit->add(item("Control", "Meta+C"));
        bar->add(item("File", "", file));
        bar->add(item("Edit", "", edit));
    }
};

TEST(MenuSearch, FindsTheFirstItemDepthFirstWithTheSameKeyAndModifiers) {
    const menu_tree_t tree;
    struct case_t {
        Shortcut shortcut;
        const char* title; // empty: no item
    };
    // Command-Shift-K is on three items: depth first, "Deep" wins over its neighbour "Second" and
    // over "Later", which lies nearer the root but in the next menu. Modifiers must match exactly,
    // so Command-Shift-N does not find "New". Control is Meta in a Qt sequence, hence "Meta+C" for
    // Control-C. F5 and the left arrow find nothing although "Reload" and "Left" carry those keys,
    // as their key equivalents are other characters than the ones in the sequences.
    const std::vector<case_t> cases{
        {Shortcut(Key::k, {command | shift}), "Deep"},
        {Shortcut(Key::o, {command}), "Open"},
        {Shortcut(Key::n, {command}), "New"},
        {Shortcut(Key::n, {command | shift}), ""},
        {Shortcut(Key::n, {control}), ""},
        {Shortcut(Key::c, {control}), "Control"},
        {Shortcut(Key::equal, {command | shift}), ""},
        {Shortcut(Key::f5, {}), ""},
        {Shortcut(Key::space, {option}), ""},
        {Shortcut(Key::leftArrow, {command}), ""},
        {Shortcut(200, carbon::cmdKey), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(text(c.shortcut.description()));
        const MenuItemModel* found = c.shortcut.menuItemWithMatchingShortcut(*tree.bar);
        // A missing item becomes an empty string, which matches the empty title of the cases that
        // expect none.
        EXPECT_EQ(found ? text(found->title()) : std::string(), c.title);
    }
}

TEST(MenuSearch, FindsTheShellsQuitItem) {
    // The menu is built without a notification centre or settings; the search needs just its tree.
    MainMenuModel menu({nullptr, nullptr, {}});
    const MenuItemModel* quit = Shortcut(Key::q, {command}).menuItemWithMatchingShortcut(*menu.menu_bar());
    ASSERT_NE(quit, nullptr);
    // Compares addresses, so the item found must be the very one registered under that name and
    // not another with an equal key.
    EXPECT_EQ(quit, menu.item("quitApplication"));
    const MenuItemModel* tagging = Shortcut(Key::t, {command}).menuItemWithMatchingShortcut(*menu.menu_bar());
    ASSERT_NE(tagging, nullptr);
    EXPECT_EQ(tagging, menu.item("showTaggingViewMenuItem"));
}

} // namespace
