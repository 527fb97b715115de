// Connection answers of the real sites monitor arrive on its I/O threads while the main thread
// enters, cancels and leaves sites.

#include "app/Classes/DataStore.hpp"
#include "app/Classes/real_sites.hpp"

#include "src/Classes/qt_application_main.hpp"
#include "src/Classes/qt_wait.hpp"
#include "support/scratch_dir.hpp"
#include "support/site_server.hpp"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <memory>

namespace {

using namespace std::chrono_literals;
using korvane::test::eventually_with_events;
using korvane::test::scratch_dir_t;
using korvane::test::site_server_t;

TEST(SiteEntryThreads, AnswersFromTheMonitorsThreadsMeetEnteringCancellingAndLeaving) {
    // The monitor asks only for "/api/v2/ping", which needs no data.
    scratch_dir_t dir;
    site_server_t site_a({dir.path().string(), false});
    site_server_t site_b({dir.path().string(), false});
    korvane::test::real_sites_t profile;
    auto config = profile.config();
    DataStore store(config);

    auto address = [](const site_server_t& server) {
        return QString("http://127.0.0.1:%1").arg(server.port());
    };
    QVariantList list;
    for (int i = 0; i < 2; ++i)
        list.push_back(QVariantMap{{"id", QString("5a17e000-0000-4000-8000-00000000000%1").arg(i)},
                                   {"name", QString("Court %1").arg(i)},
                                   {"hostname", ""},
                                   {"local_address", address(i == 0 ? site_a : site_b)},
                                   {"remote_address", address(i == 0 ? site_b : site_a)}});
    // After the start (no customer code stored), so that it does not move the screen later.
    ASSERT_TRUE(eventually_with_events(
        [&] { return store.selected_view() == DataStore::SelectedView::RegisterCustomerCode; }));
    store.on_sites_received(list);

    for (int round = 0; round < 60; ++round) {
        store.enter_site(list[round % 2].toMap());
        QCoreApplication::processEvents(QEventLoop::AllEvents, round % 3);
        switch (round % 3) {
        case 0:
            store.cancel_enter_site();
            break;
        case 1:
            store.close_site();
            break;
        default:
            store.enter_site(list[(round + 1) % 2].toMap());
            break;
        }
    }
    store.close_site();
    store.enter_site(list[1].toMap());
    ASSERT_TRUE(
        eventually_with_events([&] { return store.selected_view() == DataStore::SelectedView::Dashboard; }));
    EXPECT_EQ(store.selected_site(), list[1].toMap());
    EXPECT_EQ(store.selected_site_url(), address(site_b));
}

} // namespace
