#include "utils/trace.hpp"

#include <cstring>
#include <ostream>
#include <sstream>
#include <string_view>

#include <unistd.h>

#include "utils/log.hpp"

namespace trace2 {

std::string cut_function_name(const char* raw) {
    if (!raw)
        return {};
    // clang spells an anonymous namespace "(anonymous namespace)", g++ "{anonymous}".
    std::string spelled(raw);
    static constexpr std::string_view clang_anonymous = "(anonymous namespace)";
    for (std::size_t at; (at = spelled.find(clang_anonymous)) != std::string::npos;)
        spelled.replace(at, clang_anonymous.size(), "{anonymous}");
    const char* signature = spelled.c_str();
    std::size_t start = 0, i = 0, last_open = 0;
    int depth = 0;
    bool seen_open = false, seen_close = false;
    for (; signature[i] != '\0'; ++i) {
        const char c = signature[i];
        if (c == '(' && depth == 0)
            break;
        if (c == '<')
            ++depth;
        else if (c == '>')
            --depth;
        else if (c == ' ' && depth == 0)
            start = i + 1;
        else if (c == '[') {
            last_open = i;
            seen_open = true;
        } else if (c == ']')
            seen_close = true;
    }
    if (seen_open && seen_close)
        start = last_open;
    return start < i ? std::string(signature + start, i - start) : std::string();
}

namespace {

bool matches(const std::string& file, const std::string& function, uint32_t max_level, uint32_t first_line,
             uint32_t last_line, const flag_info_t& info) {
    return std::strstr(info.file, file.c_str()) && std::strstr(info.function, function.c_str()) &&
           info.level <= max_level && first_line <= info.line && info.line <= last_line;
}

long thread_id() {
    thread_local const long id = static_cast<long>(gettid());
    return id;
}

std::string line_head(const trace_info_t& info) {
    std::ostringstream out;
    out << 't' << thread_id();
    if (info.object)
        out << '@' << info.object;
    out << ' ' << info.info << ": ";
    return out.str();
}

} // namespace

std::ostream& operator<<(std::ostream& out, const flag_info_t& info) {
    out << info.function;
    if (info.level != 0)
        out << '#' << info.level;
    return out;
}

flag_info_t flag_registry_t::add(flag_info_t info, std::atomic<bool>& enabled) {
    // Cut names live for the whole process; points hold plain pointers to them.
    const std::string cut = cut_function_name(info.function);
    char* name = new char[cut.size() + 1];
    std::memcpy(name, cut.c_str(), cut.size() + 1);
    info.function = name;

    std::lock_guard lock(_mutex);
    infos.push_back(info);
    flags.push_back(&enabled);
    for (const auto& action : actions)
        if (action.predicate(info))
            enabled.store(action.value, std::memory_order_relaxed);
    return info;
}

void flag_registry_t::set_flags(const trace2_flag_selector_t& selector, bool value) {
    std::string file = selector.file ? selector.file : "";
    std::string function = selector.function ? selector.function : "";
    const uint32_t max_level = selector.max_level, first_line = selector.first_line,
                   last_line = selector.last_line;

    std::lock_guard lock(_mutex);
    for (std::size_t i = 0; i < infos.size(); ++i)
        if (matches(file, function, max_level, first_line, last_line, infos[i]))
            flags[i]->store(value, std::memory_order_relaxed);
    actions.push_back(action_t{[file = std::move(file), function = std::move(function), max_level, first_line,
                                last_line](const flag_info_t& info) {
                                   return matches(file, function, max_level, first_line, last_line, info);
                               },
                               value});
}

flag_registry_t& flag_registry() {
    static flag_registry_t registry;
    return registry;
}

void set_flags(const trace2_flag_selector_t& selector, bool value) { flag_registry().set_flags(selector, value); }

void trace(const trace_info_t& info, const char* message) {
    korvane::log_message(line_head(info) + (message ? message : ""));
}

void trace(const trace_info_t& info, const std::string& message) { korvane::log_message(line_head(info) + message); }

void trace(const trace_info_t& info, const boost::format& message) {
    std::string text;
    try {
        text = message.str();
    } catch (const std::exception& e) {
        text = (boost::format("error evaluating trace expression: %s %s:%s:%s") % e.what() % info.info.file %
                info.info.function % info.info.line)
                   .str();
    }
    korvane::log_message(line_head(info) + text);
}

void report_scope_exception_t::report_current() const noexcept {
    const std::exception_ptr current = std::current_exception();
    if (!current)
        return;
    try {
        try {
            std::rethrow_exception(current);
        } catch (const std::exception& e) {
            trace(info, e.what());
        } catch (...) {
            trace(info, "unknown exception type");
        }
    } catch (...) {
        // Reporting must not replace the exception being reported.
    }
}

} // namespace trace2

extern "C" void trace2_set_flags(trace2_flag_selector_t selector, bool value) { trace2::set_flags(selector, value); }

namespace trace2::detail {
void rethrow_current() { throw; }
} // namespace trace2::detail
