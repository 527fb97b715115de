// The settings store on a temporary file and the notification centre's delivery rules.

#include "platform/foundation/notification_center.hpp"
#include "platform/foundation/settings_store.hpp"

#include "src/Classes/qt_application_main.hpp"
#include "src/Classes/qt_wait.hpp"
#include "support/scratch_dir.hpp"

#include <QThread>

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>
#include <vector>

namespace {

using korvane::test::eventually_with_events;
using korvane::test::run_events_for;
using korvane::test::scratch_dir_t;
using platform::notification_center_t;
using platform::notification_t;
using platform::settings_store_t;

// The same scratch folder gives the same path, which lets a second store open what a first one
// wrote, while tests with folders of their own stay apart.
QString file_in(const scratch_dir_t& dir) {
    return QString::fromStdString((dir / "settings.conf").string());
}

TEST(SettingsStore, NestedMapsAndListsReadBackFromTheFile) {
    scratch_dir_t dir;
    const QVariantList sites{
        QVariantMap{{"id", "a"}, {"name", "Court A"}},
        QVariantMap{{"id", "b"}, {"nested", QVariantList{1, "two", QVariantMap{{"x", 3.5}}}}}};
    {
        // The inner scope ends the first store before the second opens the file, so the values
        // compared below cannot come from the first store's memory.
        settings_store_t store(file_in(dir));
        store.set_value("sites", sites);
        store.set_value("users", QVariantMap{{"u1", QVariantMap{{"name", "Ann"}}}});
        store.sync();
    }
    settings_store_t again(file_in(dir));
    // Compares the whole tree, so the number, the string and the map inside the nested list must
    // survive as well.
    EXPECT_EQ(again.value("sites").toList(), sites);
    EXPECT_EQ(again.value("users").toMap().value("u1").toMap().value("name").toString(), "Ann");
    EXPECT_FALSE(again.contains("customer_code"));
    again.remove("sites");
    EXPECT_FALSE(again.contains("sites"));
}

TEST(SettingsStore, ChangesAreSignalledPerKey) {
    scratch_dir_t dir;
    settings_store_t store(file_in(dir));
    QObject context;
    std::vector<QVariant> seen;
    store.observe("customer_code", &context, [&](const QVariant& value) { seen.push_back(value); });
    store.set_value("other", 1);
    store.set_value("customer_code", "ABCD1234");
    store.remove("customer_code");
    // No events are turned before this check: observers run inside `set_value` and `remove`,
    // unlike those of the notification centre. Three changes give two calls, as "other" is not the
    // observed key.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].toString(), "ABCD1234");
    // A removal arrives as an invalid QVariant, which keeps it apart from a key set to an empty
    // string.
    EXPECT_FALSE(seen[1].isValid());
}

TEST(SettingsStore, TheEnvironmentNamesTheDefaultFile) {
    scratch_dir_t dir;
    ::setenv("KORVANE_SETTINGS", (dir / "demo.conf").c_str(), 1);
    EXPECT_EQ(settings_store_t::default_file(), QString::fromStdString((dir / "demo.conf").string()));
    ::unsetenv("KORVANE_SETTINGS");
    // With the variable unset the path changes at the next call, so the environment is read each
    // time and not remembered. Only the end of the path is fixed here.
    EXPECT_TRUE(settings_store_t::default_file().endsWith("korvane/korvane.conf"));
    EXPECT_NE(settings_store_t::default_file(), QString::fromStdString((dir / "demo.conf").string()));
}

TEST(NotificationCenter, DeliversLaterOnItsThreadFilteredBySender) {
    notification_center_t center;
    QObject context;
    int sender_a = 0, sender_b = 0;
    std::vector<std::pair<QString, QVariantMap>> any, only_a;
    std::vector<QThread*> threads;
    // A null sender takes posts from both senders. The senders are plain ints, used just for their
    // addresses.
    center.add_observer("sources_updated", nullptr, &context, [&](const notification_t& n) {
        any.emplace_back(n.name, n.user_info);
        threads.push_back(QThread::currentThread());
    });
    center.add_observer("sources_updated", &sender_a, &context,
                        [&](const notification_t& n) { only_a.emplace_back(n.name, n.user_info); });
    // Writes to `any` too, so a post delivered under the wrong name would upset the count of two.
    center.add_observer("other", nullptr, &context,
                        [&](const notification_t& n) { any.emplace_back(n.name, n.user_info); });

    center.post("sources_updated", &sender_a, {{"n", 1}});
    EXPECT_TRUE(any.empty()) << "a post never runs observers inside its own call";
    // The first post is queued before this thread starts, which fixes the order 1, 2 checked
    // below.
    std::thread poster([&] { center.post("sources_updated", &sender_b, {{"n", 2}}); });
    poster.join();
    ASSERT_TRUE(eventually_with_events([&] { return any.size() == 2; }));
    // Leaves time for a wrong second delivery to `only_a` before its size is checked.
    run_events_for(std::chrono::milliseconds(50));
    EXPECT_EQ(any[0].second.value("n").toInt(), 1);
    EXPECT_EQ(any[1].second.value("n").toInt(), 2);
    ASSERT_EQ(only_a.size(), 1u);
    EXPECT_EQ(only_a[0].second.value("n").toInt(), 1);
    for (auto* thread : threads)
        EXPECT_EQ(thread, QThread::currentThread());
}

TEST(NotificationCenter, RemovedObserversAndGoneContextsHearNothing) {
    notification_center_t center;
    int removed = 0, gone = 0, kept = 0;
    QObject context;
    auto id =
        center.add_observer("tag_shortcut", nullptr, &context, [&](const notification_t&) { ++removed; });
    {
        QObject short_lived;
        // This observer is never removed by id: its context dies at the closing brace, before the
        // first post, and that alone must silence it.
        center.add_observer("tag_shortcut", nullptr, &short_lived, [&](const notification_t&) { ++gone; });
    }
    // An observer removed by an earlier handler of the same post is skipped.
    center.add_observer("tag_shortcut", nullptr, &context, [&](const notification_t&) {
        ++kept;
        center.remove_observer(id);
    });
    center.post("tag_shortcut");
    // The post above is only queued, so this removal comes before any handler has run and covers
    // the first post as well. The handler then repeats it with the same id, so removing an id
    // twice must be harmless.
    center.remove_observer(id);
    center.post("tag_shortcut");
    // Waiting for both deliveries to the remaining observer shows that the zeros below mean
    // skipped, not merely late.
    ASSERT_TRUE(eventually_with_events([&] { return kept == 2; }));
    EXPECT_EQ(removed, 0);
    EXPECT_EQ(gone, 0);
}

} // namespace
