// Arbitrary text as a curve file: its curves are parsed and added through a drawing tool to a
// view's store, and the store's curves read back as values and written out again. Nothing
// throws; every curve that comes back is finished and names no more points than were read.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include <QString>

#include "Classes/CurveCSV.hpp"
#include "Classes/PlayerViewUI.hpp"
#include "Classes/SessionPlayer.hpp"
#include "renderer/player_view_ui.hpp"
#include "support/scripted_view.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const auto curves = SessionPlayer::unsafeParseCSVToCurves(text);
    std::size_t points = 0;
    for (const auto& curve : curves) {
        if (!curve.isDone)
            __builtin_trap();
        points += curve.points.size();
    }

    static const auto transform =
        korvane::test::calibrated_pair({320, 180}, Coordinates::DisplayMode::simulated_ptz);
    auto view = std::make_shared<korvane::test::scripted_view_t>(transform);
    korvane::player_view_ui_t tool(view, PlayerViewUI::default_colors, korvane::field_type_t::soccer);
    SessionPlayer::addCurves(curves, tool);
    std::vector<Curve> added;
    view->store.use([&](const korvane::player_view_shapes_t& drawn) {
        for (const auto& entry : drawn.list<korvane::locked_object_t<korvane::shapes::CurveData>>())
            added.push_back(SessionPlayer::curveAsValue(entry.value));
    });
    std::size_t kept = 0;
    for (const auto& curve : added) {
        if (!curve.isDone || curve.points.empty())
            __builtin_trap();
        kept += curve.points.size();
    }
    if (added.size() > curves.size() || kept > points)
        __builtin_trap();
    // What is written reads back as the same number of curves and points.
    const auto again = parseCurvesCSV(curvesToCSV(added));
    if (again.size() != added.size())
        __builtin_trap();
    for (std::size_t j = 0; j < again.size(); ++j)
        if (again[j].points.size() != added[j].points.size())
            __builtin_trap();
    return 0;
}
