// Log lines written from several threads at once.

#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/format.hpp>
#include <gtest/gtest.h>

#include "utils/log.hpp"

namespace {

TEST(LogMessage, ConcurrentBlocksStayWhole) {
    constexpr int threads = 6, messages = 100, lines = 3;
    // The standard library fills its table of narrowed characters on first use, from whichever
    // thread formats first (the same bytes, yet a race to ThreadSanitizer): one format beforehand
    // fills it.
    (void)(boost::format("T%d M%d L0\n") % 0 % 0).str();
    testing::internal::CaptureStderr();
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([t] {
            for (int m = 0; m < messages; ++m)
                korvane::log_message(boost::format("T%d M%d L0\nT%d M%d L1\nT%d M%d L2") % t % m % t % m % t %
                                     m);
        });
    for (auto& worker : workers)
        worker.join();
    const std::string out = testing::internal::GetCapturedStderr();

    static const std::regex line_form(
        R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d+: T(\d+) M(\d+) L(\d)$)");
    std::istringstream in(out);
    std::string line;
    int count = 0;
    std::string previous_block;
    while (std::getline(in, line)) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, line_form)) << line;
        const int position = std::stoi(m[3]);
        EXPECT_EQ(position, count % lines) << line;
        const std::string block = std::string(m[1]) + "/" + std::string(m[2]);
        if (position > 0) {
            EXPECT_EQ(block, previous_block) << line;
        }
        previous_block = block;
        ++count;
    }
    EXPECT_EQ(count, threads * messages * lines);
}

} // namespace
