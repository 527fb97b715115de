// The live-stream and camera-preview window registry over a factory of fake windows on the manual
// clock: one window per stream or source, closed ones replaced and cleaned up, closing all, the
// requests' members, the frame's re-application, and the layout saved to and restored from the
// settings.

#include "app/Classes/LiveWindows.hpp"

#include "support/scratch_dir.hpp"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QVariantList>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace {

using korvane::test::scratch_dir_t;

// Drives the window registry without real windows or real time. The fixture hands the registry a
// fake factory, a manual queue, a settings store in a scratch directory and callbacks that read
// the fixture's own members, so a test can change sources, the read-only flag or the main frame
// between calls. The factory records each request and keeps each window it makes; the windows
// record what the registry does to them and call its cleanup when closed. Delayed work, such as
// applying frames or focusing the main window, is reached by advancing the queue.
struct fake_window_t final : LivePlayerWindow {
    explicit fake_window_t(LiveWindows*& registry) : registry(registry) {}
    // Refers to the factory's pointer rather than copying it, so close() uses whatever registry
    // the factory points to at that moment. The pointer must be set before a window is closed.
    LiveWindows*& registry;
    bool is_closed = false;
    int raised = 0;
    // Two rectangles, each as x, y, width and height; the first is the window's own, here 480 by
    // 270 at the origin.
    QString frame = "0 0 480 270 0 0 1920 1080";
    std::vector<QString> frames_set;
    // The smallest width and height it takes, as a window's minimum size would.
    int min_width = 0;
    bool closed() const override { return is_closed; }
    void close() override {
        // Set before the callback, so that the cleanup already finds this window closed.
        is_closed = true;
        // As a window does when it closes.
        registry->cleanup_windows();
    }
    void raise() override { ++raised; }
    QString frame_descriptor() const override { return frame; }
    void set_frame_descriptor(const QString& descriptor) override {
        // Recorded before parsing and clamping, so the size of this list is the number of
        // attempts, whether or not the frame was taken.
        frames_set.push_back(descriptor);
        auto parsed = FrameDescriptor::parse(descriptor);
        if (parsed) {
            // With a minimum of 800, a requested width of 600 is stored as 800, so the descriptor
            // read back differs from the one that was set. With the default of 0, an ordinary
            // frame is taken unchanged.
            parsed->first.setWidth(std::max(parsed->first.width(), min_width));
            frame = FrameDescriptor::make(parsed->first, parsed->second);
        }
    }
};

struct fake_factory_t final : LiveWindowFactory {
    LiveWindows* registry = nullptr;
    std::vector<LivestreamWindowRequest> livestreams;
    std::vector<CameraPreviewWindowRequest> previews;
    // Shared ownership keeps windows alive after the registry has dropped them, so tests can still
    // inspect them. The order is the order of creation, across both kinds of window.
    std::vector<std::shared_ptr<fake_window_t>> made;
    // Copied into a window when it is made, so a change affects later windows only.
    int min_width = 0;
    std::shared_ptr<LivePlayerWindow>
    make_livestream_window(const LivestreamWindowRequest& request) override {
        livestreams.push_back(request);
        return make();
    }
    std::shared_ptr<LivePlayerWindow>
    make_camera_preview_window(const CameraPreviewWindowRequest& request) override {
        previews.push_back(request);
        return make();
    }
    std::shared_ptr<fake_window_t> make() {
        auto window = std::make_shared<fake_window_t>(registry);
        window->min_width = min_width;
        made.push_back(window);
        return window;
    }
};

const QUuid site("11111111-2222-3333-4444-555555555555");
const QUuid stream_id("aaaaaaaa-0000-0000-0000-000000000001");
const QUuid view_a("bbbbbbbb-0000-0000-0000-00000000000a");
const QUuid view_b("bbbbbbbb-0000-0000-0000-00000000000b");
const QUuid source_a("cccccccc-0000-0000-0000-00000000000a");
const QUuid source_b("cccccccc-0000-0000-0000-00000000000b");
const QUuid recording("dddddddd-0000-0000-0000-000000000001");

// Gives lower-case text without braces, whereas the saved layout holds ids in upper case.
QString text(const QUuid& id) {
    return id.toString(QUuid::WithoutBraces);
}

class LiveWindowsTest : public ::testing::Test {
protected:
    void SetUp() override { make(); }

    // The callbacks capture the fixture and read its members when called, not when the registry is
    // built; that is why a test can remove a source or clear the main frame afterwards.
    void make() {
        LiveWindows::config_t config;
        config.factory = factory;
        config.settings = settings;
        config.queue = &queue;
        config.sources = [this] { return sources; };
        config.views = [this] { return views; };
        config.is_user_readonly = [this] { return readonly; };
        config.site_id = [] { return std::optional<QUuid>(site); };
        config.main_window_frame = [this] { return main_frame; };
        config.focus_main_window = [this] { ++main_focused; };
        registry = std::make_unique<LiveWindows>(std::move(config));
        // Possible only now, since the registry needs the factory first. Windows made later reach
        // the registry through this pointer.
        factory->registry = registry.get();
    }

    // An empty stream stands for the default one, so a test that wants an incomplete stream has to
    // pass at least one member.
    QVariantMap livestream_request(QVariantMap stream = {}) const {
        if (stream.isEmpty())
            stream = {{"name", "cam-1"}, {"friendly_name", "Camera one"}, {"index", 2}};
        return {{"livestream", stream},
                {"livestream_id", text(stream_id)},
                {"view_id", text(view_b)},
                {"recording_id", text(recording)},
                {"recording_name", "Match"}};
    }

    static QVariantMap preview_request(const QUuid& source, const QUuid& view, bool is_ptz,
                                       bool is_pano = false) {
        return {
            {"source_id", text(source)}, {"view_id", text(view)}, {"is_ptz", is_ptz}, {"is_pano", is_pano}};
    }

    scratch_dir_t dir;
    // Declared after the scratch directory and so destroyed before it, which keeps the directory
    // in place for as long as the fixture holds the store.
    std::shared_ptr<platform::settings_store_t> settings = std::make_shared<platform::settings_store_t>(
        QString::fromStdString((dir / "settings.conf").string()));
    platform::manual_main_queue_t queue;
    std::shared_ptr<fake_factory_t> factory = std::make_shared<fake_factory_t>();
    // Each source has its own view. The default live-stream request names the second view, so
    // finding its source means passing over the first entry.
    QList<Source> sources = {
        Source{.id = source_a, .name = "a", .friendly_name = "Pano A", .view_id = view_a, .is_ptz = false},
        Source{.id = source_b, .name = "b", .friendly_name = "PTZ B", .view_id = view_b, .is_ptz = true},
    };
    QList<CompactView> views = {CompactView{view_a, {1920, 1080}}, CompactView{view_b, {1280, 720}}};
    bool readonly = false;
    // An empty optional stands for having no main window frame to save.
    std::optional<QString> main_frame = QString("100 50 1920 1080 0 0 2560 1440");
    int main_focused = 0;
    // Declared last so that it is destroyed first, while the queue it holds a raw pointer to and
    // the members its callbacks read still exist.
    std::unique_ptr<LiveWindows> registry;
};

TEST_F(LiveWindowsTest, ALiveStreamHasOneWindowRaisedAgainAndReplacedOnceClosed) {
    registry->open_livestream_window(livestream_request());
    // The same stream id again must raise the open window rather than ask the factory for another.
    // The count of one also shows that the first opening does not raise.
    registry->open_livestream_window(livestream_request());
    ASSERT_EQ(factory->made.size(), 1u);
    EXPECT_EQ(factory->made[0]->raised, 1);
    const LivestreamWindowRequest& made = factory->livestreams.at(0);
    EXPECT_EQ(made.livestream_id, stream_id);
    EXPECT_EQ(made.recording_id, recording);
    EXPECT_EQ(made.recording_name, "Match");
    EXPECT_EQ(made.livestream_index, 2);
    EXPECT_EQ(made.livestream_friendly_name, "Camera one");
    ASSERT_TRUE(made.source);
    EXPECT_EQ(made.source->id, source_b) << "the first source of the stream's view";
    EXPECT_EQ(made.site_id, site);
    EXPECT_TRUE(made.register_shortcuts);

    // Closed less than a second ago, still listed: a new window takes its place.
    factory->made[0]->is_closed = true;
    // Setting the flag directly skips close() and its cleanup callback, so the closed window is
    // still in the table when this request arrives.
    registry->open_livestream_window(livestream_request());
    ASSERT_EQ(factory->made.size(), 2u);
    EXPECT_EQ(registry->livestream_window(stream_id), factory->made[1]);
    EXPECT_EQ(registry->livestream_window_count(), 1u);
}

TEST_F(LiveWindowsTest, DistortionIsZeroWithoutOptionsAndAReadOnlyUserGetsNoShortcuts) {
    const std::vector<std::pair<QVariantMap, double>> cases = {
        {{{"name", "n"}, {"friendly_name", "f"}, {"index", 0}}, 0.0},
        {{{"name", "n"}, {"friendly_name", "f"}, {"index", 0}, {"options", QVariantMap{}}}, 0.0},
        {{{"name", "n"},
          {"friendly_name", "f"},
          {"index", 0},
          {"options", QVariantMap{{"distortion", 0.25}}}},
         0.25},
    };
    readonly = true;
    for (const auto& [stream, distortion] : cases) {
        // The requests share one stream id, so without closing first the second would only raise
        // the existing window and no new request would be recorded.
        registry->close_popup_windows();
        registry->open_livestream_window(livestream_request(stream));
        ASSERT_FALSE(factory->livestreams.empty());
        EXPECT_DOUBLE_EQ(factory->livestreams.back().distortion, distortion);
        EXPECT_FALSE(factory->livestreams.back().register_shortcuts);
    }
}

TEST_F(LiveWindowsTest, RequestsLackingAMemberOrAUuidOpenNothing) {
    auto without = [this](const QString& key) {
        auto request = livestream_request();
        request.remove(key);
        return request;
    };
    auto with = [this](const QString& key, const QVariant& value) {
        auto request = livestream_request();
        request.insert(key, value);
        return request;
    };
    // Covers missing members, ids that are not UUID text, a stream that is not a map, and a stream
    // without its index.
    const std::vector<QVariantMap> livestreams = {
        without("livestream"),
        without("livestream_id"),
        without("view_id"),
        without("recording_id"),
        without("recording_name"),
        with("livestream_id", "not-a-uuid"),
        with("view_id", 42),
        with("livestream", "not an object"),
        livestream_request({{"name", "n"}, {"friendly_name", "f"}}),
    };
    for (const auto& request : livestreams)
        registry->open_livestream_window(request);
    // Built complete and then stripped of is_pano, to show that a missing flag rejects the request
    // instead of counting as false.
    auto preview = preview_request(source_a, view_a, false, true);
    preview.remove("is_pano");
    const std::vector<QVariantMap> previews = {
        preview,
        {{"source_id", text(source_a)}, {"view_id", text(view_a)}},
        {{"source_id", "nope"}, {"view_id", text(view_a)}, {"is_ptz", true}},
        // Known ids only: another site's source or view.
        preview_request(QUuid("cccccccc-0000-0000-0000-0000000000ff"), view_a, true),
        preview_request(source_a, QUuid("bbbbbbbb-0000-0000-0000-0000000000ff"), true),
    };
    for (const auto& request : previews)
        registry->open_camera_preview_window(request);
    // One check serves both loops, since both kinds of window are recorded in the same list.
    EXPECT_TRUE(factory->made.empty());
}

TEST_F(LiveWindowsTest, PreviewTypesFollowThePtzAndPanoFlags) {
    struct case_t {
        bool is_ptz, is_pano;
        LivePlayerType type;
    };
    // PTZ takes precedence: with both flags set, the type is PTZ and not panorama. Bullet is what
    // remains when neither is set.
    for (const case_t& c : {case_t{true, true, LivePlayerType::camera_preview_ptz},
                            case_t{false, true, LivePlayerType::camera_preview_pano},
                            case_t{false, false, LivePlayerType::camera_preview_bullet}}) {
        // The three cases use the same source, whose open preview would otherwise keep the next
        // one from being made.
        registry->close_popup_windows();
        registry->open_camera_preview_window(preview_request(source_a, view_a, c.is_ptz, c.is_pano));
        ASSERT_FALSE(factory->previews.empty());
        EXPECT_EQ(factory->previews.back().type, c.type);
        EXPECT_EQ(factory->previews.back().source.id, source_a);
        EXPECT_EQ(factory->previews.back().view.id, view_a);
    }
    // An open preview is not duplicated.
    registry->open_camera_preview_window(preview_request(source_a, view_a, false));
    EXPECT_EQ(factory->previews.size(), 3u);
}

TEST_F(LiveWindowsTest, CleanupDropsClosedWindowsAndClosingAllEmptiesBothTables) {
    registry->open_livestream_window(livestream_request());
    registry->open_camera_preview_window(preview_request(source_a, view_a, false));
    registry->open_camera_preview_window(preview_request(source_b, view_b, true));
    // The first window made is the live stream, so index 1 is the preview of the first source.
    // Only its flag changes, which leaves the removal to the explicit cleanup below.
    factory->made[1]->is_closed = true;
    registry->cleanup_windows();
    EXPECT_EQ(registry->camera_preview_window_count(), 1u);
    EXPECT_EQ(registry->livestream_window_count(), 1u);
    // Each close calls the cleanup back while the registry walks its windows.
    registry->close_popup_windows();
    EXPECT_EQ(registry->camera_preview_window_count(), 0u);
    EXPECT_EQ(registry->livestream_window_count(), 0u);
    // The registry's tables are empty by now; the factory's own references make it possible to see
    // that the windows were really closed and not just forgotten.
    for (const auto& window : factory->made)
        EXPECT_TRUE(window->is_closed);
}

TEST_F(LiveWindowsTest, FrameIsAppliedLaterAndRetriedTenTimesAtMost) {
    // The size comes from the third and fourth numbers; a word in place of a number, or too few
    // numbers, gives no result.
    EXPECT_EQ(FrameDescriptor::to_size("10 20 300 200 0 0 1920 1080"), QSizeF(300, 200));
    EXPECT_FALSE(FrameDescriptor::to_size("10 20 wide 200 0 0 1920 1080"));
    EXPECT_FALSE(FrameDescriptor::parse("1 2 3"));

    const QString wanted = "10 20 600 340 0 0 1920 1080";
    registry->open_camera_preview_window(preview_request(source_a, view_a, false), wanted);
    auto window = factory->made.at(0);
    EXPECT_TRUE(window->frames_set.empty()) << "not before 0.3 s";
    queue.advance(300ms);
    EXPECT_EQ(window->frames_set, std::vector<QString>{wanted});
    // The fake window reports the frame exactly as it was set, so the comparison after the first
    // attempt has nothing left to correct.
    queue.advance(3s);
    EXPECT_EQ(window->frames_set.size(), 1u) << "taken at once: no retry";

    // A width below the window's minimum is never taken: ten attempts, then it gives up.
    factory->min_width = 800;
    // The window turns the wanted width of 600 into 800 each time, so its frame never matches and
    // each attempt leads to another until the limit is reached.
    registry->open_camera_preview_window(preview_request(source_b, view_b, true), wanted);
    auto narrow = factory->made.at(1);
    queue.advance(10s);
    // Equality checks both sides: giving up early fails, and so does trying on beyond the limit
    // within the ten simulated seconds.
    EXPECT_EQ(narrow->frames_set.size(), std::size_t(LiveWindows::maxFrameAttempts));
}

TEST_F(LiveWindowsTest, LayoutIsSavedWithUpperCaseIdsAndRestoredWithoutVanishedSources) {
    registry->save_current_window_state();
    QVariantMap stored = settings->value(LiveWindows::windowStateKey).toMap();
    EXPECT_EQ(stored.value("main_window").toMap().value("frame"), *main_frame);
    // With no previews open, the list is still written, as an empty one, rather than left out.
    ASSERT_TRUE(stored.contains("camera_previews"));
    EXPECT_TRUE(stored.value("camera_previews").toList().isEmpty());
    registry->restore_last_window_state();
    EXPECT_TRUE(factory->made.empty());
    // Focus returns to the main window 500 ms after a restore, even one that opens nothing.
    // Stepping 499 ms and then 1 ms pins that boundary.
    queue.advance(499ms);
    EXPECT_EQ(main_focused, 0);
    queue.advance(1ms);
    EXPECT_EQ(main_focused, 1);

    registry->open_camera_preview_window(preview_request(source_a, view_a, false, true));
    registry->open_camera_preview_window(preview_request(source_b, view_b, true));
    // Changed after the window was opened, so the saved value has to come from the window at the
    // time of saving.
    factory->made[0]->frame = "5 6 700 400 0 0 1920 1080";
    // Without a main frame, the new state must lack that entry altogether; the frame saved earlier
    // must not linger in it.
    main_frame.reset();
    registry->save_current_window_state();
    stored = settings->value(LiveWindows::windowStateKey).toMap();
    EXPECT_FALSE(stored.contains("main_window"));
    const QVariantList previews = stored.value("camera_previews").toList();
    ASSERT_EQ(previews.size(), 2);
    const QVariantMap first = previews[0].toMap();
    EXPECT_EQ(first.value("frame"), "5 6 700 400 0 0 1920 1080");
    // The helper gives lower case, so the conversion here is what checks the stored form.
    EXPECT_EQ(first.value("source_id"), text(source_a).toUpper());
    EXPECT_EQ(first.value("view_id"), text(view_a).toUpper());
    EXPECT_EQ(first.value("is_ptz"), false);
    EXPECT_EQ(previews[1].toMap().value("is_ptz"), true);

    // A later launch where the PTZ source is gone: the panorama comes back as a panorama, at its frame.
    registry->close_popup_windows();
    // Forgets the requests made before the save, so the count below covers the restore alone.
    factory->previews.clear();
    // Removes the PTZ source, the last in the list. Its saved entry remains in the settings and
    // has to be skipped without holding back the other one.
    sources.removeLast();
    registry->restore_last_window_state();
    ASSERT_EQ(factory->previews.size(), 1u);
    EXPECT_EQ(factory->previews[0].source.id, source_a);
    EXPECT_EQ(factory->previews[0].type, LivePlayerType::camera_preview_pano);
    // A restored frame takes the same delayed path as one given on opening, so it is applied after
    // 0.3 s and not during the restore.
    queue.advance(300ms);
    EXPECT_EQ(factory->made.back()->frames_set, std::vector<QString>{"5 6 700 400 0 0 1920 1080"});
}

TEST_F(LiveWindowsTest, TheStoredLayoutIsTheGoldenFile) {
    registry->open_camera_preview_window(preview_request(source_a, view_a, false, true));
    registry->open_camera_preview_window(preview_request(source_b, view_b, true));
    // Two different frames, so that swapping them between the entries would show up in the
    // comparison.
    factory->made[0]->frame = "5 6 700 400 0 0 1920 1080";
    factory->made[1]->frame = "900 60 640 360 0 0 1920 1080";
    registry->save_current_window_state();
    QFile golden(QString::fromUtf8(KORVANE_SOURCE_DIR) + "/tests/app/Classes/golden/window_state.json");
    ASSERT_TRUE(golden.open(QIODevice::ReadOnly)) << "the golden file";
    // Comparing parsed objects ignores key order and spacing in the file, but the order of the
    // previews in their list still counts. A file that does not parse yields an empty object and
    // fails against the stored layout.
    EXPECT_EQ(QJsonDocument::fromVariant(settings->value(LiveWindows::windowStateKey).toMap()).object(),
              QJsonDocument::fromJson(golden.readAll()).object());
}

TEST_F(LiveWindowsTest, BrokenStoredStatesOpenNothing) {
    // Breaks the state at each level in turn: the whole value, the list, and single entries that
    // are not maps, lack members or hold an id that is not a UUID.
    const std::vector<QVariant> states = {
        QVariant("not a dictionary"),
        QVariantMap{{"camera_previews", "not a list"}},
        QVariantMap{
            {"camera_previews",
             QVariantList{QVariant(3), QVariantMap{{"source_id", text(source_a)}},
                          QVariantMap{{"source_id", "x"}, {"view_id", text(view_a)}, {"is_ptz", false}}}}},
    };
    for (const QVariant& state : states) {
        settings->set_value(LiveWindows::windowStateKey, state);
        registry->restore_last_window_state();
    }
    EXPECT_TRUE(factory->made.empty());
    queue.advance(1s);
    // Each restore queues its own focus call, even when its state is unusable, so three states
    // give three calls once the 500 ms have passed.
    EXPECT_EQ(main_focused, int(states.size()));
}

} // namespace
