#pragma once

// The external screens that mirror a player's picture. The application's window layer implements
// it; a player registers where its mirroring targets are to go.

#include "my_vulkan/helpers/render_target.hpp"

#include <functional>

class ExternalMonitorTargets {
public:
    // Called from any thread.
    using target_callback_t = std::function<void(const my_vulkan::helpers::render_target_t&)>;

    virtual ~ExternalMonitorTargets() = default;

    // Keeps both and hands them to every connected screen: the first with the screen's mirroring
    // target, the second when that target goes away.
    virtual void addRenderTarget(target_callback_t add, target_callback_t destroyed) = 0;
    // Forgets the callbacks and detaches every screen's target.
    virtual void removeRenderTarget() = 0;
};
