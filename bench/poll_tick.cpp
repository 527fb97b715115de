// Process CPU time of one tick of the application state's poll against the test site server on
// loopback (200 sources, 200 views), for a tick of full answers and one of 304s, next to a bare
// QNetworkAccessManager loop making the same five GETs and parsing the bodies with nlohmann::json
// in the same run. Each tick is given 150 ms for its answers; the server's log is checked after.
//
//   bench_poll_tick [ticks=40]

#include "app/Classes/DataStore.hpp"
#include "app/Classes/app_fakes.hpp"

#include "support/scratch_dir.hpp"
#include "support/site_server.hpp"

#include <QCoreApplication>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <sstream>
#include <string>

#include <sys/resource.h>

namespace {

using namespace std::chrono_literals;
using korvane::test::site_server_t;

// The program writes JSON answers to a scratch directory, serves them from a local server and has
// two clients poll it in turn: the application's DataStore and a plain network loop. The store
// must have its site, the answered subscription and its user before it can be polled. Each client
// is measured first with full answers and then with revalidation, which needs the ETags left by
// the earlier ticks. At the end the server's log shows whether every request was answered, and
// that alone decides the exit status.
const char* user_id = "a5e70000-0000-4000-8000-000000000001";
const char* site_id = "5a17e000-0000-4000-8000-000000000000";

// Adds user and system time over all threads of this process, without child processes; 1 s and
// 250000 µs count as 1.25. Time spent asleep adds nothing, so the fixed waits between ticks hardly
// show.
double cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Sleeps while nothing arrives, so that only the work of the answers costs CPU time.
void run_events_for(std::chrono::milliseconds duration) {
    // The wait lasts the full duration even when the answers come early, and the reply handlers
    // run inside exec(). A reply slower than that is handled during a later wait and charged to
    // whichever tick is then running.
    QEventLoop loop;
    QTimer::singleShot(duration, &loop, &QEventLoop::quit);
    loop.exec();
}

// Wraps a payload the way the bare loop unpacks it, under the "json" key. An empty list becomes
// {"_meta":{"status":"SUCCESS"},"json":[]}.
std::string envelope(const nlohmann::json& payload) {
    return nlohmann::json{{"_meta", {{"status", "SUCCESS"}}}, {"json", payload}}.dump();
}

// The file names are the paths the bare loop requests with .json added, so a path changed in one
// place has to change in the other.
void write_site(korvane::test::scratch_dir_t& data) {
    nlohmann::json sources = nlohmann::json::array(), views = nlohmann::json::array();
    for (int i = 0; i < 200; ++i) {
        // The ids are 36 characters long, 24 of prefix and 12 zero-padded digits, and fit with
        // their terminator. The buffer is reused for the view's id, which works because the JSON
        // value has already copied the text.
        char id[40];
        std::snprintf(id, sizeof id, "5ac00000-0000-4000-8000-%012d", i);
        const std::string name = "cam" + std::to_string(i);
        sources.push_back({{"id", id},
                           {"name", name},
                           {"friendly_name", "Camera " + std::to_string(i)},
                           {"streams", {{{"is_ptz", i % 5 == 0 ? 1 : 0}}}},
                           {"is_reachable", 1},
                           {"color_presets", {{{"name", "day"}}, {{"name", "night"}}}},
                           {"last_color_preset", "day"}});
        std::snprintf(id, sizeof id, "0f000000-0000-4000-8000-%012d", i);
        // The view refers to the source of the same pass by stream name: view 7 lists "cam7_0".
        views.push_back({{"id", id},
                         {"name", "View " + std::to_string(i)},
                         {"streams", {name + "_0"}},
                         {"default_width", 1920},
                         {"default_height", 1080}});
    }
    data.write("api/v2/sources.json", envelope(sources));
    data.write("api/v2/views.json", envelope(views));
    data.write("api/v2/livestreams/alive.json", envelope(nlohmann::json::array()));
    // The extra pair of braces makes this payload a list with one recording, while the user's
    // below is a plain object.
    data.write("api/v2/recordings/active.json", envelope({{{"id", "4ec00000-0000-4000-8000-000000000001"},
                                                           {"name", "Match"},
                                                           {"court", {{"name", "Court 0"}}}}}));
    data.write(std::string("api/v2/users/") + user_id + ".json",
               envelope({{"id", user_id}, {"name", "Coach"}}));
}

// The same five GETs as the poll, the views after the sources answer, bodies parsed.
class bare_loop_t {
public:
    explicit bare_loop_t(QString base) : _base(std::move(base)) {}

    // The views are requested without an ETag even when the others revalidate, so a tick of 304
    // answers still downloads and parses the 200 views.
    void tick(bool revalidate) {
        get("/api/v2/sources", revalidate, [this] { get("/api/v2/views", false, {}); });
        get("/api/v2/livestreams/alive", revalidate, {});
        get("/api/v2/recordings/active", revalidate, {});
        get(QString("/api/v2/users/") + user_id, revalidate, {});
    }
    // Running sum of the payload sizes of all 200 answers. A full tick adds 403: 200 sources, 200
    // views, no livestreams, one recording and the two keys of the user object.
    std::size_t parsed = 0;

private:
    // Returns at once; the rest happens when the reply finishes. The callback therefore holds its
    // own copies of path and then, and this object has to outlive its open requests.
    void get(const QString& path, bool revalidate, std::function<void()> then) {
        QNetworkRequest request(QUrl(_base + path));
        request.setRawHeader("Accept", "application/json");
        request.setRawHeader("Authorization", "Bearer token-0");
        request.setRawHeader("Userid", user_id);
        request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
        // A path without a stored tag is requested unconditionally, so a first revalidating tick
        // would simply get full answers.
        if (revalidate)
            if (auto found = _etags.find(path); found != _etags.end())
                request.setRawHeader("If-None-Match", found->second);
        QNetworkReply* reply = _manager.get(request);
        QObject::connect(reply, &QNetworkReply::finished, reply, [this, reply, path, then] {
            // The reply is still emitting its signal here, so its deletion is left to the event
            // loop.
            reply->deleteLater();
            const QByteArray body = reply->readAll();
            // A 304 carries no body, and parsing an empty one would throw. Its stored tag stays as
            // it is and remains valid for the next tick.
            if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 200) {
                auto document = nlohmann::json::parse(body.begin(), body.end());
                parsed += document.at("json").size();
                _etags[path] = reply->rawHeader("ETag");
            }
            // Runs whatever the status was, so the views are requested even if the sources fail
            // and a tick keeps its five requests.
            if (then)
                then();
        });
    }

    QString _base;
    QNetworkAccessManager _manager;
    std::map<QString, QByteArray> _etags;
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    const int ticks = argc > 1 ? std::max(1, std::atoi(argv[1])) : 40;
    korvane::test::scratch_dir_t data;
    write_site(data);
    site_server_t server({data.path().string(), false});
    server.settings(R"({"any_encoding": true})");
    const QString base = QString("http://127.0.0.1:%1").arg(server.port());

    // The store's settings get a directory of their own, apart from the one being served.
    korvane::test::scratch_dir_t dir;
    platform::manual_main_queue_t queue;
    platform::notification_center_t center;
    auto sites = std::make_shared<korvane::test::fake_sites_t>();
    sites->tokens[site_id] = "token-0";
    std::ostringstream out;
    DataStore::config_t config;
    config.queue = &queue;
    config.center = &center;
    config.settings = std::make_shared<platform::settings_store_t>(
        QString::fromStdString((dir / "settings.conf").string()));
    config.sites = sites;
    config.make_dashboard = [](DataStore&) { return new korvane::test::fake_dashboard_t; };
    config.out = &out;
    DataStore store(config);
    // Both addresses lead to the local server, so it makes no difference which of them is picked.
    const QVariantMap site{{"id", site_id},
                           {"name", "Court 0"},
                           {"hostname", ""},
                           {"local_address", base},
                           {"remote_address", base}};
    store.on_sites_received({site});
    // The subscription being answered is the one made by on_sites_received, so that call has to
    // come first; back() on an empty list would be undefined. The queue is run by hand afterwards,
    // to carry out what is due before the user is set up.
    sites->subscriptions.back()->answer(base);
    queue.run_due();
    store.setup_user(user_id, false);
    bare_loop_t bare(base);

    // Warm both sides' connections first.
    store.poll_api();
    bare.tick(false);
    // Twice the time of a measured tick, as both clients' first requests share it. These answers
    // should be in before the log is counted below, so that they stay out of the tally.
    run_events_for(300ms);

    // Divides the CPU time of the whole run by the ticks: 0.2 s over 40 ticks is 5 ms each. With
    // 150 ms a tick, such a run takes at least 6 s of real time.
    auto measure = [&](const std::function<void()>& tick) {
        const double start = cpu_seconds();
        for (int i = 0; i < ticks; ++i) {
            tick();
            run_events_for(150ms);
        }
        return (cpu_seconds() - start) / ticks;
    };
    const std::size_t logged_before = server.requests().size();
    const double ours_full = measure([&] {
        // Each poll can store tags again, so they are dropped before every tick and not just once;
        // otherwise the later ticks could get 304s.
        store.cached_api()->clear_etags();
        store.poll_api();
    });
    const double bare_full = measure([&] { bare.tick(false); });
    // Has to follow the full run, whose last poll leaves the tags that this one sends.
    const double ours_304 = measure([&] { store.poll_api(); });
    const double bare_304 = measure([&] { bare.tick(true); });

    std::size_t answered = 0;
    const auto log = server.requests();
    // Counts only the entries logged since the warm-up that have a numeric status, so a request
    // that got no answer is missing from the sum.
    for (std::size_t i = logged_before; i < log.size(); ++i)
        answered += log[i].contains("status") && log[i].at("status").is_number();
    // Five requests a tick in each of the four runs: 40 ticks make 800.
    const std::size_t expected = std::size_t(ticks) * 5 * 4;
    std::printf("ticks %d, requests answered %zu of %zu, sources %lld, views %lld\n", ticks, answered,
                expected, static_cast<long long>(store.sources().size()),
                static_cast<long long>(store.views().size()));
    std::printf("tick of 200 answers: poll %.3f ms, bare loop %.3f ms, ratio %.2f (target <= 1.5)\n",
                ours_full * 1e3, bare_full * 1e3, ours_full / bare_full);
    std::printf("tick of 304 answers: poll %.3f ms, bare loop %.3f ms, ratio %.2f (target <= 1.5)\n",
                ours_304 * 1e3, bare_304 * 1e3, ours_304 / bare_304);
    // Too few or too many answers fail the run, since the times would then cover a different
    // amount of work. A ratio above its target does not.
    return answered == expected ? 0 : 1;
}
