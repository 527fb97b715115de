#pragma once

// What the hot-key layer asks of the windowing system: take a key combination for an id, give it
// back, and report its presses and releases. A combination is held only while the application is
// active (in any of its windows), so keys typed in other programs reach those programs.

#include <cstdint>
#include <functional>

namespace platform {

struct hot_key_t {
    // X modifier bits.
    static constexpr std::uint16_t shift = 0x01;
    static constexpr std::uint16_t control = 0x04;
    static constexpr std::uint16_t mod1 = 0x08;
    static constexpr std::uint16_t mod4 = 0x40;

    std::uint32_t keysym = 0;
    std::uint16_t modifiers = 0;

    friend bool operator==(const hot_key_t&, const hot_key_t&) = default;
};

class hot_key_backend_t {
public:
    enum class kind_t { pressed, released };
    using event_handler_t = std::function<void(std::uint32_t id, kind_t kind)>;

    virtual ~hot_key_backend_t() = default;

    // Takes the combination for the id: at once while the application is active, else at its
    // next activation. False when it is refused now (another client holds it); a combination
    // refused at an activation is tried again at the next one. Several ids may share one
    // combination.
    virtual bool grab(std::uint32_t id, hot_key_t key) = 0;
    // Gives the id's combination back once no other id holds it; an unknown id is no error.
    virtual void release(std::uint32_t id) = 0;
    // One call per press and one per release of a held combination, for each id that holds it,
    // on the main thread.
    virtual void set_event_handler(event_handler_t handler) = 0;
    // Called on the main thread each time the application becomes active.
    virtual void set_activation_handler(std::function<void()> handler) = 0;
};

} // namespace platform
