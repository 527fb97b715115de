// The session player's top bar and its dialogs as models: the buffer bar's colours and painted
// halves, the PTZ list's labels, the bar's presence table and session list, the camera dialog's
// images and selection, the joystick-track dialog's tracks and body; then over a real session
// model against the test site server: the PTZ cameras of a live recording, the preview request,
// the camera dialog's choice with its delayed clear, and the joystick track's create and resume.

#include "app/Views/Player/Controls/BufferProgressBar.hpp"
#include "app/Views/Player/Controls/PTZControlsModel.hpp"
#include "app/Views/Player/Dialogs/CameraDialogModel.hpp"
#include "app/Views/Player/Dialogs/JoystickTrackDialogModel.hpp"
#include "app/Views/Player/TopViewModel.hpp"

#include "app/Classes/LiveWindows.hpp"
#include "app/Classes/player_fixture.hpp"
#include "app/Views/Colors.hpp"
#include "app/Views/Views.hpp"
#include "src/Classes/qt_wait.hpp"
#include "support/site_server.hpp"

#include <QImage>
#include <QJSValue>
#include <QPainter>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using korvane::test::eventually_with_events;
using korvane::test::scratch_dir_t;
using korvane::test::site_server_t;
using Bar = BufferProgressBar;

TEST(BufferProgressBar, FillColourTellsTheConnection) {
    // Comparisons with NaN are false, so it passes the limits for red and orange and ends up white
    // like a fast connection.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct case_t {
        float mbps;
        bool disconnected;
        QColor colour;
    };
    // The limits belong to the better colour: 5.0 is already orange and 10.0 already white. Zero
    // and negative rates are orange, not red, so a missing measurement does not look like a poor
    // connection. A lost connection is red whatever the rate, even at 50.
    const std::vector<case_t> cases = {
        {4.9f, false, Colors::Red()},    {5.0f, false, Colors::Orange()}, {9.99f, false, Colors::Orange()},
        {10.0f, false, Colors::White()}, {0.0f, false, Colors::Orange()}, {-1.0f, false, Colors::Orange()},
        {nan, false, Colors::White()},   {50.0f, true, Colors::Red()},    {0.0f, true, Colors::Red()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Bar::color_for(c.mbps, c.disconnected), c.colour) << c.mbps << " " << c.disconnected;
}

TEST(BufferProgressBar, HalvesGrowFromTheMiddleUnderTheMark) {
    // Painted at twice the size, columns read in points: what each of the bar's columns shows.
    const auto paint = [](const std::optional<Bar::values_t>& values) {
        // 200 by 16 pixels at a scale of 2 give a bar of 100 by 8 points. A new QImage holds
        // undefined pixels, hence the transparent fill before painting.
        QImage image(200, 16, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.scale(2, 2);
        Bar::draw(painter, QSizeF(100, 8), values);
        // The painter must let go of the image before the image is returned.
        painter.end();
        return image;
    };
    // Turns a column in points into pixels, so x = 24 reads pixel 48. Pixel row 8 is the vertical
    // middle of the bar.
    const auto at = [](const QImage& image, double x) { return image.pixelColor(int(x * 2), 8); };
    QColor track = Colors::GrayLight();
    track.setAlphaF(0.3f);
    // Allows a difference of 2 per channel, because storing a half-transparent colour in
    // premultiplied form and reading it back loses a little to rounding.
    const auto near = [](QColor a, QColor b) {
        return std::abs(a.red() - b.red()) <= 2 && std::abs(a.green() - b.green()) <= 2 &&
               std::abs(a.blue() - b.blue()) <= 2 && std::abs(a.alpha() - b.alpha()) <= 2;
    };
    const QColor fill = Colors::White();

    // Forward 1, backward 0.5: the right half, and the right half of the left half.
    const QImage both = paint(Bar::values_t{1.0f, 0.5f, 20.0f, false});
    for (double x : {10.0, 24.0})
        EXPECT_TRUE(near(at(both, x), track)) << x;
    for (double x : {26.0, 40.0, 49.0, 54.0, 75.0, 98.0})
        EXPECT_TRUE(near(at(both, x), fill)) << x;
    // The mark is painted over the fill: these columns are black although both halves meet here,
    // and the columns 49 and 54 beside it are not.
    for (double x : {50.5, 52.5})
        EXPECT_TRUE(near(at(both, x), Colors::Black())) << x;

    // Nothing buffered: the track and the mark.
    const QImage none = paint(Bar::values_t{0.0f, 0.0f, 20.0f, false});
    for (double x : {10.0, 49.0, 54.0, 90.0})
        EXPECT_TRUE(near(at(none, x), track)) << x;
    EXPECT_TRUE(near(at(none, 51), Colors::Black()));

    // Past 1 stops at the edge; below 0 draws nothing; no player: the track only.
    const QImage past = paint(Bar::values_t{3.0f, -0.5f, 2.0f, false});
    EXPECT_TRUE(near(at(past, 99), Colors::Red()));
    EXPECT_TRUE(near(at(past, 40), track));
    const QImage bare = paint(std::nullopt);
    // Column 51 would be black with a player; without values even the mark is left out.
    for (double x : {10.0, 51.0, 75.0})
        EXPECT_TRUE(near(at(bare, x), track)) << x;
}

TEST(PTZControls, LabelIsTheLastPieceOfTheFriendlyName) {
    // The name is cut at the hyphens, the last piece that is not empty is taken, and blanks around
    // it are removed. "Court 1 -" ends in an empty piece and falls back to "Court 1". "Court 1 - "
    // ends in a single blank, which counts as a piece and trims to nothing.
    const std::vector<std::pair<QString, QString>> cases = {
        {"Camera 4", "Camera 4"},
        {"  Camera 4\t", "Camera 4"},
        {"Court 1 - North - PTZ 2", "PTZ 2"},
        {"Court 1 - ", ""},
        {"Court 1 -", "Court 1"},
        {"Court 1 --PTZ", "PTZ"},
        {"", ""},
        {"---", ""},
    };
    for (const auto& [name, label] : cases)
        EXPECT_EQ(PTZControlsModel::label_for(name), label) << name.toStdString();
}

TEST(TopBar, ControlsArePresentAsTheSessionAllows) {
    using In = TopViewModel::inputs_t;
    struct case_t {
        const char* name;
        In state;
        // Switcher, PTZ selector, track stop, spinner and buffer bar.
        const char* presence;
    };
    // The fields are given by position: player, recording, live, read-only, number of active
    // sessions, tracking. Reordering inputs_t would change the meaning of these rows without a
    // compile error where the types still fit.
    const std::vector<case_t> cases = {
        {"nothing open", In{}, "----"},
        {"a live session of two", In{true, true, true, false, 2, false}, "SP-B"},
        {"one active session", In{true, true, true, false, 1, false}, "-P-B"},
        {"read-only user", In{true, true, true, true, 3, false}, "S--B"},
        {"not live", In{true, true, false, false, 3, false}, "---B"},
        {"tracking", In{true, true, false, false, 0, true}, "--TB"},
        {"recording without a player", In{false, true, true, false, 2, true}, "S---"},
    };
    for (const auto& c : cases) {
        // The switcher needs a second active session, since one alone is the session already open.
        // Without a player just the switcher may remain: the last row is live and tracking, and
        // still shows neither the PTZ selector nor the stop button.
        const auto p = TopViewModel::presence_for(c.state);
        const std::string got = std::string(p.live_session_switcher ? "S" : "-") +
                                (p.ptz_selector ? "P" : "-") + (p.track_stop ? "T" : "-") +
                                (p.spinner_and_buffer_bar ? "B" : "-");
        EXPECT_EQ(got, c.presence) << c.name;
    }
}

TEST(TopBar, OtherSessionsLeaveTheOpenRecordingOutWhateverItsCase) {
    const QString open = "4ec00000-0000-4000-8000-00000000000a";
    const auto session = [](const char* id, const char* name) {
        return Session{QUuid::fromString(QString(id)), name, Court{"Court 1"}};
    };
    // The open recording is listed in upper case here and asked for in upper case below, while
    // "Other" differs in its last digit alone. A match must go by the UUID's value, not its
    // spelling.
    const QList<Session> active = {session("4EC00000-0000-4000-8000-00000000000A", "This"),
                                   session("4ec00000-0000-4000-8000-00000000000b", "Other")};
    const auto others = TopViewModel::other_sessions(active, true, open.toUpper());
    ASSERT_EQ(others.size(), 1);
    EXPECT_EQ(others[0].name, "Other");
    // Without an open recording, or with one whose id is unknown, the list is empty instead of
    // offering each active session: there is nothing to tell the open one from the others.
    EXPECT_TRUE(TopViewModel::other_sessions(active, false, open).isEmpty()) << "no recording";
    EXPECT_TRUE(TopViewModel::other_sessions(active, true, "").isEmpty()) << "a recording without its id";
}

TEST(CameraDialog, IconImageByKindHalfAndName) {
    struct case_t {
        bool ptz, pano;
        float y;
        const char* name;
        const char* image;
    };
    // PTZ wins over panorama, as "Both" shows, and a y of exactly 0.5 counts as the lower half.
    // "Main TV Feed" contains both words and gets the feed image. "TV2" sits at 0.1 and still gets
    // an "up" image. A name that fits nothing gets the plain icon.
    const std::vector<case_t> cases = {
        {true, false, 0.75f, "PTZ", "camera-icon-ptz-up"},
        {true, false, 0.5f, "PTZ", "camera-icon-ptz-down"},
        {true, true, 0.75f, "Both", "camera-icon-ptz-up"},
        {false, true, 0.75f, "Pano", "camera-icon-pano-up"},
        {false, true, 0.25f, "Pano", "camera-icon-pano-down"},
        {false, false, 0.9f, "Main TV Feed", "camera-icon-feed-up"},
        {false, false, 0.1f, "TV2", "camera-icon-tv-up"},
        {false, false, 0.9f, "Tribune", "camera-icon"},
    };
    for (const auto& c : cases) {
        KorvaneView view;
        view.is_ptz = c.ptz;
        view.is_pano = c.pano;
        view.icon.y = c.y;
        view.name = c.name;
        EXPECT_EQ(CameraDialogModel::image_for(view), c.image) << c.name << " " << c.y;
        // Checks that the name leads to an image that exists, so renaming an image file without
        // changing the model fails here.
        EXPECT_FALSE(views::image_path(c.image).isEmpty())
            << c.image << " is one of the application's images";
    }
    EXPECT_FALSE(views::image_path("fallback-court-landscape").isEmpty());
}

TEST(CameraDialog, OnlyTheViewOnScreenIsSelected) {
    KorvaneView view;
    view.id = "6f1c2a3e-0000-4000-8000-000000000100";
    // Never given an id. Two absent ids compare equal, so the validity flag is what keeps such a
    // view from being ringed when nothing is on screen.
    KorvaneView absent;
    EXPECT_TRUE(CameraDialogModel::is_selected(view, true, view.id));
    EXPECT_FALSE(CameraDialogModel::is_selected(view, false, view.id)) << "no valid view";
    EXPECT_FALSE(CameraDialogModel::is_selected(view, true, std::nullopt));
    EXPECT_FALSE(CameraDialogModel::is_selected(absent, true, view.id));
    EXPECT_TRUE(CameraDialogModel::is_selected(absent, true, std::nullopt)) << "two absent ids are equal";
}

// Makes a tracking stream with an id of its own. The running number is padded to the twelve digits
// of the last UUID group, so the first stream ends in 000000000001. The name is derived from the
// id in the form "joystick_" plus UUID, the same form that the dialog posts for a new track. An
// empty view string means no view; null is not allowed, since the pointer is read.
korvane::schemas::recording_t::tracking_stream_t
stream(const char* friendly, const char* view,
       korvane::schemas::recording_t::tracking_stream_t::kind_t kind =
           korvane::schemas::recording_t::tracking_stream_t::kind_t::joystick) {
    // Lives as long as the process, so ids stay distinct across tests and not just within one.
    static int count = 0;
    korvane::schemas::recording_t::tracking_stream_t s;
    s.id = korvane::schemas::uuid_t(
        QString("7a000000-0000-4000-8000-%1").arg(++count, 12, 10, QChar('0')).toStdString());
    s.name = std::string("joystick_") + std::string(s.id);
    s.friendly_name = friendly;
    s.kind = kind;
    if (*view)
        s.view_id = korvane::schemas::uuid_t(view);
    return s;
}

TEST(JoystickTrack, TracksOfTheViewWithoutSensorsInDescendingOrder) {
    using kind_t = korvane::schemas::recording_t::tracking_stream_t::kind_t;
    const char* view = "6f1c2a3e-0000-4000-8000-000000000100";
    const char* other = "6f1c2a3e-0000-4000-8000-000000000101";
    // For the first view, "third", both "second" tracks and "first" remain. The sensor track goes
    // by its kind, "elsewhere" by its view. "everywhere" goes too: unlike in the tracking dialog,
    // a track without a view is not offered under a particular one.
    const std::vector<Track> streams = {
        Track(stream("first", view)),
        Track(stream("third", view)),
        Track(stream("sensor", view, kind_t::sensor)),
        Track(stream("second", view, kind_t::autoptz)),
        Track(stream("elsewhere", other)),
        Track(stream("everywhere", "")),
        Track(stream("second", view)),
    };
    // Asked for in upper case although the tracks hold the id in lower case, so letter case must
    // not matter.
    const auto tracks = JoystickTrackDialogModel::tracks_for_view(streams, QString(view).toUpper());
    EXPECT_EQ(JoystickTrackDialogModel::labels_for(tracks),
              QStringList({"Choose a track", "third", "second", "second", "first"}));
    ASSERT_EQ(tracks.size(), 4u);
    // Both tracks are called "second", and only their ids tell them apart: streams[3] came before
    // streams[6] and must stay in front.
    EXPECT_EQ(tracks[1].ID(), streams[3].ID()) << "a stable sort keeps equal names in their order";
    EXPECT_EQ(tracks[2].ID(), streams[6].ID());
    const auto unviewed = JoystickTrackDialogModel::tracks_for_view(streams, std::nullopt);
    ASSERT_EQ(unviewed.size(), 1u) << "absent view ids are equal";
    EXPECT_EQ(unviewed[0].friendly_name(), "everywhere");
    EXPECT_EQ(JoystickTrackDialogModel::labels_for({}), QStringList({"No tracks available"}));
}

// ---- Over a real session model, against the test site server ----

std::string envelope(const std::string& payload) {
    // The site's usual answer around a payload. The payload is pasted in as it is and must be
    // valid JSON already.
    return R"({"_meta": {"status": "SUCCESS"}, "json": )" + payload + "}";
}

// The site's list of active recordings gives this same id in upper case, so the switcher must
// recognise the open recording in spite of the spelling.
const char* const recording_id = "4ec00000-0000-4000-8000-00000000000a";

std::string source(int i, const std::string& friendly) {
    // The number becomes the last digit of the id, so it has to stay below 10. The name, "ptz1"
    // and so on, is what a view's stream refers to; the friendly name is what the user sees.
    return R"({"id": "5ac00000-0000-4000-8000-00000000000)" + std::to_string(i) + R"(", "name": "ptz)" +
           std::to_string(i) + R"(", "friendly_name": ")" + friendly +
           R"(", "streams": [{"is_ptz": 1}], "is_reachable": 1})";
}

// The site's lists, the same for every test.
struct bar_site_t {
    // Declared before the server so that it is destroyed after it: the server reads its answers
    // from this directory.
    scratch_dir_t data;
    std::unique_ptr<site_server_t> server;
    bar_site_t() {
        data.write("api/v2/sources.json",
                   envelope("[" + source(1, "Court 1 - North") + ", " + source(2, "Court 1 - South") + ", " +
                            source(3, "Tribune") + "]"));
        data.write("api/v2/views.json", envelope("[]"));
        data.write("api/v2/livestreams/alive.json", envelope("[]"));
        data.write("api/v2/recordings/active.json",
                   envelope(std::string(R"([{"id": "4EC00000-0000-4000-8000-00000000000A", "name": "This",
                                 "court": {"name": "Court 1"}},
                                {"id": "4ec00000-0000-4000-8000-00000000000b", "name": "Other",
                                 "court": {"name": "Court 2"}}])")));
        server = std::make_unique<site_server_t>(site_server_t::config_t{data.path().string(), false});
    }
    static bar_site_t& get() {
        // Built on first use and shared by the tests of this process. What one test leaves on the
        // server must therefore be cleared by the next one's SetUp.
        static bar_site_t instance;
        return instance;
    }
};

// Preview windows that only record their request and close when told.
struct preview_factory_t final : LiveWindowFactory {
    struct window_t final : LivePlayerWindow {
        bool is_closed = false;
        bool closed() const override { return is_closed; }
        void close() override { is_closed = true; }
        void raise() override {}
        QString frame_descriptor() const override { return {}; }
        void set_frame_descriptor(const QString&) override {}
    };
    std::vector<CameraPreviewWindowRequest> made;
    std::vector<std::shared_ptr<window_t>> windows;
    std::shared_ptr<LivePlayerWindow> make_livestream_window(const LivestreamWindowRequest&) override {
        return nullptr;
    }
    std::shared_ptr<LivePlayerWindow>
    make_camera_preview_window(const CameraPreviewWindowRequest& request) override {
        made.push_back(request);
        // The window handed out is the one kept here, so a test that calls close() on it changes
        // what the registry sees through closed().
        windows.push_back(std::make_shared<window_t>());
        return windows.back();
    }
};

class SessionTopBar : public korvane::test::PlayerFixture {
protected:
    bar_site_t& site_data = bar_site_t::get();
    // Bound through site_data, which has to stay declared above it.
    site_server_t& server = *site_data.server;

    void SetUp() override {
        // The server outlives the test, so answers scripted and requests recorded earlier are
        // dropped first. The checks that count POSTs rely on this.
        server.reset();
        server.settings(R"({"any_encoding": true})");
        // The port is known only at run time. Address and token are set before a test opens its
        // session.
        site_url = QString("http://127.0.0.1:%1").arg(server.port());
        sites->tokens[site(0).value("id").toString()] = "token-0";
    }
    // A live recording: views 0 to 2 PTZ on the site's three sources, view 3 on a source the
    // site does not list, view 4 a panorama; each icon at its own place.
    static korvane::schemas::local_recording_t live_recording(int ptz_views = 4) {
        auto manifest = korvane::test::six_views();
        manifest.id = korvane::schemas::uuid_t(recording_id);
        manifest.is_live = true;
        // A copy, not a reference: pushing into video_streams below may move its elements and
        // leave a reference to the first one dangling.
        const auto camera = manifest.video_streams.front();
        for (int i = 0; i < ptz_views; ++i) {
            auto& view = manifest.views[std::size_t(i)];
            // View and video stream are joined by this name, and so are view and source: "ptz1" to
            // "ptz3" exist on the site, "ptz4" for view 3 does not.
            view.streams = {"ptz" + std::to_string(i + 1)};
            view.cameras.front().is_ptz = true;
            manifest.video_streams.push_back(camera);
            manifest.video_streams.back().name = view.streams.front();
        }
        // The second camera is what makes view 4 a panorama; no flag is set for it.
        manifest.views[4].cameras.push_back(manifest.views[4].cameras.front());
        // Gives the dialog test distinct values to find again: view 1 sits at y 0.75 with an angle
        // of 30, in the upper half, and view 4 at y 0.25, in the lower one.
        for (std::size_t i = 0; i < manifest.views.size(); ++i)
            manifest.views[i].icon = {0.1f + 0.15f * float(i), i % 2 ? 0.75f : 0.25f, 30.0f * float(i)};
        return manifest;
    }
    // Opened, and the site's lists polled in.
    void open_live(int ptz_views = 4) {
        open(live_recording(ptz_views));
        show(0);
        store->poll_api();
        // The poll is answered asynchronously, so events are processed until both lists have
        // arrived. Waiting for one of them would let a test start with the other still empty.
        ASSERT_TRUE(eventually_with_events(
            [&] { return store->sources().size() == 3 && store->active_sessions().size() == 2; }, 10s))
            << out.str();
    }
    std::vector<nlohmann::json> posts() {
        std::vector<nlohmann::json> found;
        // The server also records the polling, so only POSTs to a tracking-streams path are kept,
        // in the order in which they came.
        for (const auto& entry : server.requests())
            if (entry.at("method") == "POST" &&
                entry.at("path").get<std::string>().find("tracking-streams") != std::string::npos)
                found.push_back(entry);
        return found;
    }
};

TEST_F(SessionTopBar, ListsThePTZCamerasOfKnownSourcesAndAsksForTheirPreview) {
    open_live();
    PTZControlsModel list;
    list.set_data_store(store.get());
    // View 3's stream names no source of the site.
    ASSERT_EQ(list.rows().size(), 3);
    EXPECT_EQ(list.rows()[0].toMap().value("label").toString(), "North");
    EXPECT_EQ(list.rows()[2].toMap().value("label").toString(), "Tribune");
    int taps = 0;
    QObject::connect(&list, &PTZControlsModel::tapped, [&] { ++taps; });
    list.press(1);
    ASSERT_EQ(windows->previews.size(), 1u);
    // Row 1 is view 1, whose stream "ptz2" leads to the second source. The id goes out in upper
    // case, and the friendly name in full and not cut down to the label "South".
    EXPECT_EQ(windows->previews[0], (QVariantMap{{"source_id", "5AC00000-0000-4000-8000-000000000002"},
                                                 {"source_friendly_name", "Court 1 - South"},
                                                 {"view_id", player->get_views()[1].id},
                                                 {"is_ptz", true},
                                                 {"is_pano", false}}));
    EXPECT_EQ(taps, 1);
    // Rows 0 to 2 exist, so this must neither fail nor ask for a preview.
    list.press(3);
    EXPECT_EQ(windows->previews.size(), 1u) << "no such row";

    // The registry opens one PTZ preview of that source for it, none more while it is open, and
    // a new one once it closed.
    auto factory = std::make_shared<preview_factory_t>();
    LiveWindows::config_t registry_config;
    registry_config.factory = factory;
    registry_config.settings = settings;
    registry_config.queue = &queue;
    registry_config.sources = [this] { return store->sources(); };
    // One view is enough: the previews requested in this test are all for view 1.
    registry_config.views = [this] {
        return QList<CompactView>{{QUuid::fromString(player->get_views()[1].id), QSizeF(1280, 720)}};
    };
    LiveWindows registry(registry_config);
    // The fixture only records what the list asks for, so each recorded request is handed to the
    // registry by hand.
    registry.open_camera_preview_window(windows->previews[0]);
    list.press(1);
    registry.open_camera_preview_window(windows->previews[1]);
    // Still one window after two requests: the first is open, so the second makes none.
    ASSERT_EQ(factory->made.size(), 1u);
    EXPECT_EQ(factory->made[0].source.friendly_name, "Court 1 - South");
    EXPECT_EQ(factory->made[0].type, LivePlayerType::camera_preview_ptz);
    factory->windows[0]->close();
    list.press(1);
    registry.open_camera_preview_window(windows->previews[2]);
    EXPECT_EQ(factory->made.size(), 2u);

    // Three PTZ views: behind the drop-down button; one drop-down at a time, each closing the
    // player's dialog.
    TopViewModel bar;
    bar.set_data_store(store.get());
    EXPECT_TRUE(bar.shows_ptz_selector());
    EXPECT_FALSE(bar.ptz_inline());
    EXPECT_TRUE(bar.shows_live_session_switcher());
    EXPECT_EQ(bar.other_session_labels(), QStringList({"Other (Court 2)"}));
    EXPECT_EQ(bar.title(), player->get_title());
    player->set_is_camera_dialog_shown(true);
    bar.toggle_live_session_selector();
    EXPECT_FALSE(player->is_camera_dialog_shown());
    EXPECT_TRUE(bar.is_live_session_selector_shown());
    player->set_is_tracking_dialog_shown(true);
    bar.toggle_ptz_selector();
    EXPECT_FALSE(player->is_tracking_dialog_shown());
    EXPECT_TRUE(bar.is_ptz_selector_shown());
    EXPECT_FALSE(bar.is_live_session_selector_shown());
    bar.toggle_live_session_selector();
    EXPECT_FALSE(bar.is_ptz_selector_shown());
    bar.toggle_ptz_selector();
    bar.ptz_chosen();
    EXPECT_FALSE(bar.is_ptz_selector_shown()) << "choosing a camera closes the drop-down";

    // Choosing the other session switches to it a tenth of a second later.
    bar.toggle_live_session_selector();
    // The index counts the other sessions, without the open one, so 0 is "Other" although it is
    // second in the site's list.
    bar.choose_session(0);
    EXPECT_FALSE(bar.is_live_session_selector_shown());
    // Drops the fetches made so far, so that the one found after the delay can only come from the
    // switch.
    fetches.clear();
    queue.advance(100ms);
    ASSERT_EQ(fetches.size(), 1u);
    EXPECT_EQ(fetches[0]->recording, QUuid::fromString(QString("4ec00000-0000-4000-8000-00000000000b")));
}

TEST_F(SessionTopBar, TwoPTZViewsSitInTheBarAndAReadOnlyUserHasNoSelector) {
    // Two PTZ views fit into the bar itself; the test above has three, which go behind the button.
    open_live(2);
    TopViewModel bar;
    bar.set_data_store(store.get());
    EXPECT_TRUE(bar.shows_ptz_selector());
    EXPECT_TRUE(bar.ptz_inline());
    EXPECT_TRUE(bar.has_player());
    EXPECT_FALSE(bar.shows_track_stop());
    // A read-only user never sees it.
    store->setup_user("a5e70000-0000-4000-8000-000000000001", true);
    EXPECT_FALSE(bar.shows_ptz_selector());
}

TEST_F(SessionTopBar, ChoosingACameraSwitchesTheViewAndClearsTheFlagUnlessReopened) {
    open_live();
    CameraDialogModel dialog;
    dialog.set_data_store(store.get());
    player->set_is_camera_dialog_shown(true);
    ASSERT_EQ(dialog.icons().size(), 6);
    // toMap() gives a copy, so this keeps showing the icon as it was before any choice.
    const auto icon = dialog.icons()[1].toMap();
    EXPECT_EQ(icon.value("image").toString(), "camera-icon-ptz-up");
    EXPECT_FLOAT_EQ(icon.value("y").toFloat(), 0.75f);
    EXPECT_FLOAT_EQ(icon.value("angle").toFloat(), 30.0f);
    EXPECT_EQ(dialog.icons()[4].toMap().value("image").toString(), "camera-icon-pano-down");
    EXPECT_TRUE(dialog.icons()[0].toMap().value("selected").toBool());
    EXPECT_FALSE(icon.value("selected").toBool());

    // The ringed icon changes nothing.
    dialog.choose(0);
    EXPECT_TRUE(player->is_camera_dialog_shown());
    // The number rises with a choice that switches the view: it stays 0 for the icon already
    // ringed and is 1 after the next choice.
    EXPECT_EQ(dialog.the_id(), 0);

    dialog.choose(2);
    EXPECT_EQ(player->current_view_id(), player->get_views()[2].id);
    EXPECT_FALSE(player->is_camera_dialog_shown()) << "switching the view closes the dialog at once";
    EXPECT_EQ(dialog.the_id(), 1);
    // The choice is also kept as the user's preference for this session.
    EXPECT_EQ(store->get_user_preference_for_current_session("selected_view_id").toString(),
              player->get_views()[2].id);
    EXPECT_TRUE(dialog.icons()[2].toMap().value("selected").toBool());

    // Reopened within 0.3 s: it stays.
    queue.advance(100ms);
    player->set_is_camera_dialog_shown(true);
    // 500 ms have now passed since the choice, well beyond the 300 ms of the delayed clear.
    // Without a check for reopening, that clear would close the dialog the user has just opened.
    queue.advance(400ms);
    EXPECT_TRUE(player->is_camera_dialog_shown());

    dialog.choose(3);
    queue.advance(300ms);
    EXPECT_FALSE(player->is_camera_dialog_shown());
    EXPECT_EQ(player->current_view_id(), player->get_views()[3].id);
}

TEST_F(SessionTopBar, CreatePostsTheNewStreamAndStartsOnlyOnTheCreatedStream) {
    open_live();
    JoystickTrackDialogModel dialog;
    dialog.set_data_store(store.get());
    player->set_is_joystick_track_dialog_shown(true);
    EXPECT_EQ(dialog.dropdown_labels(), QStringList({"No tracks available"}));
    EXPECT_FALSE(dialog.picker_enabled());
    EXPECT_FALSE(dialog.resume_enabled());
    dialog.set_new_track_friendly_name(" \t ");
    EXPECT_FALSE(dialog.create_enabled()) << "blanks only";

    const std::string path = std::string("/api/v2/recordings/") + recording_id + "/tracking-streams";
    // A failure status, then a non-"SUCCESS" envelope: nothing starts, "Create" comes back.
    server.script(R"({"path": ")" + path + R"(", "method": "POST", "status": 500, "times": 1})");
    server.script(R"({"path": ")" + path + R"(", "method": "POST", "times": 1,
                      "body": "{\"_meta\": {\"status\": \"FAILURE\"}, \"json\": {}}"})");
    dialog.set_new_track_friendly_name("  Coach view\t");
    for (int attempt = 1; attempt <= 2; ++attempt) {
        dialog.create();
        EXPECT_FALSE(dialog.create_enabled()) << "disabled while the request is out";
        // Called while the first request is still out. The count of posts below stays equal to the
        // number of attempts, so this call sends nothing.
        dialog.create();
        ASSERT_TRUE(eventually_with_events([&] { return dialog.create_enabled(); }, 10s)) << attempt;
        EXPECT_EQ(posts().size(), std::size_t(attempt)) << "a second click sent nothing";
        EXPECT_TRUE(player->is_joystick_track_dialog_shown());
        EXPECT_FALSE(player->session_player()->is_tracking());
    }

    // The created stream: recording starts into it and the dialog closes.
    server.script(R"({"path": ")" + path + R"(", "method": "POST", "times": 1,
                      "body": "{\"_meta\": {\"status\": \"SUCCESS\"}, \"json\": {\"id\": \"x\"}}"})");
    // The answer names the id "x", not the id that was sent, and recording starts all the same.
    dialog.create();
    ASSERT_TRUE(eventually_with_events([&] { return !player->is_joystick_track_dialog_shown(); }, 10s));
    EXPECT_TRUE(player->session_player()->is_tracking());

    // The body, its new id put aside, as the golden file has it.
    const auto sent = posts();
    // Two failed attempts and the successful one.
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[2].at("path"), path);
    auto body = nlohmann::json::parse(sent[2].at("body").get<std::string>());
    const std::string id = body.at("id");
    // Parsing and printing the id gives lower case without braces, so the comparison holds only if
    // it was sent in that form.
    EXPECT_EQ(QUuid::fromString(QString::fromStdString(id)).toString(QUuid::WithoutBraces).toStdString(), id)
        << "a lower-case UUID";
    EXPECT_EQ(body.at("name"), "joystick_" + id);
    // The id is new on every run and appears in the name as well, so both are replaced by fixed
    // text before the comparison. Any other field that is added, lost or changed makes the test
    // fail.
    body["id"] = "<new id>";
    body["name"] = "joystick_<new id>";
    std::ifstream golden(std::string(KORVANE_SOURCE_DIR) +
                         "/tests/app/Views/golden/joystick_track_post.json");
    ASSERT_TRUE(golden) << "the golden file";
    auto expected = nlohmann::json::parse(golden);
    // The golden file cannot decide which view is on screen, so the expected view id is taken from
    // the session.
    expected["view_id"] = player->get_views()[0].id.toStdString();
    EXPECT_EQ(body, expected) << body.dump(2);

    // The bar shows the stop glyph while tracking; pressing it stops.
    TopViewModel bar;
    bar.set_data_store(store.get());
    EXPECT_TRUE(bar.shows_track_stop());
    bar.stop_track();
    EXPECT_FALSE(player->session_player()->is_tracking());
    EXPECT_FALSE(bar.shows_track_stop());
}

TEST_F(SessionTopBar, ResumeStartsAnExistingTrackWithoutARequest) {
    auto manifest = live_recording();
    // A named copy, because stream() takes a plain pointer that must stay valid during the calls.
    const std::string view = std::string(manifest.views[0].id);
    manifest.tracking_streams = {stream("Bravo", view.c_str()), stream("Alpha", view.c_str())};
    open(manifest);
    show(0);
    JoystickTrackDialogModel dialog;
    dialog.set_data_store(store.get());
    player->set_is_joystick_track_dialog_shown(true);
    // Descending by name, so "Bravo" comes first and index 2 is "Alpha".
    EXPECT_EQ(dialog.dropdown_labels(), QStringList({"Choose a track", "Bravo", "Alpha"}));
    EXPECT_TRUE(dialog.picker_enabled());
    EXPECT_FALSE(dialog.resume_enabled()) << "index 0 is no track";
    dialog.set_selected_index(2);
    ASSERT_TRUE(dialog.resume_enabled());
    dialog.resume();
    EXPECT_FALSE(player->is_joystick_track_dialog_shown());
    EXPECT_TRUE(player->session_player()->is_tracking());
    // The track exists on the site already, so resuming must not create it again.
    EXPECT_TRUE(posts().empty());
}

// By object name through the visual tree, which also holds the items of repeaters.
QQuickItem* find_item(QQuickItem* under, const QString& name) {
    // Goes depth first and looks at a child before its descendants, so the first match in tree
    // order wins. The starting item itself is not compared, and it must not be null.
    for (QQuickItem* child : under->childItems()) {
        if (child->objectName() == name)
            return child;
        if (QQuickItem* found = find_item(child, name))
            return found;
    }
    return nullptr;
}

TEST_F(SessionTopBar, ThreeCamerasHangInADropDownThatAChoiceCloses) {
    open_live();
    // Engine, component and created bar are declared in this order so that they are destroyed in
    // reverse, the bar first.
    QQmlEngine engine;
    views::install(engine);
    QQmlComponent component(&engine);
    component.setData("import Korvane.Views\nTopView { width: 1280; height: 40 }", QUrl());
    // The store is passed as an initial property, so it is there while the bar's bindings are
    // first evaluated.
    std::unique_ptr<QObject> made(
        component.createWithInitialProperties({{"dataStore", QVariant::fromValue(store.get())}}));
    auto* bar = qobject_cast<QQuickItem*>(made.get());
    ASSERT_TRUE(bar) << component.errorString().toStdString();
    const auto shown = [&](const char* name) {
        QQuickItem* found = find_item(bar, name);
        // False for an item that does not exist as well as for one that is hidden, itself or
        // through a parent.
        return found && found->isVisible();
    };
    EXPECT_TRUE(shown("ptz_selector"));
    EXPECT_FALSE(shown("PTZControls")) << "no inline list from three cameras";
    EXPECT_FALSE(shown("ptz_list"));
    // What a click on a ButtonWithText runs.
    const auto tap = [&](QQuickItem* button) {
        // Runs the button's function directly, without a mouse event, so neither a window nor the
        // item's position matters. A missing button or one without a function fails here.
        ASSERT_NE(button, nullptr);
        QJSValue action = button->property("on_tap").value<QJSValue>();
        ASSERT_TRUE(action.isCallable());
        action.call();
    };
    tap(find_item(bar, "ptz_selector"));
    ASSERT_TRUE(shown("ptz_list"));
    auto* list = find_item(bar, "PTZControlsDropDown");
    for (int i = 0; i < 3; ++i) {
        auto* row = find_item(list, QString("ptz_camera_%1").arg(i));
        ASSERT_NE(row, nullptr) << i;
        // The rows of the drop-down do contain an icon item; it is hidden, not absent.
        EXPECT_FALSE(find_item(row, "icon")->isVisible()) << "no glyphs in the drop-down";
    }
    // The fourth PTZ view has a stream the site does not list, so it gets no row here either.
    EXPECT_EQ(find_item(list, "ptz_camera_3"), nullptr);
    tap(find_item(list, "ptz_camera_2"));
    ASSERT_EQ(windows->previews.size(), 1u);
    EXPECT_EQ(windows->previews[0].value("source_friendly_name").toString(), "Tribune");
    EXPECT_FALSE(shown("ptz_list")) << "choosing closes the drop-down";

    // The session list hangs below its button with the other session.
    tap(find_item(bar, "live_session_switcher"));
    ASSERT_TRUE(shown("live_session_list"));
    auto* session_row = find_item(bar, "live_session_0");
    ASSERT_NE(session_row, nullptr);
    EXPECT_EQ(session_row->property("text").toString(), "Other (Court 2)");
    auto* button = find_item(bar, "live_session_switcher");
    // The list starts 15 below the lower edge of its button. Both are compared by their own y,
    // which presumes that they are placed in the same coordinates.
    EXPECT_EQ(find_item(bar, "live_session_list")->y(), button->y() + button->height() + 15);
}

} // namespace
