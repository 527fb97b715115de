/*
 * Gives virtual key codes a small value type, so that a key is compared, hashed and stored by its
 * number alone. The names are constants declared inside the type and given their codes after it,
 * in the same ascending order of code. That order follows neither the alphabet nor the digits, so
 * a key has to be looked up by name and not worked out from a neighbour. Stored shortcuts carry
 * these numbers, and changing one would make them mean a different key.
 */
#pragma once

// A key by its position: the virtual key code of the key (the codes stored shortcut values carry,
// whatever the machine), with a name for each of the 113 keys the module knows. Any integer makes
// a key; only the named ones have a key symbol to grab (see KeySymbols.hpp).

#include <QHash>
#include <QString>

#include <cstdint>
#include <functional>

namespace KeyboardShortcuts {

// An aggregate with no checks: Key{18} equals Key::one, while Key{10} is a valid value that
// matches no named key.
struct Key {
    // The default is a real key, the same code as Key::a, so a default-made Key cannot stand for
    // "no key"; use an optional for that.
    std::int64_t rawValue = 0;

    // Compares the code alone, so keys with the same legend in different places are different:
    // Key::one is 18 and Key::keypad1 is 83.
    friend constexpr bool operator==(Key, Key) = default;

    // "return" and "delete" are keywords here, hence the underscores.
    static const Key a;
    // Only declared here because the type is still incomplete inside its own body and cannot yet
    // be a constexpr member of itself. A new name needs both a line here and a definition below.
    static const Key s;
    static const Key d;
    static const Key f;
    static const Key h;
    static const Key g;
    static const Key z;
    static const Key x;
    static const Key c;
    static const Key v;
    static const Key b;
    static const Key q;
    static const Key w;
    static const Key e;
    static const Key r;
    static const Key y;
    static const Key t;
    static const Key one;
    static const Key two;
    static const Key three;
    static const Key four;
    static const Key six;
    static const Key five;
    static const Key equal;
    static const Key nine;
    static const Key seven;
    static const Key minus;
    static const Key eight;
    static const Key zero;
    static const Key rightBracket;
    static const Key o;
    static const Key u;
    static const Key leftBracket;
    static const Key i;
    static const Key p;
    // Separate from keypadEnter: the codes are 36 and 76, so code that accepts either has to test
    // both.
    static const Key return_;
    static const Key l;
    static const Key j;
    static const Key quote;
    static const Key k;
    static const Key semicolon;
    static const Key backslash;
    static const Key comma;
    static const Key slash;
    static const Key n;
    static const Key m;
    static const Key period;
    static const Key tab;
    static const Key space;
    static const Key backtick;
    // The code 51 key, not deleteForward, which is 117.
    static const Key delete_;
    static const Key escape;
    // Left and right modifiers have their own codes, and the name without a side is not a match
    // for both: command is 55, rightCommand 54.
    static const Key rightCommand;
    static const Key command;
    static const Key shift;
    static const Key capsLock;
    static const Key option;
    static const Key control;
    static const Key rightShift;
    static const Key rightOption;
    static const Key rightControl;
    static const Key function;
    static const Key f17;
    static const Key keypadDecimal;
    static const Key keypadMultiply;
    static const Key keypadPlus;
    static const Key keypadClear;
    static const Key volumeUp;
    static const Key volumeDown;
    static const Key mute;
    static const Key keypadDivide;
    static const Key keypadEnter;
    static const Key keypadMinus;
    static const Key f18;
    static const Key f19;
    static const Key keypadEquals;
    static const Key keypad0;
    static const Key keypad1;
    static const Key keypad2;
    static const Key keypad3;
    static const Key keypad4;
    static const Key keypad5;
    static const Key keypad6;
    static const Key keypad7;
    static const Key f20;
    static const Key keypad8;
    static const Key keypad9;
    static const Key f5;
    static const Key f6;
    static const Key f7;
    static const Key f3;
    static const Key f8;
    static const Key f9;
    static const Key f11;
    static const Key f13;
    static const Key f16;
    static const Key f14;
    static const Key f10;
    static const Key f12;
    static const Key f15;
    static const Key help;
    static const Key home;
    static const Key pageUp;
    static const Key deleteForward;
    static const Key f4;
    static const Key end;
    static const Key f2;
    static const Key pageDown;
    static const Key f1;
    static const Key leftArrow;
    static const Key rightArrow;
    static const Key downArrow;
    static const Key upArrow;
};

// Now that the type is complete, the constants can be constexpr and serve in constant expressions;
// inline lets each source file that includes this header share one definition.
inline constexpr Key Key::a{0};
inline constexpr Key Key::s{1};
inline constexpr Key Key::d{2};
inline constexpr Key Key::f{3};
inline constexpr Key Key::h{4};
inline constexpr Key Key::g{5};
inline constexpr Key Key::z{6};
inline constexpr Key Key::x{7};
inline constexpr Key Key::c{8};
inline constexpr Key Key::v{9};
// Codes are not contiguous: 10 is skipped here, and 52, 66 and 68 are among the later gaps. A loop
// over 0 to 126 would therefore meet values without a name.
inline constexpr Key Key::b{11};
inline constexpr Key Key::q{12};
inline constexpr Key Key::w{13};
inline constexpr Key Key::e{14};
inline constexpr Key Key::r{15};
inline constexpr Key Key::y{16};
inline constexpr Key Key::t{17};
inline constexpr Key Key::one{18};
inline constexpr Key Key::two{19};
inline constexpr Key Key::three{20};
inline constexpr Key Key::four{21};
// Six comes before five, so digits cannot be computed from Key::one: 18 + 4 gives 22, which is
// six, while five is 23.
inline constexpr Key Key::six{22};
inline constexpr Key Key::five{23};
inline constexpr Key Key::equal{24};
inline constexpr Key Key::nine{25};
inline constexpr Key Key::seven{26};
inline constexpr Key Key::minus{27};
inline constexpr Key Key::eight{28};
inline constexpr Key Key::zero{29};
inline constexpr Key Key::rightBracket{30};
inline constexpr Key Key::o{31};
inline constexpr Key Key::u{32};
inline constexpr Key Key::leftBracket{33};
inline constexpr Key Key::i{34};
inline constexpr Key Key::p{35};
inline constexpr Key Key::return_{36};
inline constexpr Key Key::l{37};
inline constexpr Key Key::j{38};
inline constexpr Key Key::quote{39};
inline constexpr Key Key::k{40};
inline constexpr Key Key::semicolon{41};
inline constexpr Key Key::backslash{42};
inline constexpr Key Key::comma{43};
inline constexpr Key Key::slash{44};
inline constexpr Key Key::n{45};
inline constexpr Key Key::m{46};
inline constexpr Key Key::period{47};
inline constexpr Key Key::tab{48};
inline constexpr Key Key::space{49};
inline constexpr Key Key::backtick{50};
inline constexpr Key Key::delete_{51};
inline constexpr Key Key::escape{53};
inline constexpr Key Key::rightCommand{54};
inline constexpr Key Key::command{55};
inline constexpr Key Key::shift{56};
inline constexpr Key Key::capsLock{57};
inline constexpr Key Key::option{58};
inline constexpr Key Key::control{59};
inline constexpr Key Key::rightShift{60};
inline constexpr Key Key::rightOption{61};
inline constexpr Key Key::rightControl{62};
inline constexpr Key Key::function{63};
// The function keys are scattered, from 64 here to 122 for f1, with other keys in between, so a
// range test cannot recognise them.
inline constexpr Key Key::f17{64};
inline constexpr Key Key::keypadDecimal{65};
inline constexpr Key Key::keypadMultiply{67};
inline constexpr Key Key::keypadPlus{69};
inline constexpr Key Key::keypadClear{71};
inline constexpr Key Key::volumeUp{72};
inline constexpr Key Key::volumeDown{73};
inline constexpr Key Key::mute{74};
inline constexpr Key Key::keypadDivide{75};
inline constexpr Key Key::keypadEnter{76};
inline constexpr Key Key::keypadMinus{78};
inline constexpr Key Key::f18{79};
inline constexpr Key Key::f19{80};
inline constexpr Key Key::keypadEquals{81};
inline constexpr Key Key::keypad0{82};
inline constexpr Key Key::keypad1{83};
inline constexpr Key Key::keypad2{84};
inline constexpr Key Key::keypad3{85};
inline constexpr Key Key::keypad4{86};
inline constexpr Key Key::keypad5{87};
inline constexpr Key Key::keypad6{88};
inline constexpr Key Key::keypad7{89};
// This code interrupts the keypad digits: 82 + 7 is keypad7, but 82 + 8 is 90, which is f20, and
// keypad8 is 91.
inline constexpr Key Key::f20{90};
inline constexpr Key Key::keypad8{91};
inline constexpr Key Key::keypad9{92};
inline constexpr Key Key::f5{96};
inline constexpr Key Key::f6{97};
inline constexpr Key Key::f7{98};
// Numbers do not rise with the names here either: f3 is 99, between f7 at 98 and f8 at 100.
inline constexpr Key Key::f3{99};
inline constexpr Key Key::f8{100};
inline constexpr Key Key::f9{101};
inline constexpr Key Key::f11{103};
inline constexpr Key Key::f13{105};
inline constexpr Key Key::f16{106};
inline constexpr Key Key::f14{107};
inline constexpr Key Key::f10{109};
inline constexpr Key Key::f12{111};
inline constexpr Key Key::f15{113};
inline constexpr Key Key::help{114};
inline constexpr Key Key::home{115};
inline constexpr Key Key::pageUp{116};
inline constexpr Key Key::deleteForward{117};
inline constexpr Key Key::f4{118};
inline constexpr Key Key::end{119};
inline constexpr Key Key::f2{120};
inline constexpr Key Key::pageDown{121};
inline constexpr Key Key::f1{122};
// The four arrows are contiguous, 123 to 126, in the order left, right, down, up, and upArrow has
// the highest named code.
inline constexpr Key Key::leftArrow{123};
inline constexpr Key Key::rightArrow{124};
inline constexpr Key Key::downArrow{125};
inline constexpr Key Key::upArrow{126};

// The 26 letters ("a" … "z") by their key, made once on first use.
const QHash<QString, Key>& keys_map();

} // namespace KeyboardShortcuts

// Lets Key be used in the standard unordered containers without naming a hasher.
template <> struct std::hash<KeyboardShortcuts::Key> {
    // Hashes the one field that equality compares, so equal keys have equal hashes. A field added
    // to Key would take part in the defaulted equality at once, but in the hash only if added
    // here.
    std::size_t operator()(KeyboardShortcuts::Key key) const noexcept {
        return std::hash<std::int64_t>{}(key.rawValue);
    }
};
