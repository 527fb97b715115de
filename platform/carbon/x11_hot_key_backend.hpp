#pragma once

// Hot keys as passive key grabs on the X root window, through the application's own xcb
// connection. Grabs are checked (another client's grab of the combination is a refusal), taken
// with every Lock and NumLock variant, taken while the application is active and given back when
// it is not. The grabbed keys arrive on the root window, which the toolkit ignores, so a native
// event filter takes them first; with detectable auto-repeat a held key gives one press and one
// release. The key codes follow the server's keymap and are taken again when it changes.

#include "platform/carbon/hot_key_backend.hpp"

#include <QAbstractNativeEventFilter>
#include <QObject>

#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

struct xcb_connection_t;
struct _XCBKeySymbols;

namespace platform {

class x11_hot_key_backend_t : public QObject, public hot_key_backend_t, private QAbstractNativeEventFilter {
    Q_OBJECT
public:
    // Over the application's connection; none when the application does not run on X11.
    static std::shared_ptr<x11_hot_key_backend_t> create();
    ~x11_hot_key_backend_t() override;

    bool grab(std::uint32_t id, hot_key_t key) override;
    void release(std::uint32_t id) override;
    void set_event_handler(event_handler_t handler) override { _events = std::move(handler); }
    void set_activation_handler(std::function<void()> handler) override { _activation = std::move(handler); }

    // Whether a window of the application has the keyboard focus, so that grabs are held.
    bool active() const { return _active; }
    // Whether the combination is grabbed at the server now.
    bool held(hot_key_t key) const;

private:
    struct combination_t {
        std::vector<std::uint32_t> ids;
        std::vector<std::uint8_t> codes; // grabbed, empty while not held
        bool pressed = false;
        bool refusal_logged = false;
    };
    using key_t = std::pair<std::uint32_t, std::uint16_t>;

    x11_hot_key_backend_t(xcb_connection_t* connection, std::uint32_t root);
    bool nativeEventFilter(const QByteArray& type, void* message, qintptr* result) override;
    bool take(const key_t& key, combination_t& combination);
    void give(const key_t& key, combination_t& combination);
    void set_active(bool active);
    void refresh_keymap();
    void dispatch(combination_t& combination, kind_t kind);

    xcb_connection_t* _connection;
    std::uint32_t _root;
    _XCBKeySymbols* _symbols = nullptr;
    std::uint8_t _xkb_first_event = 0;
    bool _active = false;
    std::map<key_t, combination_t> _combinations;
    std::map<std::uint32_t, key_t> _ids;
    event_handler_t _events;
    std::function<void()> _activation;
};

} // namespace platform
