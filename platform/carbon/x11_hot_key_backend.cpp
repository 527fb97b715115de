/*
 * Keeps a map from key symbol and modifiers to the ids that asked for them, and backs its entries
 * with key grabs on the root window. grab and release edit the map; take and give move an entry
 * between held and not held, and an empty codes list marks one that is not held. A focus change
 * runs take or give over the map, a keymap change gives and retakes the held entries. Key events
 * enter through nativeEventFilter, which finds the entry by key code and sends its ids to the
 * event handler through dispatch.
 */
#include "platform/carbon/x11_hot_key_backend.hpp"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QWindow>

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>
// The header names a member "explicit".
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace platform {

namespace {

constexpr std::uint16_t lock = XCB_MOD_MASK_LOCK;
constexpr std::uint16_t num_lock = XCB_MOD_MASK_2;
// A grab matches one exact modifier state, so each state of the two locks needs its own: Control
// (0x4) is grabbed as 0x4, 0x6, 0x14 and 0x16.
constexpr std::uint16_t lock_variants[] = {0, lock, num_lock, lock | num_lock};
// The modifiers a combination is told by: all but Lock and NumLock.
constexpr std::uint16_t significant = 0xFF & ~(lock | num_lock);

void log_line(const char* format, unsigned keysym, unsigned modifiers) {
    std::fprintf(stderr, format, keysym, modifiers);
    std::fputc('\n', stderr);
}

} // namespace

std::shared_ptr<x11_hot_key_backend_t> x11_hot_key_backend_t::create() {
    // qGuiApp casts blindly: under a bare QCoreApplication it would name no GUI application.
    auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (!application)
        return nullptr;
    auto* x11 = application->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->connection())
        return nullptr;
    xcb_connection_t* connection = x11->connection();
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    // The constructor is private, so std::make_shared could not call it.
    return std::shared_ptr<x11_hot_key_backend_t>(new x11_hot_key_backend_t(connection, screen->root));
}

x11_hot_key_backend_t::x11_hot_key_backend_t(xcb_connection_t* connection, std::uint32_t root)
    : _connection(connection), _root(root), _symbols(xcb_key_symbols_alloc(connection)) {
    // Without it a held key repeats as release and press pairs, and key-up actions would repeat.
    if (const auto* xkb = xcb_get_extension_data(_connection, &xcb_xkb_id); xkb && xkb->present) {
        _xkb_first_event = xkb->first_event;
        // XKB wants this request from a client before its other ones; the reply is only waited for
        // and freed.
        free(xcb_xkb_use_extension_reply(_connection, xcb_xkb_use_extension(_connection, 1, 0), nullptr));
        free(xcb_xkb_per_client_flags_reply(
            _connection,
            xcb_xkb_per_client_flags(_connection, XCB_XKB_ID_USE_CORE_KBD,
                                     XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT,
                                     XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT, 0, 0, 0),
            nullptr));
    }
    QCoreApplication::instance()->installNativeEventFilter(this);
    // Active while one of its windows has the keyboard focus: the application state alone can
    // stay active after the focus went to another program's window.
    connect(qGuiApp, &QGuiApplication::focusWindowChanged, this,
            [this](QWindow* focus) { set_active(focus != nullptr); });
    // The signal tells of later changes only, so the present focus is read here. No combination
    // exists yet, so there is nothing to grab.
    _active = QGuiApplication::focusWindow() != nullptr;
}

x11_hot_key_backend_t::~x11_hot_key_backend_t() {
    if (auto* application = QCoreApplication::instance())
        application->removeNativeEventFilter(this);
    for (auto& [key, combination] : _combinations)
        give(key, combination);
    xcb_flush(_connection);
    xcb_key_symbols_free(_symbols);
}

// Takes all or nothing: each key code that gives the symbol, under each lock variant, so two codes
// make 2 x 4 = 8 grabs. One refusal undoes those that were granted.
bool x11_hot_key_backend_t::take(const key_t& key, combination_t& combination) {
    xcb_keycode_t* codes = xcb_key_symbols_get_keycode(_symbols, key.first);
    std::vector<std::uint8_t> wanted;
    // The list ends at XCB_NO_SYMBOL; a null list leaves wanted empty, just as an empty one does.
    for (xcb_keycode_t* code = codes; code && *code != XCB_NO_SYMBOL; ++code)
        if (std::find(wanted.begin(), wanted.end(), *code) == wanted.end())
            wanted.push_back(*code);
    free(codes);
    if (wanted.empty()) {
        log_line("no key of this keyboard gives key symbol 0x%x (modifiers 0x%x)", key.first, key.second);
        return false;
    }
    // Checked requests: another client's grab answers BadAccess, which would otherwise arrive
    // later as an error event nobody ties to this grab.
    std::vector<std::pair<std::uint8_t, std::uint16_t>> taken;
    bool refused = false;
    for (const auto code : wanted) {
        for (const auto variant : lock_variants) {
            const auto modifiers = static_cast<std::uint16_t>(key.second | variant);
            const auto cookie = xcb_grab_key_checked(_connection, 0, _root, modifiers, code,
                                                     XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
            // The check waits for the server's answer; null means that the grab was granted.
            if (xcb_generic_error_t* error = xcb_request_check(_connection, cookie)) {
                free(error);
                refused = true;
            } else {
                taken.emplace_back(code, modifiers);
            }
        }
    }
    if (refused) {
        for (const auto& [code, modifiers] : taken)
            xcb_ungrab_key(_connection, code, _root, modifiers);
        xcb_flush(_connection);
        // A combination that stays in the map is tried again at later activations, so its refusal
        // is logged once until a take succeeds.
        if (!combination.refusal_logged)
            log_line("another program holds the hot key of key symbol 0x%x with modifiers 0x%x", key.first,
                     key.second);
        combination.refusal_logged = true;
        return false;
    }
    // From here the combination counts as held. The codes are kept because the keymap may give
    // others by the time they are ungrabbed.
    combination.codes = std::move(wanted);
    combination.refusal_logged = false;
    return true;
}

// Works from the stored codes, so on a combination that is not held it ungrabs nothing. Clearing
// pressed lets the first press after a new take count as a fresh one.
void x11_hot_key_backend_t::give(const key_t& key, combination_t& combination) {
    for (const auto code : combination.codes)
        for (const auto variant : lock_variants)
            xcb_ungrab_key(_connection, code, _root, static_cast<std::uint16_t>(key.second | variant));
    combination.codes.clear();
    combination.pressed = false;
    xcb_flush(_connection);
}

// Ids with the same combination share one set of grabs. While inactive, the id is only recorded
// and the result is true; the grabs follow in set_active, where a refusal reaches the log but not
// the caller.
bool x11_hot_key_backend_t::grab(std::uint32_t id, hot_key_t key) {
    // Lock bits are dropped so that equal combinations meet in one entry: 0x14, Control with
    // NumLock, becomes 0x4.
    const key_t k{key.keysym, static_cast<std::uint16_t>(key.modifiers & significant)};
    auto& combination = _combinations[k];
    if (_active && combination.codes.empty() && !take(k, combination)) {
        // A refused new combination leaves no entry behind; one that already has ids stays for the
        // next activation.
        if (combination.ids.empty())
            _combinations.erase(k);
        return false;
    }
    combination.ids.push_back(id);
    _ids[id] = k;
    return true;
}

void x11_hot_key_backend_t::release(std::uint32_t id) {
    const auto found = _ids.find(id);
    if (found == _ids.end())
        return;
    // A copy, since erasing the entry destroys the original.
    const key_t key = found->second;
    _ids.erase(found);
    auto& combination = _combinations[key];
    combination.ids.erase(std::remove(combination.ids.begin(), combination.ids.end(), id),
                          combination.ids.end());
    // The grabs go with the last id, and give comes before the erase because the codes to ungrab
    // live in the entry.
    if (combination.ids.empty()) {
        give(key, combination);
        _combinations.erase(key);
    }
}

bool x11_hot_key_backend_t::held(hot_key_t key) const {
    const auto found =
        _combinations.find({key.keysym, static_cast<std::uint16_t>(key.modifiers & significant)});
    // An entry alone does not mean a grab: it has no codes while inactive or after a refusal.
    return found != _combinations.end() && !found->second.codes.empty();
}

void x11_hot_key_backend_t::set_active(bool active) {
    if (active == _active)
        return;
    _active = active;
    // take and give change entries but never add or erase them, so the loop stays valid.
    for (auto& [key, combination] : _combinations) {
        if (active && combination.codes.empty())
            take(key, combination);
        else if (!active)
            give(key, combination);
    }
    // Runs last, so the handler finds the grabs already taken where the server granted them.
    if (active && _activation)
        _activation();
}

void x11_hot_key_backend_t::refresh_keymap() {
    xcb_key_symbols_free(_symbols);
    _symbols = xcb_key_symbols_alloc(_connection);
    for (auto& [key, combination] : _combinations) {
        if (combination.codes.empty())
            continue;
        // give must come first: it needs the old codes, which take replaces with those of the new
        // keymap.
        give(key, combination);
        take(key, combination);
    }
}

// Does not touch the combination after the copy, as an action that releases the last id erases it
// from the map.
void x11_hot_key_backend_t::dispatch(combination_t& combination, kind_t kind) {
    // A copy: an action may release its own hot key.
    const auto ids = combination.ids;
    for (const auto id : ids)
        if (_events)
            _events(id, kind);
}

// True keeps the event from the toolkit. Keymap events return false so that the toolkit sees them
// too.
bool x11_hot_key_backend_t::nativeEventFilter(const QByteArray& type, void* message, qintptr*) {
    if (type != "xcb_generic_event_t")
        return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    // The top bit marks an event made by SendEvent: 0x82 and 0x02 are both key presses.
    const std::uint8_t response = event->response_type & 0x7F;
    if (response == XCB_MAPPING_NOTIFY) {
        refresh_keymap();
        return false;
    }
    // All XKB events share this one code and carry their kind in the second byte. Zero means no
    // XKB; without that test an error, whose response type is 0, would match.
    if (_xkb_first_event && response == _xkb_first_event) {
        // XKB_NEW_KEYBOARD_NOTIFY 0, XKB_MAP_NOTIFY 1: the keymap changed.
        const std::uint8_t kind = reinterpret_cast<const std::uint8_t*>(event)[1];
        if (kind == XCB_XKB_NEW_KEYBOARD_NOTIFY || kind == XCB_XKB_MAP_NOTIFY)
            refresh_keymap();
        return false;
    }
    if (response != XCB_KEY_PRESS && response != XCB_KEY_RELEASE)
        return false;
    const auto* key = reinterpret_cast<const xcb_key_press_event_t*>(event);
    if (response == XCB_KEY_RELEASE) {
        // The combination's key goes up; its modifiers may already be up.
        for (auto& [k, combination] : _combinations) {
            if (combination.pressed && std::find(combination.codes.begin(), combination.codes.end(),
                                                 key->detail) != combination.codes.end()) {
                // Cleared before the dispatch, with a return right after it: the action may erase
                // the entry this loop stands on.
                combination.pressed = false;
                dispatch(combination, kind_t::released);
                return true;
            }
        }
        return false;
    }
    // The state also holds pointer buttons from 0x100 up. The mask drops them with the locks, so
    // 0x114 compares as 0x4.
    const std::uint16_t modifiers = key->state & significant;
    for (auto& [k, combination] : _combinations) {
        if (k.second != modifiers || std::find(combination.codes.begin(), combination.codes.end(),
                                               key->detail) == combination.codes.end())
            continue;
        // Auto-repeat sends more presses while the key is down; they are consumed without another
        // dispatch.
        if (!combination.pressed) {
            combination.pressed = true;
            dispatch(combination, kind_t::pressed);
        }
        return true;
    }
    return false;
}

} // namespace platform

#include "moc_x11_hot_key_backend.cpp"
