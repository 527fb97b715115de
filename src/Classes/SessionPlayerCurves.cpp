// The session player's curves: the drawn curves of a player view as values, back into a view
// through its drawing tool, and to and from CSV files. Only what needs no player is here, so that
// the fuzzer reaches it without the rest of the player.

#include "Classes/CurveCSV.hpp"
#include "Classes/PlayerViewUI.hpp"
#include "Classes/SessionPlayer.hpp"
#include "Classes/bridge_time.hpp"

#include "renderer/player_view_ui.hpp"
#include "renderer/view.hpp"
#include "utils/log.hpp"
#include "utils/write_file_atomically.hpp"

#include <QFile>
#include <QStringDecoder>

#include <boost/format.hpp>
#include <glm/geometric.hpp>
#include <glm/vec2.hpp>

#include <cmath>
#include <exception>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <variant>

namespace {

using korvane::log_message;
using korvane::coordinates::coordinate_system_t;

// Curve files hold a few hundred tapped points; anything near this is not one.
constexpr qint64 largest_curve_file = 64 * 1024 * 1024;
// The curve shape works its whole line out again with every point, sampled every few centimetres:
// an added curve is held to what a tapped one comes to, so that no file can make that run away.
constexpr std::size_t most_points_per_added_curve = 300;
// Measured as the sum of straight distances between accepted points, not along the line the shape
// draws.
constexpr double longest_added_curve = 300; // metres

// The view's drawing tool, kept alive with its controller.
std::shared_ptr<korvane::player_view_ui_t> drawing_tool(GLPlayerView* view) {
    if (!view)
        return nullptr;
    // A view whose UI object is of another class gives no tool, and callers treat that the same as
    // having no view.
    const auto controller = std::dynamic_pointer_cast<PlayerViewUI>(view->getCppViewUI());
    if (!controller)
        return nullptr;
    // The aliasing constructor points at the tool but shares ownership of the PlayerViewUI, so the
    // tool stays valid while a caller holds the result, even if the view lets go of its UI
    // meanwhile.
    return std::shared_ptr<korvane::player_view_ui_t>(controller, &controller->controller());
}

std::filesystem::path local_path(const QString& path) {
    return std::filesystem::path(QFile::encodeName(path).toStdString());
}

} // namespace

// Everything is copied inside the read callbacks, with the sketch read nested in the curve's, so
// the returned Curve refers to nothing in the locked data.
Curve SessionPlayer::curveAsValue(const korvane::locked_object_t<korvane::shapes::CurveData>& curve) {
    return curve.read([](const korvane::shapes::CurveData& c) {
        Curve value;
        value.isDone = c.is_done();
        // The transform is a variant. A sketch that holds something other than a coordinate system
        // is reported as field, and so passes the filter in exportCurvesToCSV.
        value.coordinateSystem = c.sketch().read([](const korvane::shapes::sketch_data_t& sketch) {
            const auto* system = std::get_if<coordinate_system_t>(&sketch.transform);
            return system ? *system : coordinate_system_t::field;
        });
        // Times become seconds here and turn back into ticks in addCurves. A point without a speed
        // carries -1 as its mark.
        for (const auto& entry : c.get_point_stats())
            value.points.push_back({entry.position.x, entry.position.y, ticks_to_seconds(entry.time),
                                    entry.distance, entry.speed.value_or(-1.0f)});
        return value;
    });
}

// A missing view or scene gives an empty list, which callers cannot tell from a view without
// curves.
std::vector<Curve> SessionPlayer::getCurvesInPlayerView(GLPlayerView* view) {
    std::vector<Curve> curves;
    const auto scene = view ? view->getCppView() : nullptr;
    if (!scene)
        return curves;
    scene->shapes().use([&](const korvane::player_view_shapes_t& drawn) {
        for (const auto& entry : drawn.list<korvane::locked_object_t<korvane::shapes::CurveData>>())
            curves.push_back(curveAsValue(entry.value));
    });
    return curves;
}

std::optional<Curve> SessionPlayer::getLastCurveInPlayerView(GLPlayerView* view) {
    const auto tool = drawing_tool(view);
    if (!tool)
        return std::nullopt;
    // The curve is a bare pointer obtained from the tool, so the local owner above has to last
    // until curveAsValue has made its copy.
    const auto* curve = tool->get_last_curve();
    if (!curve)
        return std::nullopt;
    return curveAsValue(*curve);
}

void SessionPlayer::addCurves(const std::vector<Curve>& curves, GLPlayerView* view) {
    if (const auto tool = drawing_tool(view))
        addCurves(curves, *tool);
}

// Replays the points through the drawing tool as if they had been tapped. Only x, y and time are
// read from each point; the distance and speed in the input are ignored.
void SessionPlayer::addCurves(const std::vector<Curve>& curves, korvane::player_view_ui_t& tool) {
    // Without this the first added point could join a shape the user is still drawing. The same
    // call after each curve keeps the next one from continuing it.
    tool.finish_last_shape();
    std::size_t invalid = 0, beyond = 0;
    for (const Curve& curve : curves) {
        // The last accepted point. Skipped points leave it alone, so the next chord spans the gap
        // they left.
        std::optional<glm::dvec2> last;
        double length = 0;
        std::size_t added = 0;
        for (const PointOnCurve& point : curve.points) {
            // A NaN point would poison the curve's statistics, and a time past the ticks' range has
            // no place on the playhead's axis.
            if (!std::isfinite(point.x) || !std::isfinite(point.y) || !std::isfinite(point.time)) {
                ++invalid;
                continue;
            }
            korvane::time_point_t ticks;
            // The finite check above does not cover this: a time can be finite and still too large
            // for the tick type.
            try {
                ticks = seconds_to_ticks(point.time);
            } catch (const std::out_of_range&) {
                ++invalid;
                continue;
            }
            const glm::dvec2 here(point.x, point.y);
            const double chord = last ? glm::distance(here, *last) : 0.0;
            // Skips the point instead of ending the curve. At 290 m a point 20 m away would make
            // 310 and is left out, but a following one 8 m from the last accepted point makes 298
            // and is added. The 300th point still fits, the 301st does not.
            if (added == most_points_per_added_curve || length + chord > longest_added_curve) {
                ++beyond;
                continue;
            }
            // The position goes in as field coordinates without a look at the curve's
            // coordinateSystem, so callers must pass curves that are already in field coordinates.
            tool.add_curve_point_with_playhead(korvane::coordinates::Field(point.x, point.y), ticks);
            length += chord;
            last = here;
            ++added;
        }
        tool.finish_last_shape();
    }
    if (invalid > 0 || beyond > 0)
        log_message(boost::format("curves: left out %d points without a finite time and position and %d "
                                  "beyond a curve's %d points or %.0f m") %
                    invalid % beyond % most_points_per_added_curve % longest_added_curve);
}

// Returns the error text, or none when nothing went wrong, which includes having nothing to
// export.
std::optional<QString> SessionPlayer::exportCurvesToCSV(const QString& path, GLPlayerView* view) {
    std::vector<Curve> on_field;
    const auto curves = getCurvesInPlayerView(view);
    for (std::size_t i = 0; i < curves.size(); ++i) {
        if (curves[i].coordinateSystem == coordinate_system_t::field)
            on_field.push_back(curves[i]);
        else
            log_message(boost::format("curves: not exporting curve %d, whose points are in %s coordinates") %
                        (i + 1) % curves[i].coordinateSystem);
    }
    // Leaves before the write, so a file already at the path keeps its content.
    if (on_field.empty())
        return std::nullopt;
    try {
        korvane::write_file_atomically(local_path(path), curvesToCSV(on_field),
                                       korvane::durability_t::durable);
    } catch (const std::exception& error) {
        log_message(boost::format("curves: export failed: %s") % error.what());
        return QString::fromStdString(error.what());
    }
    return std::nullopt;
}

// Returns the error text or none. A view without a drawing tool also gives none, and the file is
// then not even opened.
std::optional<QString> SessionPlayer::importCurvesFromCSV(const QString& path, GLPlayerView* view) {
    const auto tool = drawing_tool(view);
    if (!tool)
        return std::nullopt;
    const auto failed = [](const QString& error) {
        log_message(boost::format("curves: import failed: %s") % error.toStdString());
        return std::optional<QString>(error);
    };
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return failed(file.errorString());
    // One byte more than the limit is asked for, so an oversized file shows itself without being
    // read whole: exactly 67108864 bytes pass, 67108865 do not.
    const QByteArray bytes = file.read(largest_curve_file + 1);
    // Checked before the content is used, since a failed read would otherwise look like a short or
    // empty file.
    if (file.error() != QFileDevice::NoError)
        return failed(file.errorString());
    if (bytes.size() > largest_curve_file)
        return failed(QStringLiteral("The file is too large for a curve file."));
    // Stateless makes a sequence cut off at the end of the file an error instead of keeping it for
    // a next call. The decoding itself runs on conversion to QString, so hasError has to be asked
    // after that line.
    QStringDecoder decode(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decode(bytes);
    if (decode.hasError())
        return failed(QStringLiteral("The file is not UTF-8 text."));
    addCurves(unsafeParseCSVToCurves(text), *tool);
    return std::nullopt;
}

std::vector<Curve> SessionPlayer::unsafeParseCSVToCurves(const QString& text) {
    if (text.isEmpty())
        return {};
    // Held in a local because the string_view passed to the parser does not own its bytes.
    const QByteArray bytes = text.toUtf8();
    return parseCurvesCSV(std::string_view(bytes.constData(), std::size_t(bytes.size())));
}
