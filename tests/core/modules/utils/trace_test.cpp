#include "utils/trace.hpp"

#include <functional>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

#include <gtest/gtest.h>
#include <unistd.h>

namespace {

// Each test selects points by a function name of its own, so tests stay apart in one process.
void select(const char* function, bool value, uint32_t max_level = 0xffffffffu, uint32_t first = 0,
            uint32_t last = 0xffffffffu, const char* file = nullptr) {
    trace2::set_flags(trace2_flag_selector_t{file, function, max_level, first, last}, value);
}

std::string captured(const std::function<void()>& run) {
    testing::internal::CaptureStderr();
    run();
    return testing::internal::GetCapturedStderr();
}

// The part of a trace line after the log timestamp.
std::string body_of(const std::string& line) {
    static const std::regex stamp(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d+: )");
    std::smatch m;
    if (!std::regex_search(line, m, stamp))
        return "no timestamp in: " + line;
    return m.suffix();
}

std::string tid() {
    return "t" + std::to_string(gettid());
}

void free_point_off() {
    TRACE2_FREE("never shown");
}
void free_point_on() {
    TRACE2_FREE("shown");
}
void free_point_level(int n) {
    TRACE2_FREE_L(1, boost::format("chatty %d") % n);
    TRACE2_FREE_L(20, "per frame");
}
void registers_late() {
    TRACE2_FREE("late");
}
void connect_later() {
    TRACE2_FREE("connect");
}
void connect_first() {
    TRACE2_FREE("connect");
}
void lines_point(uint32_t& line) {
    line = __LINE__ + 1;
    TRACE2_FREE("lined");
}

std::string throwing_text() {
    throw std::runtime_error("no text");
}
void malformed_point() {
    TRACE2_FREE(throwing_text());
}
void too_few_arguments(uint32_t& line) {
    line = __LINE__ + 1;
    TRACE2_FREE(boost::format("%s and %s") % "one");
}

int guarded_work(int what) {
    TRACE2_FREE_SCOPE_EXCEPTIONS({
        if (what == 1)
            throw std::runtime_error("boom");
        if (what == 2)
            throw 7;
        return what * 10;
    });
    return -1;
}

int evaluations = 0;
std::string counted_text() {
    ++evaluations;
    return "counted";
}
void counting_point() {
    TRACE2_FREE(counted_text());
}

template <class T> struct guard_t {
    static const char* signature(T, std::function<void(T)>) { return __PRETTY_FUNCTION__; }
    guard_t() : made_in(__PRETTY_FUNCTION__) {}
    const char* made_in;
};

template <class T> struct templated_points_t {
    T value{};
    void show() const { TRACE2_L(1, boost::format("value %s") % value); }
};

struct member_points_t {
    void act() { TRACE2(std::string("acting")); }
    void act_in_lambda() {
        auto f = [this] { TRACE2("in lambda"); };
        f();
    }
};

} // namespace

TEST(Trace, PointsAreOffUntilSelected) {
    EXPECT_EQ(captured([] { free_point_off(); }), "");
    select("free_point_on", true);
    EXPECT_EQ(body_of(captured([] { free_point_on(); })), tid() + " {anonymous}::free_point_on: shown\n");
}

TEST(Trace, MemberPointShowsObjectAndLambdaCarriesEnclosingName) {
    member_points_t object;
    select("member_points_t::act", true);
    std::ostringstream address;
    address << static_cast<const void*>(&object);
    EXPECT_EQ(body_of(captured([&] { object.act(); })),
              tid() + "@" + address.str() + " {anonymous}::member_points_t::act: acting\n");
    EXPECT_EQ(body_of(captured([&] { object.act_in_lambda(); })),
              tid() + "@" + address.str() + " {anonymous}::member_points_t::act_in_lambda: in lambda\n");
}

TEST(Trace, LevelBoundAndLevelSuffix) {
    // The command-line form: empty file, level bound 1, lines 0 to 2147483648.
    trace2_set_flags(trace2_flag_selector_t{nullptr, "free_point_level", 1, 0, 2147483648u}, true);
    EXPECT_EQ(body_of(captured([] { free_point_level(7); })),
              tid() + " {anonymous}::free_point_level#1: chatty 7\n");
}

TEST(Trace, SelectorGivenBeforeRegistrationApplies) {
    select("registers_late", true);
    EXPECT_NE(captured([] { registers_late(); }).find("late"), std::string::npos);
}

TEST(Trace, LaterSelectorOverridesForRegisteredAndLaterPoints) {
    connect_first();
    select("connect_", true);
    select("connect_", false);
    EXPECT_EQ(captured([] {
                  connect_first();
                  connect_later();
              }),
              "");
}

TEST(Trace, LineBoundsAreInclusive) {
    uint32_t line = 0;
    lines_point(line);
    select("lines_point", true, 0, line + 1, line + 10);
    EXPECT_EQ(captured([&] { lines_point(line); }), "");
    select("lines_point", true, 0, line, line, __FILE__);
    EXPECT_NE(captured([&] { lines_point(line); }).find("lined"), std::string::npos);
    select("lines_point", false, 0, line, line, "no such file");
    EXPECT_NE(captured([&] { lines_point(line); }).find("lined"), std::string::npos);
}

TEST(Trace, MatchAllSelector) {
    select(nullptr, true);
    EXPECT_NE(captured([] { free_point_off(); }).find("never shown"), std::string::npos);
    select("", false);
    EXPECT_EQ(captured([] { free_point_off(); }), "");
}

TEST(Trace, FailingMessagesAreReportedAtThePoint) {
    select("malformed_point", true);
    EXPECT_EQ(body_of(captured([] { malformed_point(); })),
              tid() + " {anonymous}::malformed_point: malformed trace expression throwing_text()\n");

    uint32_t line = 0;
    too_few_arguments(line);
    select("too_few_arguments", true);
    const std::string out = body_of(captured([&] { too_few_arguments(line); }));
    std::string format_error;
    try {
        (boost::format("%s and %s") % "one").str();
    } catch (const std::exception& e) {
        format_error = e.what();
    }
    EXPECT_EQ(out, tid() +
                       " {anonymous}::too_few_arguments: error evaluating trace expression: " + format_error +
                       " " + __FILE__ + ":{anonymous}::too_few_arguments:" + std::to_string(line) + "\n");
}

TEST(Trace, ScopeExceptionsAreTracedAndRethrown) {
    EXPECT_EQ(guarded_work(3), 30);
    EXPECT_EQ(captured([] { EXPECT_THROW(guarded_work(1), std::runtime_error); }), "");
    select("guarded_work", true);
    EXPECT_EQ(body_of(captured([] { EXPECT_THROW(guarded_work(1), std::runtime_error); })),
              tid() + " {anonymous}::guarded_work: boom\n");
    EXPECT_EQ(body_of(captured([] { EXPECT_THROW(guarded_work(2), int); })),
              tid() + " {anonymous}::guarded_work: unknown exception type\n");
    EXPECT_EQ(captured([] { EXPECT_EQ(guarded_work(4), 40); }), "");
}

TEST(Trace, MessageIsEvaluatedOnlyWhenOn) {
    counting_point();
    EXPECT_EQ(evaluations, 0);
    select("counting_point", true);
    captured([] { counting_point(); });
    EXPECT_EQ(evaluations, 1);
}

TEST(Trace, CutFunctionNames) {
    struct case_t {
        const char* signature;
        const char* cut;
    };
    const auto in_lambda = [] { return __PRETTY_FUNCTION__; }();
    const std::vector<case_t> cases = {
        {__PRETTY_FUNCTION__, "Trace_CutFunctionNames_Test::TestBody"},
        {in_lambda, "Trace_CutFunctionNames_Test::TestBody"},
        {guard_t<int*>::signature(nullptr, {}), "{anonymous}::guard_t<int *>::signature"},
        {guard_t<int>().made_in, "{anonymous}::guard_t<int>::guard_t"},
        // g++ and clang spellings of one function give one name.
        {"static const char* {anonymous}::two<T, U>::g() [with T = int* const; U = std::function<void(int)>]",
         "{anonymous}::two<int *const, std::function<void (int)>>::g"},
        {"static const char *(anonymous namespace)::two<int *const, std::function<void (int)>>::g() "
         "[T = int *const, U = std::function<void (int)>]",
         "{anonymous}::two<int *const, std::function<void (int)>>::g"},
        {"static const char* ns::outer<T>::inner<U>::g() [with U = long unsigned int; T = int]",
         "ns::outer<int>::inner<unsigned long>::g"},
        {"static const char *ns::outer<int>::inner<unsigned long>::g() [T = int, U = unsigned long]",
         "ns::outer<int>::inner<unsigned long>::g"},
        {"const char* ns::np() [with int N = 4]", "ns::np"},
        {"ns::guard_t<int&>::l()::<lambda()>", "ns::guard_t<int &>::l"},
        {"void korvane::joiner_t::join(std::unique_lock<std::mutex> &)", "korvane::joiner_t::join"},
        {"korvane::joiner_t::joiner_t(std::function<void ()>)", "korvane::joiner_t::joiner_t"},
        {"void korvane::CFGuard<OpaqueCMBlockBuffer *>::reset(Reference, bool, std::function<void "
         "(Reference)>) "
         "[Reference = OpaqueCMBlockBuffer *]",
         "korvane::CFGuard<OpaqueCMBlockBuffer *>::reset"},
        {"-[SitesMonitor initWithSites:]", "[SitesMonitor initWithSites:]"},
        {"plain", "plain"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(trace2::cut_function_name(c.signature), c.cut) << c.signature;

    std::ostringstream out;
    out << trace2::flag_info_t{"f.cpp", "ns::f", 3, 0} << ' ' << trace2::flag_info_t{"f.cpp", "ns::g", 3, 20};
    EXPECT_EQ(out.str(), "ns::f ns::g#20");
}

namespace {
template <int N> void racing_point() {
    TRACE2_FREE_L(N, "racing");
}
template <int... N> std::vector<void (*)()> racing_points(std::integer_sequence<int, N...>) {
    return {&racing_point<N>...};
}
} // namespace

// A point registering while a selector is applied is matched by it exactly once, either way.
TEST(Trace, RegistrationRacesWithSelectors) {
    const auto points = racing_points(std::make_integer_sequence<int, 32>());
    testing::internal::CaptureStderr();
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (std::size_t i = t; i < points.size(); i += 4)
                points[i]();
        });
    select("racing_point", true);
    for (auto& thread : threads)
        thread.join();
    testing::internal::GetCapturedStderr();

    const std::string out = captured([&] {
        for (const auto point : points)
            point();
    });
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 32) << out;
}

TEST(Trace, ThreadIdIsTheCallingThreads) {
    select("free_point_on", true);
    std::string line, id;
    testing::internal::CaptureStderr();
    std::thread([&] {
        id = tid();
        free_point_on();
    }).join();
    line = testing::internal::GetCapturedStderr();
    EXPECT_NE(id, tid());
    EXPECT_EQ(body_of(line), id + " {anonymous}::free_point_on: shown\n");
}

TEST(Trace, ConstMemberOfTemplate) {
    const templated_points_t<int> object{5};
    select("templated_points_t", true);
    const std::string out = body_of(captured([&] { object.show(); }));
    EXPECT_EQ(out.substr(out.find(' ')), " {anonymous}::templated_points_t<int>::show#1: value 5\n");
}
