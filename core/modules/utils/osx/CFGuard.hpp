#pragma once

// Owner of one reference count of a reference-counted platform object, with an optional step run
// on the object just before it is freed.
//
// Traits describe the reference type:
//   using reference_t = X*;                // null when empty
//   static void retain(reference_t);       // adds one count
//   // Drops one count; the call that drops the last runs before_free (when set) on the object and
//   // then frees it, so the step runs once however many guards share the object.
//   static void release(reference_t, const std::function<void(reference_t)>& before_free);

#include <functional>
#include <utility>

#include <boost/format.hpp>

#include "utils/trace.hpp"

namespace korvane {

template <class Traits> class CFGuard {
public:
    using reference_t = typename Traits::reference_t;
    using cleanup_t = std::function<void(reference_t)>;

    CFGuard() = default;
    // `retain` false adopts a count the caller owns (fresh from a creating call); true adds one.
    explicit CFGuard(reference_t reference, bool retain = false, cleanup_t cleanup = {}) {
        reset(reference, retain, std::move(cleanup));
    }
    CFGuard(const CFGuard& other) { reset(other._reference, true, other._cleanup); }
    // The moved-from guard keeps its clean-up step; it holds nothing to run it on.
    CFGuard(CFGuard&& other) : _cleanup(other._cleanup) { _reference = other.release(); }
    CFGuard& operator=(const CFGuard& other) {
        reset(other._reference, true, other._cleanup);
        return *this;
    }
    CFGuard& operator=(CFGuard&& other) {
        cleanup_t cleanup = other._cleanup;
        reset(other.release(), false, std::move(cleanup));
        return *this;
    }
    ~CFGuard() { reset(reference_t{}, false, {}); }

    // The new object is retained before the old one is released, so resetting a guard to the
    // object it holds never frees it.
    void reset(reference_t reference, bool retain, cleanup_t cleanup) {
        TRACE2(boost::format("old: %x new: %x retain: %s has cleanup: %x") % address(_reference) %
               address(reference) % (retain ? "yes" : "no") % (_cleanup ? "yes" : "no"));
        if (reference && retain)
            Traits::retain(reference);
        const reference_t old = std::exchange(_reference, reference);
        const cleanup_t old_cleanup = std::exchange(_cleanup, std::move(cleanup));
        if (old)
            Traits::release(old, old_cleanup);
    }

    // Hands the object and its count to the caller; nothing is released and nothing cleaned up.
    reference_t release() {
        TRACE2(boost::format("release %x") % address(_reference));
        return std::exchange(_reference, reference_t{});
    }

    reference_t get() const { return _reference; }
    explicit operator bool() const { return static_cast<bool>(_reference); }

private:
    static const void* address(reference_t reference) { return static_cast<const void*>(reference); }

    reference_t _reference{};
    cleanup_t _cleanup;
};

} // namespace korvane
