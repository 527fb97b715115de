/*
 * Two ways to report a broken contract, and a wrapper that turns a throwing body into a logged
 * message, an optional fallback and a false result. A null message prints or throws as empty text.
 */
#include "utils/contracts.hpp"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include <boost/format.hpp>

#include "utils/log.hpp"

namespace korvane {

void fail_soft(const char* message) {
    throw std::runtime_error(message ? message : "");
}

void fail_hard(const char* message) noexcept {
    std::fputs("program failure: ", stderr);
    std::fputs(message ? message : "", stderr);
    std::fputs("\n", stderr);
    // abort() need not flush open streams, so the text is pushed out first.
    std::fflush(stderr);
    std::abort();
}

namespace detail {

namespace {
// A failure to log (out of memory) must not let the body's exception escape.
void log_failure(const std::string& text) noexcept {
    try {
        log_message(text);
    } catch (...) {
    }
}
} // namespace

bool do_try(const char* label, const std::function<void()>& body, const std::function<void()>& fallback) {
    {
        try {
            // An empty body counts as a failed one: the throw lands in the handler below, so it is
            // logged and the fallback still runs.
            if (!body)
                throw std::bad_function_call();
            body();
            return true;
        } catch (const std::exception& e) {
            log_failure((boost::format("%s failed: %s") % label % e.what()).str());
        } catch (...) {
            log_failure((boost::format("%s  failed: <unknown error>") % label).str());
        }
    }
    // Runs after the handlers have ended, so the body's exception is already released and whatever
    // the fallback throws goes straight to the caller.
    if (fallback)
        fallback();
    return false;
}

} // namespace detail
} // namespace korvane
