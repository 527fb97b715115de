#pragma once

// A hot-key backend without a windowing system: grabs are kept in a map, combinations "held by
// another program" are refused, and a test presses and releases keys and activates the
// application by hand.

#include "platform/carbon/hot_key_backend.hpp"

#include <algorithm>
#include <cstdint>
#include <map>
#include <vector>

namespace korvane::test {

struct fake_hot_key_backend_t : platform::hot_key_backend_t {
    std::map<std::uint32_t, platform::hot_key_t> grabbed;
    std::vector<platform::hot_key_t> held_elsewhere;
    std::vector<std::uint32_t> attempts;
    event_handler_t events;
    std::function<void()> activation;

    bool grab(std::uint32_t id, platform::hot_key_t key) override {
        attempts.push_back(id);
        if (std::find(held_elsewhere.begin(), held_elsewhere.end(), key) != held_elsewhere.end())
            return false;
        grabbed[id] = key;
        return true;
    }
    void release(std::uint32_t id) override { grabbed.erase(id); }
    void set_event_handler(event_handler_t handler) override { events = std::move(handler); }
    void set_activation_handler(std::function<void()> handler) override { activation = std::move(handler); }

    std::size_t holders(platform::hot_key_t key) const {
        return std::count_if(grabbed.begin(), grabbed.end(),
                             [&](const auto& entry) { return entry.second == key; });
    }
    void send(platform::hot_key_t key, kind_t kind) {
        std::vector<std::uint32_t> ids;
        for (const auto& [id, held] : grabbed)
            if (held == key)
                ids.push_back(id);
        for (const auto id : ids)
            if (events)
                events(id, kind);
    }
    // A press and its release.
    void type(platform::hot_key_t key) {
        send(key, kind_t::pressed);
        send(key, kind_t::released);
    }
    void activate() {
        if (activation)
            activation();
    }
};

} // namespace korvane::test
