// The drawing toolbar's rows, the colour picker and the tracking dialog over a real session model
// and session player with a fake view (a Qt object, for its tap mode), on the manual clock.

#include "app/Views/Player/Controls/DrawingButtonsViewModel.hpp"
#include "app/Views/Player/Dialogs/ColorPickerDialogModel.hpp"
#include "app/Views/Player/Dialogs/TrackingDialogModel.hpp"

#include "app/Classes/player_fixture.hpp"
#include "app/Extensions/NotificationNames.hpp"
#include "src/Classes/tracking_samples.hpp"

#include "Classes/TrackingDataFrame.hpp"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using korvane::test::fake_player_view_t;
using korvane::test::six_views;
using stream_t = korvane::schemas::recording_t::tracking_stream_t;

// A view that is also a QObject, because the session reads the tap mode as a property. There is no
// Q_OBJECT macro here, so setProperty creates tapMode as a dynamic property; it starts at 0 so
// that a read before any tool is pressed finds a number.
struct object_view_t : QObject, fake_player_view_t {
    explicit object_view_t(config_t config) : fake_player_view_t(std::move(config)) {
        setProperty("tapMode", 0);
    }
};

// Items of a row as the toolbar shows them: "p" primary, "s" secondary, "f" finish, "u" undo, an
// upper-case letter when disabled.
std::string letters(const DrawingButtonsViewModel::tool_t& tool) {
    std::string text;
    for (const auto& item : tool.items) {
        // Anything other than the three named kinds falls through to "u", so a new SubMenuItem
        // value would show up here as an undo.
        char letter = item.item == SubMenuItem::PrimaryColor     ? 'p'
                      : item.item == SubMenuItem::SecondaryColor ? 's'
                      : item.item == SubMenuItem::Finish         ? 'f'
                                                                 : 'u';
        // A disabled finish item turns from 'f' into 'f' - 'a' + 'A' = 'F'. The cast is there
        // because the arithmetic yields an int; with it both branches are of type char.
        text += item.enabled ? letter : char(letter - 'a' + 'A');
    }
    return text;
}

// Tests call open_with() first and then build their models on store.get(). Those models are locals
// of the test body, so they are gone before TearDown takes the store down.
class SessionToolsViews : public korvane::test::PlayerFixture {
protected:
    void SetUp() override {
        view_factory = [this](GLPlayerView::config_t config) {
            // The raw pointer goes into views.made before the unique_ptr is moved out; after the
            // move made is null. The list does not own the view: whoever called the factory does,
            // so an entry is good only as long as that owner keeps the view.
            auto made = std::make_unique<object_view_t>(std::move(config));
            views.made->push_back(made.get());
            return std::unique_ptr<GLPlayerView>(std::move(made));
        };
    }
    void TearDown() override {
        // The store is null when a test ended before opening a session. Otherwise the application
        // is terminated while the store still exists, and only then is the store released.
        if (store)
            store->terminate_app();
        store.reset();
    }
    // The view's own view id, as the tracks name it.
    std::string view_id(int index) const { return std::string(six_views().views.at(index).id); }
    // Builds a track on the stream helper and gives it its own id: ten zeros plus two digits fill
    // the last UUID group, so the first track ends in 10 and the next in 11. Counting from 10
    // keeps the suffix at two digits for up to 90 tracks. Without a view, view_id stays as the
    // helper left it, and the pickers are expected to offer such a track under every view.
    stream_t track(std::string name, std::string friendly, std::optional<int> view, bool players = true,
                   stream_t::kind_t kind = stream_t::kind_t::sensor) {
        auto made = bridge_test::stream(std::move(name), std::move(friendly), players, kind);
        made.id =
            korvane::schemas::uuid_t("dddd0000-0000-4000-8000-0000000000" + std::to_string(10 + streams++));
        if (view)
            made.view_id = korvane::schemas::uuid_t(view_id(*view));
        return made;
    }
    // A frame whose streams are the tracks, each with its players.
    void show_frame(const std::vector<stream_t>& tracks,
                    const std::vector<std::vector<korvane::schemas::sensor_item_with_history_t>>& items) {
        // The frame is a pair of parallel lists: first holds the players and second the streams,
        // matched by index. Both are pushed in the same pass to keep them in step. A track without
        // a matching entry in items makes at() throw; pass an empty list for a track that has no
        // players.
        TrackingDataFrame::tracking_t tracking;
        for (std::size_t i = 0; i < tracks.size(); ++i) {
            tracking.first.push_back(items.at(i));
            tracking.second.push_back(tracks[i]);
        }
        // Goes to the current session player, so a session must be open before a frame can be
        // shown.
        player->session_player()->setCurrentTrackingDataFrame(
            std::make_shared<TrackingDataFrame>(std::move(tracking)));
    }
    // The tracks go into the manifest before it is opened, because the session is built from it.
    // View 0 is then put on screen, which is why most tracks in these tests belong to view 0.
    void open_with(std::vector<stream_t> tracks) {
        auto manifest = six_views();
        manifest.tracking_streams = std::move(tracks);
        open(manifest);
        show(0);
    }
    const DrawingButtonsViewModel::tool_t& row(const DrawingButtonsViewModel& toolbar, const char* name) {
        for (const auto& tool : toolbar.tool_rows())
            if (tool.name == name)
                return tool;
        throw std::runtime_error(std::string("no tool ") + name);
    }
    // Number of tracks made so far. gtest builds a new fixture object for each test, so the ids
    // start over with every test.
    int streams = 0;
};

TEST_F(SessionToolsViews, TheToolbarsRowsFollowTheToolsAndTheModeOfTheirAppearance) {
    const auto players = track("p", "Players", 0);
    open_with({players});
    // Calibration and the tracking frame are both in place before the toolbar is attached, since
    // the nine rows counted below depend on them.
    view().calibrated = true;
    show_frame({players}, {{bridge_test::item("a", "A")}});
    DrawingButtonsViewModel toolbar;
    toolbar.set_data_store(store.get());
    ASSERT_EQ(toolbar.tool_rows().size(), 9u) << "calibrated and tracked";
    // Joins the rows into one string so that their order, names and items are compared in a single
    // check: the marker row becomes "player_marker(ps) " and a row without a sub-menu shows "(-)".
    std::string shape;
    for (const auto& tool : toolbar.tool_rows())
        shape += tool.name.toStdString() + (tool.placeholder ? "(-) " : "(" + letters(tool) + ") ");
    EXPECT_EQ(shape, "clear(-) undo(-) sketch(p) rectangle(p) circle(p) arrow(p) player_marker(ps) "
                     "connected_lines(pF) polygon(pF) ")
        << "finish stays off while the view has no shape to finish";
    EXPECT_FALSE(toolbar.sub_menu_first());

    // One tool active at a time, by the session model's modes.
    toolbar.press("sketch");
    EXPECT_TRUE(row(toolbar, "sketch").is_active);
    toolbar.press("player_marker");
    EXPECT_FALSE(row(toolbar, "sketch").is_active);
    EXPECT_TRUE(row(toolbar, "player_marker").is_active);
    // The sketch tool was active before, so this also shows that changing to the marker leaves no
    // drag mode behind.
    EXPECT_EQ(view().dragMode(), 0);
    // A disabled item takes no press: the menu records nothing.
    toolbar.press_item("polygon", int(SubMenuItem::Finish));
    EXPECT_EQ(player->drawing_buttons_menu()->active_submenu_item(), std::nullopt);

    // Mode 1: the sub-menu column first at once, the items reversed from the next toggle on; the
    // order stays until the next toggle.
    settings->set_value(DataStore::userInterfaceModeKey, 1);
    toolbar.refresh();
    // The column's place and the items' order follow the setting at different times: after this
    // refresh the column has already moved, while the marker's items still read "ps".
    EXPECT_TRUE(toolbar.sub_menu_first());
    EXPECT_EQ(letters(row(toolbar, "player_marker")), "ps");
    center.post(NotificationNames::toggleUserInterfaceMode);
    // Lets whatever the notification queued on the event loop run before the rows are read.
    QCoreApplication::processEvents();
    EXPECT_EQ(letters(row(toolbar, "player_marker")), "sp");
    EXPECT_EQ(letters(row(toolbar, "connected_lines")), "Fp");
    settings->set_value(DataStore::userInterfaceModeKey, 0);
    toolbar.refresh();
    // The setting is back at 0 but the items still read "sp", since a refresh does not reorder
    // them. The toggle posted next does.
    EXPECT_EQ(letters(row(toolbar, "player_marker")), "sp");
    center.post(NotificationNames::toggleUserInterfaceMode);
    QCoreApplication::processEvents();
    EXPECT_EQ(letters(row(toolbar, "player_marker")), "ps");

    // A toolbar that appears in mode 1 starts reversed.
    settings->set_value(DataStore::userInterfaceModeKey, 1);
    // A second model is needed because the first one keeps the order from its last toggle. This
    // one takes the order from the setting when it gets its store.
    DrawingButtonsViewModel later;
    later.set_data_store(store.get());
    EXPECT_EQ(letters(row(later, "player_marker")), "sp");
}

TEST_F(SessionToolsViews, SwatchesShowTheStoredColoursWithRedAndWhiteForMissingEntries) {
    open_with({});
    view().calibrated = true;
    const QColor red(255, 0, 0), white(255, 255, 255), black(0, 0, 0);
    // One stored value and the two colours it must give: the sketch tool's primary swatch, whose
    // fallback is red, and the marker's secondary swatch, whose fallback is white.
    struct case_t {
        const char* name;
        QVariant stored;
        QColor sketch;
        QColor marker_secondary;
    };
    const QVariantMap sketch_blue{{"sketch", QVariantMap{{"primary_color", "#0000FF"}}}};
    // The fallbacks apply to an entry that is missing. An entry that is present but unreadable
    // gives black instead, as "#zz0000" and "none" show. In " #12345678" the blank and the # are
    // passed over and the digits after 56 are dropped, leaving the channels 12, 34 and 56.
    const std::vector<case_t> cases = {
        {"no dictionary", QVariant(), red, white},
        {"not a dictionary", QVariant("red"), red, white},
        {"no entry for the tool", QVariantMap{{"arrow", QVariantMap{{"primary_color", "#00FF00"}}}}, red,
         white},
        {"no entry for the item", QVariantMap{{"player_marker", QVariantMap{{"primary_color", "#00FF00"}}}},
         red, white},
        {"stored colours",
         QVariantMap{{"sketch", QVariantMap{{"primary_color", "#0000FF"}}},
                     {"player_marker", QVariantMap{{"secondary_color", "#00ff00"}}}},
         QColor(0, 0, 255), QColor(0, 255, 0)},
        {"seven digits: the first six", QVariantMap{{"sketch", QVariantMap{{"primary_color", " #12345678"}}}},
         QColor(0x12, 0x34, 0x56), white},
        {"not hexadecimal: black",
         QVariantMap{{"sketch", QVariantMap{{"primary_color", "#zz0000"}}},
                     {"player_marker", QVariantMap{{"secondary_color", "none"}}}},
         black, black},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        // An invalid variant stands for a key that was never written, so the key is removed;
        // otherwise the value of the case before would remain. QVariant("red") is valid and really
        // gets stored, though it is no dictionary.
        if (test.stored.isValid())
            settings->set_value(DrawingButtonsMenu::settingsKey, test.stored);
        else
            settings->remove(DrawingButtonsMenu::settingsKey);
        // Made anew after the setting is written, so that the swatches come from this case's value
        // and not from an earlier one.
        DrawingButtonsViewModel toolbar;
        toolbar.set_data_store(store.get());
        EXPECT_EQ(row(toolbar, "sketch").items.at(0).color, test.sketch);
        // Position 1 is the secondary colour only in the unreversed order "ps", which this test
        // gets by leaving the interface mode alone.
        EXPECT_EQ(row(toolbar, "player_marker").items.at(1).color, test.marker_secondary);
    }
}

TEST_F(SessionToolsViews, TheColourPickerStoresTheChoiceForTheLastSwatchAndCloses) {
    // The menu keeps its copy of the stored colours from when the session opened.
    settings->set_value(DrawingButtonsMenu::settingsKey,
                        QVariantMap{{"arrow", QVariantMap{{"primary_color", "#00FF00"}}}});
    open_with({});
    view().calibrated = true;
    // Compared element by element, so the order within the rows counts, and the red that stands in
    // two rows is expected twice.
    const std::vector<QStringList> palette = {{"#000000", "#0000FF", "#800080", "#FFFF00"},
                                              {"#FFC0CB", "#00FF00", "#FFA500", "#FF0000"},
                                              {"#FFFFFF", "#FF0000", "#013220", "#964B00"}};
    EXPECT_EQ(ColorPickerDialogModel::palette(), palette);
    DrawingButtonsViewModel toolbar;
    toolbar.set_data_store(store.get());
    ColorPickerDialogModel picker;
    picker.set_data_store(store.get());

    // A choice with no swatch pressed yet stores nothing and still closes.
    player->set_is_color_picker_dialog_shown(true);
    picker.choose("#0000FF");
    EXPECT_FALSE(player->is_color_picker_dialog_shown());
    // The one entry is the arrow colour written before the session opened.
    EXPECT_EQ(settings->value(DrawingButtonsMenu::settingsKey).toMap().size(), 1);

    toolbar.press("sketch");
    // Pressing a swatch does two things: it opens the picker and records which tool and item the
    // next choice is for. choose() receives nothing but the colour.
    toolbar.press_item("sketch", int(SubMenuItem::PrimaryColor));
    ASSERT_TRUE(player->is_color_picker_dialog_shown());
    picker.choose("#0000FF");
    EXPECT_FALSE(player->is_color_picker_dialog_shown());
    QVariantMap stored = settings->value(DrawingButtonsMenu::settingsKey).toMap();
    EXPECT_EQ(stored.value("sketch").toMap().value("primary_color"), "#0000FF");
    EXPECT_EQ(stored.value("arrow").toMap().value("primary_color"), "#00FF00") << "other tools unchanged";
    // Read from the same toolbar without a refresh, so the stored choice must reach it by itself.
    EXPECT_EQ(row(toolbar, "sketch").items.at(0).color, QColor(0, 0, 255)) << "the swatch follows at once";

    // The marker tool is not active here; its swatch can be pressed all the same.
    toolbar.press_item("player_marker", int(SubMenuItem::SecondaryColor));
    picker.choose("#FFFFFF");
    stored = settings->value(DrawingButtonsMenu::settingsKey).toMap();
    EXPECT_EQ(stored.value("player_marker").toMap().value("secondary_color"), "#FFFFFF");
    // Storing one item's colour must not write the other one, so the primary swatch keeps using
    // its fallback.
    EXPECT_FALSE(stored.value("player_marker").toMap().contains("primary_color"));

    // Clear and undo leave the picker open; a drag or tap tool closes it without storing.
    for (const char* name : {"clear", "undo"}) {
        toolbar.press_item("sketch", int(SubMenuItem::PrimaryColor));
        ASSERT_TRUE(player->is_color_picker_dialog_shown());
        toolbar.press(name);
        EXPECT_TRUE(player->is_color_picker_dialog_shown()) << name;
        // Pairs with the press at the start of the round. The next round, and the loop below,
        // again expect a single press of this swatch to leave the picker shown.
        toolbar.press_item("sketch", int(SubMenuItem::PrimaryColor));
    }
    for (const char* name : {"arrow", "player_marker"}) {
        toolbar.press_item("sketch", int(SubMenuItem::PrimaryColor));
        ASSERT_TRUE(player->is_color_picker_dialog_shown());
        toolbar.press(name);
        EXPECT_FALSE(player->is_color_picker_dialog_shown()) << name;
    }
    // Compares the whole dictionary with the copy taken after the last choice, so an entry added
    // or changed by any of the tool presses would fail here.
    EXPECT_EQ(settings->value(DrawingButtonsMenu::settingsKey).toMap(), stored);
}

TEST_F(SessionToolsViews, TheTrackPickerOffersTheViewsTracksGreatestNameFirst) {
    // Decomposed and precomposed "é" are one name; U+1F600 is past U+FFFD as a code point though
    // not as UTF-16 units.
    const std::vector<stream_t> tracks = {
        track("ball", "Ball", 0),
        track("j1", "Joystick 1", 0, false, stream_t::kind_t::joystick),
        track("other", "Zzz", 1),
        track("j2", "Joystick 2", std::nullopt, false, stream_t::kind_t::joystick),
        track("auto", "auto", 0, false, stream_t::kind_t::autoptz),
        track("e1", "\xC3\xA9t\xC3\xA9", 0),
        track("e2", "e\xCC\x81t\xC3\xA9", 0),
        track("smile", "\xF0\x9F\x98\x80", 0),
        track("replacement", "\xEF\xBF\xBD", 0),
    };
    // Nine tracks go in and view 0 is on screen. "Zzz" belongs to view 1, so eight remain, and the
    // prompt in front makes nine labels.
    open_with(tracks);
    // Offset and followed track are set on the player before the dialog appears, to show that
    // appear() reads both from there. The last two arguments of selectTrackForFollow are pan/tilt
    // and zoom, in that order.
    player->session_player()->changeOffset(1.5f, Track(tracks[1]));
    player->session_player()->selectTrackForFollow(Track(tracks[1]), true, false);
    TrackingDialogModel dialog;
    dialog.set_data_store(store.get());
    dialog.appear();
    // Descending by code point: U+1F600, U+FFFD, é (U+E9), a, J, B. Compared as UTF-16 units, the
    // smile would begin with the surrogate D83D and fall behind FFFD.
    const QStringList labels = {"Choose a track",
                                QString::fromUtf8("\xF0\x9F\x98\x80"),
                                QString::fromUtf8("\xEF\xBF\xBD"),
                                QString::fromUtf8("\xC3\xA9t\xC3\xA9"),
                                QString::fromUtf8("e\xCC\x81t\xC3\xA9"),
                                "auto",
                                "Joystick 2",
                                "Joystick 1",
                                "Ball"};
    EXPECT_EQ(dialog.dropdown_labels(), labels);
    // tracks() has no prompt entry, so track 2 belongs to label 3. An index from the drop-down is
    // one higher than the index into tracks().
    EXPECT_EQ(dialog.tracks().at(2).name(), "e1") << "equal names keep the recording's order";
    EXPECT_EQ(dialog.selected_index(), 7) << "the followed track, by name";
    EXPECT_FLOAT_EQ(dialog.offset_seconds(), 1.5f);
    EXPECT_TRUE(dialog.follow_pan_tilt());
    EXPECT_TRUE(dialog.chosen_track_has_zoom());

    // Another view: its own track and the one of every view.
    show(1);
    TrackingDialogModel other;
    other.set_data_store(store.get());
    other.appear();
    EXPECT_EQ(other.dropdown_labels(), (QStringList{"Choose a track", "Zzz", "Joystick 2"}));
    EXPECT_EQ(other.selected_index(), 0) << "the followed track is not offered here";
    EXPECT_EQ(other.offset_seconds(), 0);

    // A followed track not offered in this view.
    player->session_player()->selectTrackForFollow(Track(tracks[0]), false, false);
    // View 2 has no track of its own and the followed "Ball" belongs to view 0. Only the track
    // without a view is left, and the selection falls back to the prompt.
    show(2);
    TrackingDialogModel none;
    none.set_data_store(store.get());
    none.appear();
    EXPECT_EQ(none.dropdown_labels(), (QStringList{"Choose a track", "Joystick 2"}));
    EXPECT_EQ(none.selected_index(), 0);
}

TEST_F(SessionToolsViews, TheFollowSwitchesAndThePlayerTicksExcludeEachOther) {
    const auto players = track("home", "Home", 0);
    const auto zoomless = track("sensor", "Sensor", 0, false);
    open_with({players, zoomless});
    namespace bt = bridge_test;
    // The players are given as C, A, B although the rows are expected as A, B, C, so row numbers
    // below refer to the sorted list: row 0 is A. The second, empty list belongs to the sensor
    // track.
    show_frame({players, zoomless}, {{bt::item("h3", "C"), bt::item("h1", "A"), bt::item("h2", "B")}, {}});
    // The view already follows B, from an earlier frame's item; and zoom, which the track lacks.
    auto& options = view().options();
    options.autoFollowZoom = true;
    // The followed item has the ID h2 but another name than in the current frame. A tick on B
    // therefore proves that items are matched by ID, not by name.
    TrackingDataFrame::tracking_t earlier;
    earlier.first = {std::vector{bt::item("h2", "B (old)")}};
    earlier.second = {players};
    player->session_player()->setFollowItems(
        TrackingDataFrame(std::move(earlier)).getItemsForTrack(Track(players)));
    player->session_player()->selectTrackForFollow(Track(players), false, true);

    TrackingDialogModel dialog;
    dialog.set_data_store(store.get());
    dialog.appear();
    // Writes the dialog's state as one string: P and Z for the two switches, "all" for select-all,
    // then the row texts with "+" after a ticked one. "-- AB+C" means both switches off and B
    // alone ticked.
    const auto look = [&] {
        std::string text = dialog.follow_pan_tilt() ? "P" : "-";
        text += dialog.follow_zoom() ? "Z" : "-";
        text += dialog.all_players_selected() ? " all " : " ";
        for (const QVariant& row : dialog.rows())
            text += row.toMap().value("text").toString().toStdString() +
                    (row.toMap().value("is_selected").toBool() ? "+" : "");
        return text;
    };
    ASSERT_EQ(dialog.dropdown_labels(), (QStringList{"Choose a track", "Sensor", "Home"}));
    ASSERT_EQ(dialog.selected_index(), 2);
    EXPECT_FALSE(dialog.chosen_track_has_zoom());
    EXPECT_EQ(look(), "-- AB+C") << "ticked by ID, zoom off for a track without it, select-all off";

    // One sequence of controls, and how the dialog looks after each.
    struct step_t {
        // The lambdas hold the dialog by reference and build on the state left by the step before,
        // so inserting or moving a step changes what the later ones must show.
        std::function<void()> act;
        const char* look;
    };
    // Turning a switch on empties the ticks ("P- ABC"), and ticking a player turns the switch off
    // ("-- A+BC"). Select-all follows the rows: ticking the last open one sets it, and unticking A
    // clears it. Row 7 does not exist and changes nothing.
    const std::vector<step_t> steps = {
        {[&] { dialog.toggle_all_players(); }, "-- all A+B+C+"},
        {[&] { dialog.set_follow_pan_tilt(true); }, "P- ABC"},
        {[&] { dialog.on_row_clicked(0); }, "-- A+BC"},
        {[&] { dialog.on_row_clicked(2); }, "-- A+BC+"},
        {[&] { dialog.on_row_clicked(1); }, "-- all A+B+C+"},
        {[&] { dialog.on_row_clicked(0); }, "-- AB+C+"},
        {[&] { dialog.set_follow_zoom(true); }, "-Z ABC"},
        {[&] { dialog.toggle_all_players(); }, "-- all A+B+C+"},
        {[&] { dialog.toggle_all_players(); }, "-- ABC"},
        {[&] { dialog.on_row_clicked(7); }, "-- ABC"},
    };
    for (std::size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(i);
        steps[i].act();
        EXPECT_EQ(look(), steps[i].look);
    }

    // The other track has no players: an empty list, even with a frame; back again fills it.
    dialog.choose(1);
    EXPECT_EQ(look(), "-- ");
    EXPECT_FALSE(dialog.chosen_track_has_players());
    dialog.choose(0);
    EXPECT_EQ(look(), "-- ");
    dialog.choose(2);
    // The steps ended with no player ticked, yet B is ticked again. The ticks are read anew from
    // the items the view follows, which stay as they were because nothing has been submitted.
    EXPECT_EQ(look(), "-- AB+C");
    dialog.choose(3);
    EXPECT_EQ(dialog.selected_index(), 2) << "past the labels: refused";
}

TEST_F(SessionToolsViews, SubmitFollowsThenSetsTheItemsThenTellsWhyTheOffsetWasNotKept) {
    const auto players = track("home", "Home", 0);
    open_with({players});
    namespace bt = bridge_test;
    show_frame({players}, {{bt::item("h1", "A"), bt::item("h2", "B")}});
    TrackingDialogModel dialog;
    dialog.set_data_store(store.get());
    dialog.appear();
    EXPECT_EQ(dialog.selected_index(), 0) << "nothing followed yet";
    dialog.choose(1);
    dialog.on_row_clicked(1);
    // The offset takes effect while it is edited, ahead of "OK", so that the user can judge it
    // against the picture.
    dialog.update_offset(0.5f);
    EXPECT_FLOAT_EQ(player->session_player()->offsetForTrack(Track(players)), 0.5f) << "in playback at once";
    // Set by hand, since the model was built directly and not opened through the player. Without
    // it the checks on the dialog staying open and closing would say nothing.
    player->set_is_tracking_dialog_shown(true);
    dialog.ok();
    auto* session = player->session_player();
    // Following is recorded under the track's name, "home", not under the label "Home" that the
    // drop-down shows.
    EXPECT_EQ(session->selectedTrackForFollow(), "home");
    const auto followed = view().options().followItems();
    ASSERT_EQ(followed.size(), 1u);
    // Row 1 was ticked, which is B with the ID h2.
    EXPECT_EQ(followed[0].ID(), "h2");
    EXPECT_FALSE(view().options().autoFollowPanTilt);
    // The fixture's sites service has no monitor: the follow choices hold, the offset is not kept
    // and the dialog stays to say so.
    EXPECT_EQ(dialog.notice().toStdString(),
              "The offset could not be saved: the sites are not monitored yet.");
    EXPECT_TRUE(player->is_tracking_dialog_shown());
    EXPECT_NE(out.str().find("not posted"), std::string::npos) << out.str();
    dialog.cancel();
    EXPECT_FALSE(player->is_tracking_dialog_shown());

    // No track: following off, nothing posted.
    TrackingDialogModel again;
    again.set_data_store(store.get());
    again.appear();
    // A new dialog finds the track that the first one applied, so the failed saving of the offset
    // did not undo the following.
    EXPECT_EQ(again.selected_index(), 1);
    again.choose(0);
    EXPECT_TRUE(again.submit());
    EXPECT_TRUE(session->selectedTrackForFollow().isEmpty());
    EXPECT_TRUE(view().options().followItems().empty());
    EXPECT_TRUE(again.notice().isEmpty());
}

TEST_F(SessionToolsViews, ARecordingWithoutTracksOffersNoneAndOkSwitchesFollowingOff) {
    open_with({});
    // The followed track is not part of the opened recording, which has none. Submitting must
    // clear it although the dialog cannot show it.
    player->session_player()->selectTrackForFollow(Track(track("gone", "Gone", 0)), true, true);
    TrackingDialogModel dialog;
    dialog.set_data_store(store.get());
    dialog.appear();
    EXPECT_EQ(dialog.dropdown_labels(), QStringList{"No tracks available"});
    EXPECT_EQ(dialog.selected_index(), 0);
    EXPECT_FALSE(dialog.chosen_track_has_players());
    EXPECT_TRUE(dialog.submit());
    EXPECT_TRUE(player->session_player()->selectedTrackForFollow().isEmpty());
    EXPECT_FALSE(view().options().autoFollowPanTilt);
}

TEST_F(SessionToolsViews, WithoutASiteIdTheOffsetIsNotPostedAndTheDialogSaysSo) {
    QVariantMap court = site(0);
    // The changed id is no UUID, so the store yields no site id for this site. It is replaced
    // before the session opens.
    court.insert("id", "court-one");
    one_site = {court};
    const auto home = track("home", "Home", 0);
    open_with({home});
    // Guards the premise: with a site id present the dialog would give another notice and the
    // check below would fail for a misleading reason.
    ASSERT_FALSE(store->siteID());
    TrackingDialogModel dialog;
    dialog.set_data_store(store.get());
    dialog.appear();
    dialog.choose(1);
    dialog.update_offset(0.2f);
    player->set_is_tracking_dialog_shown(true);
    dialog.ok();
    // A different text from the one for sites that are not monitored yet, so the user can tell the
    // two causes apart.
    EXPECT_EQ(dialog.notice().toStdString(), "The offset could not be saved: no site is selected.");
    EXPECT_TRUE(player->is_tracking_dialog_shown()) << "open, to say so";
    EXPECT_EQ(player->session_player()->selectedTrackForFollow(), "home")
        << "following is applied all the same";
    // "Cancel" keeps the edited offset in playback.
    dialog.cancel();
    EXPECT_FALSE(player->is_tracking_dialog_shown());
    EXPECT_FLOAT_EQ(player->session_player()->offsetForTrack(Track(home)), 0.2f);
}

} // namespace
