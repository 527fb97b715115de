#pragma once

// A render target that no window shows: the view draws into it once and reads the pixels back.

#include <cstdint>

#include <opencv2/core.hpp>

#include "my_vulkan/helpers/offscreen_render_target.hpp"
#include "renderer/view_backend_vulkan.hpp"

namespace korvane {

class offscreen_target_t {
public:
    virtual void set_enabled(bool enabled) = 0;
    // Four 8-bit channels in the target's format order; empty before a finished frame.
    virtual cv::Mat_<cv::Vec4b> read_bgra() = 0;
    virtual ~offscreen_target_t() = default;
};

// Registered with the backend at construction; every call runs under the caller's backend lock.
class offscreen_target_vulkan_t : public offscreen_target_t {
public:
    offscreen_target_vulkan_t(view_backend_vulkan_t& backend, std::uint32_t width, std::uint32_t height);

    void set_enabled(bool enabled) override;
    cv::Mat_<cv::Vec4b> read_bgra() override;
    // Unregisters from the backend; comes before destruction.
    void remove(view_backend_vulkan_t& backend);

private:
    my_vulkan::helpers::offscreen_render_target_t _target;
    view_backend_vulkan_t::target_reference_t _reference;
};

} // namespace korvane
