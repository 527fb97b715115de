/*
 * Keeps a registry of trace points that can be switched on and off, and writes trace messages to
 * the log. When a point is added, its function signature is cut to a short name that reads the
 * same under g++ and clang; selectors match on that name, the file, the level and the line. Each
 * selector is also stored as an action, so that it reaches points added later. One mutex guards
 * the points and the actions, while the flags are atomics that belong to the callers.
 */
#include "utils/trace.hpp"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <ostream>
#include <sstream>
#include <string_view>
#include <utility>
#include <vector>

#include <unistd.h>

#include "utils/log.hpp"

namespace trace2 {

namespace {

// The cast matters because std::isalnum is undefined for negative values, which a plain char can
// hold.
bool is_word_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// A type as g++ writes it, spelled as clang does: "int* const" as "int *const", "void(int)" as
// "void (int)", "long int" as "long". Text in clang's spelling is left as it is.
std::string clang_spelling(std::string_view type) {
    // No entry is a prefix of another, so their order is free. Matching from the first word and
    // skipping the whole match keeps "long int" from being found inside "long long int".
    static constexpr std::pair<std::string_view, std::string_view> builtins[] = {
        {"long long unsigned int", "unsigned long long"},
        {"long long int", "long long"},
        {"long unsigned int", "unsigned long"},
        {"short unsigned int", "unsigned short"},
        {"long int", "long"},
        {"short int", "short"}};
    std::string out;
    for (std::size_t i = 0; i < type.size();) {
        // A builtin must start and end at word boundaries, so "long integer_t" stays as it is.
        if (i == 0 || !is_word_char(type[i - 1])) {
            const auto builtin = std::find_if(std::begin(builtins), std::end(builtins), [&](const auto& b) {
                const std::size_t end = i + b.first.size();
                return type.substr(i, b.first.size()) == b.first &&
                       (end == type.size() || !is_word_char(type[end]));
            });
            if (builtin != std::end(builtins)) {
                out += builtin->second;
                i += builtin->first.size();
                continue;
            }
        }
        const char c = type[i++];
        // Taken from the output rather than the input, so spacing already added counts: in "int**"
        // the first star gets a blank and the second does not.
        const char before = out.empty() ? ' ' : out.back();
        if ((c == '*' || c == '&') && before != ' ' && before != '*' && before != '&' && before != '(')
            out += ' ';
        else if (c == '(' && (is_word_char(before) || before == '>'))
            out += ' ';
        else if (c == ' ' && (before == '*' || before == '&') && i < type.size() && is_word_char(type[i]))
            continue;
        out += c;
    }
    return out;
}

// g++ names a template's parameters in the name and lists their values after it
// ("ns::f<T>::g() [with T = int*; U = long int]"), where clang writes the values in the name
// ("ns::f<int *>::g() [T = int *, U = long]"). The values by name.
std::vector<std::pair<std::string_view, std::string_view>> gnu_template_values(std::string_view signature) {
    // The views point into `signature`, so the caller must keep that text alive and unchanged
    // while it uses them.
    std::vector<std::pair<std::string_view, std::string_view>> values;
    const std::size_t with = signature.rfind(" [with ");
    if (with == std::string_view::npos || signature.back() != ']')
        return values;
    // 7 is the length of " [with "; the eighth character taken off is the closing bracket.
    std::string_view list = signature.substr(with + 7, signature.size() - with - 8);
    while (!list.empty()) {
        // A semicolon inside nested brackets belongs to a value and does not end the entry.
        int depth = 0;
        std::size_t end = 0;
        for (; end < list.size(); ++end) {
            const char c = list[end];
            if (c == '<' || c == '(' || c == '[')
                ++depth;
            else if (c == '>' || c == ')' || c == ']')
                --depth;
            else if (c == ';' && depth == 0)
                break;
        }
        const std::string_view entry = list.substr(0, end);
        // Steps over "; " as well; the last entry has no separator, hence the std::min.
        list.remove_prefix(std::min(end + 2, list.size()));
        const std::size_t equals = entry.find(" = ");
        if (equals == std::string_view::npos)
            continue;
        std::string_view name = entry.substr(0, equals);
        if (const std::size_t blank = name.rfind(' '); blank != std::string_view::npos)
            name.remove_prefix(blank + 1); // "int N" names N
        values.emplace_back(name, entry.substr(equals + 3));
    }
    return values;
}

} // namespace

// Gives an empty string for null or for a signature without a name. For example, "void ns::f<T>(T)
// [with T = int*]" is first narrowed to "ns::f<T>", then T is replaced and respelled, giving
// "ns::f<int *>".
std::string cut_function_name(const char* raw) {
    if (!raw)
        return {};
    // clang spells an anonymous namespace "(anonymous namespace)", g++ "{anonymous}".
    std::string spelled(raw);
    // Replaced before the scan below, which would stop at this spelling's parenthesis and take its
    // blank for the end of a return type.
    static constexpr std::string_view clang_anonymous = "(anonymous namespace)";
    for (std::size_t at; (at = spelled.find(clang_anonymous)) != std::string::npos;)
        spelled.replace(at, clang_anonymous.size(), "{anonymous}");
    const char* signature = spelled.c_str();
    std::size_t start = 0, i = 0, last_open = 0;
    int depth = 0;
    bool seen_open = false, seen_close = false;
    // Finds the end of the name at the first parenthesis outside template brackets, and its start
    // after the last blank outside them.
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
    // A bracketed signature such as "-[A f:]" has a blank within its name; starting at the bracket
    // keeps "[A f:]" whole.
    if (seen_open && seen_close)
        start = last_open;
    // clang binds a returned pointer or reference to the name: "const char *ns::f()".
    while (start < i && (signature[start] == '*' || signature[start] == '&'))
        ++start;
    if (start >= i)
        return {};
    const std::string_view name(signature + start, i - start);
    // Both compilers give the same name: the template arguments as clang writes them, g++'s
    // parameter names replaced by their values.
    const auto values = gnu_template_values(spelled);
    std::string cut, arguments;
    depth = 0;
    for (std::size_t at = 0; at < name.size();) {
        const char c = name[at];
        // Only whole words inside template brackets are looked up, so a function that shares a
        // parameter's name keeps its own.
        if (depth > 0 && is_word_char(c) && (at == 0 || !is_word_char(name[at - 1]))) {
            std::size_t end = at;
            while (end < name.size() && is_word_char(name[end]))
                ++end;
            const std::string_view word = name.substr(at, end - at);
            const auto value =
                std::find_if(values.begin(), values.end(), [&](const auto& v) { return v.first == word; });
            arguments += value != values.end() ? value->second : word;
            at = end;
            continue;
        }
        ++at;
        // The outermost brackets go to `cut` and nested ones to `arguments`, so each complete
        // argument list is respelled in one go.
        if (c == '<' && depth++ == 0) {
            cut += c;
            continue;
        }
        if (c == '>' && --depth == 0) {
            cut += clang_spelling(arguments);
            arguments.clear();
        }
        (depth > 0 ? arguments : cut) += c;
    }
    // Something is left here only if a bracket was never closed; it is kept without respelling.
    cut += arguments;
    return cut;
}

namespace {

// File and function match as substrings, so an empty string matches every point; both line bounds
// are inclusive.
bool matches(const std::string& file, const std::string& function, uint32_t max_level, uint32_t first_line,
             uint32_t last_line, const flag_info_t& info) {
    return std::strstr(info.file, file.c_str()) && std::strstr(info.function, function.c_str()) &&
           info.level <= max_level && first_line <= info.line && info.line <= last_line;
}

long thread_id() {
    // The system call is made once per thread and its result reused for later lines.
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

// `enabled` is kept by address, so it must stay alive as long as the registry may set it. The
// returned info carries the cut name.
flag_info_t flag_registry_t::add(flag_info_t info, std::atomic<bool>& enabled) {
    // Cut names live for the whole process; points hold plain pointers to them.
    const std::string cut = cut_function_name(info.function);
    char* name = new char[cut.size() + 1];
    std::memcpy(name, cut.c_str(), cut.size() + 1);
    info.function = name;

    // Adding the point and replaying the actions under one lock means a selector set on another
    // thread either finds the point or is already among the actions.
    std::lock_guard lock(_mutex);
    // `infos` and `flags` must grow together, as set_flags uses one index for both.
    infos.push_back(info);
    flags.push_back(&enabled);
    // Replayed in the order they were set, so the last match decides: a file switched on and then
    // one of its functions off leaves that function off.
    for (const auto& action : actions)
        if (action.predicate(info))
            enabled.store(action.value, std::memory_order_relaxed);
    return info;
}

void flag_registry_t::set_flags(const trace2_flag_selector_t& selector, bool value) {
    // Copied because the stored action outlives the selector's pointers; null becomes the empty
    // string and so does not restrict the match.
    std::string file = selector.file ? selector.file : "";
    std::string function = selector.function ? selector.function : "";
    const uint32_t max_level = selector.max_level, first_line = selector.first_line,
                   last_line = selector.last_line;

    std::lock_guard lock(_mutex);
    for (std::size_t i = 0; i < infos.size(); ++i)
        if (matches(file, function, max_level, first_line, last_line, infos[i]))
            flags[i]->store(value, std::memory_order_relaxed);
    // Comes after the loop, which still reads the strings moved from here. Actions are not merged,
    // so each call adds one.
    actions.push_back(action_t{[file = std::move(file), function = std::move(function), max_level, first_line,
                                last_line](const flag_info_t& info) {
                                   return matches(file, function, max_level, first_line, last_line, info);
                               },
                               value});
}

flag_registry_t& flag_registry() {
    // Built on the first call, so points added during static initialisation find it ready.
    static flag_registry_t registry;
    return registry;
}

void set_flags(const trace2_flag_selector_t& selector, bool value) {
    flag_registry().set_flags(selector, value);
}

void trace(const trace_info_t& info, const char* message) {
    korvane::log_message(line_head(info) + (message ? message : ""));
}

void trace(const trace_info_t& info, const std::string& message) {
    korvane::log_message(line_head(info) + message);
}

void trace(const trace_info_t& info, const boost::format& message) {
    std::string text;
    // str() throws when the format got fewer arguments than it asks for; the log line then names
    // the trace point instead of the error reaching the traced code.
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
    // Null unless an exception is being handled, so this has to be called from within a catch
    // block to report anything.
    const std::exception_ptr current = std::current_exception();
    if (!current)
        return;
    // The inner try sorts the exception by type; the outer one catches what trace itself throws,
    // which would otherwise terminate the process because the function is noexcept.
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

extern "C" void trace2_set_flags(trace2_flag_selector_t selector, bool value) {
    trace2::set_flags(selector, value);
}

namespace trace2::detail {
// Must be called while an exception is being handled; a bare throw without one calls
// std::terminate.
void rethrow_current() {
    throw;
}
} // namespace trace2::detail
