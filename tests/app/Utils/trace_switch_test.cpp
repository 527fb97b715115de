// "-t EXPRESSION" on the command line: which trace points it switches on and what it prints.

#include "app/Utils/TraceSwitch.hpp"

#include "utils/trace.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

// A trace point as a source file would register it.
trace2::flag_info_t point(const char* function, uint32_t level, uint32_t line = 10) {
    return trace2::flag_info_t{"some/file.cpp", function, line, level};
}

TEST(TraceSwitch, SwitchesOnTheNamedFunctionsLowLevelPointsInArgumentOrder) {
    // The registry keeps the points' switches and names for the process, as it does a source's.
    static trace2::flag_t alpha0(point("void Alpha::run()", 0));
    static trace2::flag_t alpha1(point("void Alpha::run()", 1, 2147483648u));
    static trace2::flag_t alpha2(point("void Alpha::run()", 2));
    static trace2::flag_t beta(point("void Beta::go()", 0));
    static trace2::flag_t dash(point("void -dash::x()", 0));
    static trace2::flag_t other(point("void Other::y()", 1));
    static trace2::flag_t other2(point("void Other::y()", 2));

    struct case_t {
        QStringList arguments;
        std::vector<std::string> lines;
        std::vector<const trace2::flag_t*> on;
    };
    // Selections add up: each case lists what is on after it.
    const std::vector<case_t> cases{
        {{"/usr/bin/client", "Alpha"}, {}, {}},
        {{"/usr/bin/client", "-t"}, {}, {}},
        {{"/usr/bin/client", "-t", "-t", "Alpha"}, {"setting trace \"Alpha\""}, {&alpha0, &alpha1}},
        {{"/usr/bin/client", "-t", "-dash", "Beta"}, {"setting trace \"-dash\""}, {&alpha0, &alpha1, &dash}},
        {{"/usr/bin/client", "-t", "Beta", "-t", "Later"},
         {"setting trace \"Beta\"", "setting trace \"Later\""},
         {&alpha0, &alpha1, &dash, &beta}},
        {{"/usr/bin/client", "-t", ""}, {"setting trace \"\""}, {&alpha0, &alpha1, &dash, &beta, &other}},
    };
    const std::vector<const trace2::flag_t*> all{&alpha0, &alpha1, &alpha2, &beta, &dash, &other, &other2};
    for (const auto& c : cases) {
        if (c.arguments.last().isEmpty()) {
            // A point registered after its selection is switched on as it registers.
            static trace2::flag_t later(point("void Later::z()", 1));
            EXPECT_TRUE(later.enabled.load());
        }
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        std::ostringstream out;
        apply_arguments(c.arguments, out);
        std::vector<std::string> lines;
        std::istringstream in(out.str());
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        EXPECT_EQ(lines, c.lines);
        for (auto* flag : all) {
            const bool expected = std::find(c.on.begin(), c.on.end(), flag) != c.on.end();
            EXPECT_EQ(flag->enabled.load(), expected) << flag->info.function << " level " << flag->info.level;
        }
    }
}

} // namespace
