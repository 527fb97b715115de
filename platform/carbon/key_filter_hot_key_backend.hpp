#pragma once

// Hot keys where the windowing system offers no grabs (Wayland, the offscreen platform): an event
// filter on the application takes the held combinations from its own key events while one of its
// windows has the keyboard focus. A matched key goes no further, as a grabbed one would not: not
// to the focused item, nor to a window shortcut of the same keys. An auto-repeated key is
// swallowed, so a held combination gives one press and one release. Nothing is ever refused:
// no other program sees these keys.

#include "platform/carbon/hot_key_backend.hpp"

#include <QObject>
#include <QPointer>

#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

class QKeyEvent;
class QWindow;

namespace platform {

class key_filter_hot_key_backend_t : public QObject, public hot_key_backend_t {
    Q_OBJECT
public:
    // Over the running GUI application; none without one.
    static std::shared_ptr<key_filter_hot_key_backend_t> create();
    ~key_filter_hot_key_backend_t() override;

    bool grab(std::uint32_t id, hot_key_t key) override;
    void release(std::uint32_t id) override;
    void set_event_handler(event_handler_t handler) override { _events = std::move(handler); }
    void set_activation_handler(std::function<void()> handler) override { _activation = std::move(handler); }

    // Whether a window of the application has the keyboard focus, so that its keys are taken.
    static bool active();
    bool held(hot_key_t key) const;

protected:
    bool eventFilter(QObject* receiver, QEvent* event) override;

private:
    struct combination_t {
        std::vector<std::uint32_t> ids;
        bool pressed = false;
    };
    using key_t = std::pair<std::uint32_t, std::uint16_t>;

    key_filter_hot_key_backend_t();
    void focus_changed(QWindow* focus);
    combination_t* pressed_combination(const QKeyEvent& event);
    void dispatch(combination_t& combination, kind_t kind);

    // The window that had the focus; none once it lost it, or went without saying so.
    QPointer<QWindow> _focus;
    std::map<key_t, combination_t> _combinations;
    std::map<std::uint32_t, key_t> _ids;
    event_handler_t _events;
    std::function<void()> _activation;
};

} // namespace platform
