#pragma once

// Trace points: statements that write a line through korvane::log_message only while switched on.
// Every point is off at start; selectors (trace2::set_flags) switch them by file, function, level
// and line, also for points that register after the selector was given.
//
//   TRACE2("connecting");                                  // in a member function (object = this)
//   TRACE2_L(1, boost::format("read %d bytes") % n);       // with a level
//   TRACE2_FREE("starting");                               // outside member functions
//   TRACE2_SCOPE_EXCEPTIONS({ work(); });                  // traces an escaping exception, rethrows

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <iosfwd>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <boost/format.hpp>

extern "C" {
// What a selector matches: `file` must occur in the point's file path and `function` in its cut
// function name (null means the empty text, which always occurs); level and line bounds inclusive.
typedef struct trace2_flag_selector_t {
    const char* file;
    const char* function;
    uint32_t max_level;
    uint32_t first_line;
    uint32_t last_line;
} trace2_flag_selector_t;

void trace2_set_flags(trace2_flag_selector_t selector, bool value);
}

namespace trace2 {

struct flag_info_t {
    const char* file;
    const char* function;
    uint32_t line;
    uint32_t level;
};

std::ostream& operator<<(std::ostream& out, const flag_info_t& info);

struct trace_info_t {
    flag_info_t info;
    const void* object;
};

// The function name a point shows: the qualified name without return type and parameters.
std::string cut_function_name(const char* signature);

class flag_registry_t {
public:
    struct action_t {
        std::function<bool(const flag_info_t&)> predicate;
        bool value;
    };

    flag_info_t add(flag_info_t info, std::atomic<bool>& enabled);
    void set_flags(const trace2_flag_selector_t& selector, bool value);

private:
    std::mutex _mutex;
    std::vector<flag_info_t> infos;
    std::vector<std::atomic<bool>*> flags;
    std::vector<action_t> actions;
};

flag_registry_t& flag_registry();

struct flag_t {
    explicit flag_t(flag_info_t info) : enabled(false), info(flag_registry().add(info, enabled)) {}
    flag_t(const flag_t&) = delete;
    flag_t& operator=(const flag_t&) = delete;

    std::atomic<bool> enabled;
    flag_info_t info;
};

void set_flags(const trace2_flag_selector_t& selector, bool value);

void trace(const trace_info_t& info, const char* message);
void trace(const trace_info_t& info, const std::string& message);
void trace(const trace_info_t& info, const boost::format& message);

// Traces the exception being handled: its text for a std::exception, else "unknown exception type".
// Called from a catch block, which then rethrows.
struct report_scope_exception_t {
    trace_info_t info;
    void report_current() const noexcept;
};

namespace detail {
// Notes that the message expression was evaluated, so that an exception thrown afterwards (while
// tracing) is told apart from one thrown by the expression itself.
template <class T> inline T&& evaluated(bool& done, T&& value) noexcept {
    done = true;
    return std::forward<T>(value);
}

// Rethrows the exception being handled. Out of line, so that a point in a destructor does not
// warn about a throw in a noexcept context: there the rethrow ends the process, as any escaping
// exception would.
[[noreturn]] void rethrow_current();
} // namespace detail

} // namespace trace2

#define TRACE2_POINT_(level_, object_, source_, ...)                                                         \
    do {                                                                                                     \
        static ::trace2::flag_t flag(::trace2::flag_info_t{                                                  \
            __FILE__, __PRETTY_FUNCTION__, static_cast<uint32_t>(__LINE__), static_cast<uint32_t>(level_)}); \
        if (flag.enabled.load(std::memory_order_relaxed)) [[unlikely]] {                                     \
            const ::trace2::trace_info_t _trace2_info_{flag.info, static_cast<const void*>(object_)};        \
            bool _trace2_done_ = false;                                                                      \
            try {                                                                                            \
                ::trace2::trace(_trace2_info_, ::trace2::detail::evaluated(_trace2_done_, __VA_ARGS__));     \
            } catch (const std::exception&) {                                                                \
                if (_trace2_done_)                                                                           \
                    ::trace2::detail::rethrow_current();                                                     \
                ::trace2::trace(_trace2_info_, "malformed trace expression " source_);                       \
            }                                                                                                \
        }                                                                                                    \
    } while (0)

// Trace points; the message is a C text, a std::string or a boost::format and is evaluated only
// when the point is on.
#define TRACE2(...) TRACE2_POINT_(0, this, #__VA_ARGS__, __VA_ARGS__)
#define TRACE2_FREE(...) TRACE2_POINT_(0, nullptr, #__VA_ARGS__, __VA_ARGS__)
#define TRACE2_L(level, ...) TRACE2_POINT_(level, this, #__VA_ARGS__, __VA_ARGS__)
#define TRACE2_FREE_L(level, ...) TRACE2_POINT_(level, nullptr, #__VA_ARGS__, __VA_ARGS__)

#define TRACE2_SCOPE_EXCEPTIONS_(object_, ...)                                                               \
    do {                                                                                                     \
        static ::trace2::flag_t _erpt_flag_(                                                                 \
            ::trace2::flag_info_t{__FILE__, __PRETTY_FUNCTION__, static_cast<uint32_t>(__LINE__), 0u});      \
        try {                                                                                                \
            __VA_ARGS__                                                                                      \
        } catch (...) {                                                                                      \
            if (_erpt_flag_.enabled.load(std::memory_order_relaxed))                                         \
                ::trace2::report_scope_exception_t{{_erpt_flag_.info, static_cast<const void*>(object_)}}    \
                    .report_current();                                                                       \
            throw;                                                                                           \
        }                                                                                                    \
    } while (0)

// Runs the block; an exception leaving it is traced at this point (when on) and rethrown.
// `return` in the block returns from the enclosing function; `break`/`continue` do not reach
// an enclosing loop.
#define TRACE2_SCOPE_EXCEPTIONS(...) TRACE2_SCOPE_EXCEPTIONS_(this, __VA_ARGS__)
#define TRACE2_FREE_SCOPE_EXCEPTIONS(...) TRACE2_SCOPE_EXCEPTIONS_(nullptr, __VA_ARGS__)
