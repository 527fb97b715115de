/*
 * Keeps one table of live-stream windows and one of camera previews, and turns loosely typed
 * request maps into windows that a factory makes. A request is checked in full before its table is
 * touched; an open window for the same id is used again and a closed one makes room for a new one.
 * Saving writes the preview table to the settings, and restoring sends each usable entry through
 * the same opening call as a page's request. Delayed work holds a weak pointer to a flag owned by
 * the registry, so it does nothing once the registry is gone.
 */
#include "app/Classes/LiveWindows.hpp"

#include "app/Classes/JsonValue.hpp"

#include "utils/log.hpp"

#include <QGuiApplication>
#include <QScreen>
#include <QStringList>
#include <QVariantList>
#include <QWindow>

#include <algorithm>

using namespace std::chrono_literals;

namespace {

using korvane::log_message;

void ignored(const QString& what) {
    log_message(QStringLiteral("window request ignored: %1").arg(what).toStdString());
}

// A missing key reads as an invalid QVariant, which the UUID reader refuses, so callers see
// absent, mistyped and malformed ids alike as none.
std::optional<QUuid> uuid_of(const QVariantMap& map, const QString& key) {
    return JsonValue::uuid(map.value(key));
}

std::optional<QString> text_of(const QVariantMap& map, const QString& key) {
    const QVariant value = map.value(key);
    return JsonValue::isText(value) ? std::optional(value.toString()) : std::nullopt;
}

// Takes a real bool and converts nothing: 1 and "true" both count as absent.
std::optional<bool> bool_of(const QVariantMap& map, const QString& key) {
    const QVariant value = map.value(key);
    if (value.metaType().id() != QMetaType::Bool)
        return std::nullopt;
    return value.toBool();
}

// The spelling used in the stored layout and in restored requests; lookups compare QUuid values,
// so letter case plays no part in them.
QString upper(const QUuid& id) {
    return id.toString(QUuid::WithoutBraces).toUpper();
}

// A template so that a const table yields a const iterator for the getters and a mutable one an
// iterator that erase accepts.
template <typename Table> auto find_in(Table& table, const QUuid& id) {
    return std::find_if(table.begin(), table.end(), [&](const auto& entry) { return entry.first == id; });
}

} // namespace

QString FrameDescriptor::make(const QRect& frame, const QRect& screen) {
    // A 640 by 480 frame at 10, 20 on a 1920 by 1080 screen at the origin gives "10 20 640 480 0 0
    // 1920 1080".
    return QStringLiteral("%1 %2 %3 %4 %5 %6 %7 %8")
        .arg(frame.x())
        .arg(frame.y())
        .arg(frame.width())
        .arg(frame.height())
        .arg(screen.x())
        .arg(screen.y())
        .arg(screen.width())
        .arg(screen.height());
}

std::optional<std::pair<QRect, QRect>> FrameDescriptor::parse(const QString& descriptor) {
    // Empty pieces are kept, so a doubled or trailing blank makes nine pieces and the text is
    // refused.
    const QStringList pieces = descriptor.split(QLatin1Char(' '));
    if (pieces.size() != 8)
        return std::nullopt;
    int n[8];
    for (int i = 0; i < 8; ++i) {
        bool ok = false;
        n[i] = pieces[i].toInt(&ok);
        if (!ok)
            return std::nullopt;
    }
    return std::pair{QRect(n[0], n[1], n[2], n[3]), QRect(n[4], n[5], n[6], n[7])};
}

// Laxer than parse: four pieces are enough and fractions pass, so "0 0 640.5 480" has a size here
// although apply would leave the window as it is.
std::optional<QSizeF> FrameDescriptor::to_size(const QString& descriptor) {
    const QStringList pieces = descriptor.split(QLatin1Char(' '));
    if (pieces.size() < 4)
        return std::nullopt;
    bool w_ok = false, h_ok = false;
    const double w = pieces[2].toDouble(&w_ok);
    const double h = pieces[3].toDouble(&h_ok);
    if (!w_ok || !h_ok)
        return std::nullopt;
    return QSizeF(w, h);
}

QString FrameDescriptor::of_window(const QWindow& window) {
    const QScreen* screen = window.screen();
    // Without a screen the last four numbers are zeros, so the text still has its eight pieces and
    // can be parsed.
    return make(window.geometry(), screen ? screen->availableGeometry() : QRect());
}

void FrameDescriptor::apply(QWindow& window, const QString& descriptor) {
    const auto parsed = parse(descriptor);
    if (!parsed)
        return;
    // Wayland lets no client place its windows.
    if (QGuiApplication::platformName().startsWith(QLatin1String("wayland")))
        window.resize(parsed->first.size());
    else
        window.setGeometry(parsed->first);
}

LiveWindows::LiveWindows(config_t config) : _config(std::move(config)) {
    // The queue and the settings are later used without a test, so both get their shared default
    // here. The factory and the functions may stay empty and are tested at each use.
    if (!_config.queue)
        _config.queue = &platform::qt_main_queue_t::shared();
    if (!_config.settings)
        _config.settings = platform::settings_store_t::shared();
}

// Once the flag's owner is gone, lock() on the weak pointers in delayed work gives null; that work
// tests the pointer, not the value.
LiveWindows::~LiveWindows() {
    *_alive = false;
}

// May return a window that has closed but has not been cleaned up yet, so a caller that needs an
// open one must ask closed().
std::shared_ptr<LivePlayerWindow> LiveWindows::livestream_window(const QUuid& id) const {
    const auto found = find_in(_livestreams, id);
    return found == _livestreams.end() ? nullptr : found->second;
}

std::shared_ptr<LivePlayerWindow> LiveWindows::camera_preview_window(const QUuid& id) const {
    const auto found = find_in(_previews, id);
    return found == _previews.end() ? nullptr : found->second.window;
}

void LiveWindows::open_livestream_window(const QVariantMap& request) {
    const QVariant stream_value = request.value(QStringLiteral("livestream"));
    if (!JsonValue::isObject(stream_value))
        return ignored(QStringLiteral("openLivestreamWindow without a \"livestream\" object"));
    const QVariantMap stream = stream_value.toMap();
    const auto livestream_id = uuid_of(request, QStringLiteral("livestream_id"));
    const auto view_id = uuid_of(request, QStringLiteral("view_id"));
    const auto recording_id = uuid_of(request, QStringLiteral("recording_id"));
    const auto recording_name = text_of(request, QStringLiteral("recording_name"));
    const auto name = text_of(stream, QStringLiteral("name"));
    const auto friendly_name = text_of(stream, QStringLiteral("friendly_name"));
    const QVariant index = stream.value(QStringLiteral("index"));
    if (!livestream_id || !view_id || !recording_id || !recording_name || !name || !friendly_name ||
        !JsonValue::isNumber(index))
        return ignored(QStringLiteral("openLivestreamWindow lacks a member or an id"));

    // Distortion is optional, unlike the members above: a missing or mistyped "options" or
    // "distortion" leaves 0 and the window still opens.
    double distortion = 0;
    const QVariant options = stream.value(QStringLiteral("options"));
    if (JsonValue::isObject(options)) {
        const QVariant value = options.toMap().value(QStringLiteral("distortion"));
        if (JsonValue::isNumber(value))
            distortion = value.toDouble();
    }

    const auto found = find_in(_livestreams, *livestream_id);
    if (found != _livestreams.end()) {
        // For an open window the rest of the request is dropped and it just comes forward. A
        // closed one still in the table is erased first, which keeps one entry for each id.
        if (!found->second->closed()) {
            found->second->raise();
            return;
        }
        _livestreams.erase(found);
    }

    LivestreamWindowRequest made;
    made.recording_id = *recording_id;
    made.recording_name = *recording_name;
    made.view_id = *view_id;
    made.livestream_id = *livestream_id;
    made.livestream_index = index.toInt();
    made.livestream_name = *name;
    made.livestream_friendly_name = *friendly_name;
    made.distortion = distortion;
    const QList<Source> sources = _config.sources ? _config.sources() : QList<Source>();
    // When no source belongs to the view, made.source stays empty and the window is asked for all
    // the same.
    for (const Source& source : sources) {
        if (source.view_id == *view_id) {
            made.source = source;
            break;
        }
    }
    made.site_id = _config.site_id ? _config.site_id() : std::nullopt;
    // Without the callback the user counts as not read-only, and the shortcuts are on.
    made.register_shortcuts = !(_config.is_user_readonly && _config.is_user_readonly());
    auto window = _config.factory ? _config.factory->make_livestream_window(made) : nullptr;
    if (!window)
        return ignored(QStringLiteral("no live-stream window could be made"));
    _livestreams.emplace_back(*livestream_id, std::move(window));
}

void LiveWindows::open_camera_preview_window(const QVariantMap& request,
                                             const std::optional<QString>& frame_descriptor) {
    const auto source_id = uuid_of(request, QStringLiteral("source_id"));
    const auto view_id = uuid_of(request, QStringLiteral("view_id"));
    const auto is_ptz = bool_of(request, QStringLiteral("is_ptz"));
    if (!source_id || !view_id || !is_ptz)
        return ignored(QStringLiteral("openCameraPreviewWindow lacks a member or an id"));
    LivePlayerType type = LivePlayerType::camera_preview_ptz;
    // "is_pano" matters just for a camera that is not PTZ, so a PTZ request may leave it out.
    if (!*is_ptz) {
        const auto is_pano = bool_of(request, QStringLiteral("is_pano"));
        if (!is_pano)
            return ignored(QStringLiteral("openCameraPreviewWindow lacks \"is_pano\""));
        type = *is_pano ? LivePlayerType::camera_preview_pano : LivePlayerType::camera_preview_bullet;
    }

    const QList<Source> sources = _config.sources ? _config.sources() : QList<Source>();
    const QList<CompactView> views = _config.views ? _config.views() : QList<CompactView>();
    // source and view point into the two local lists above, so those lists have to live until the
    // last use of the iterators.
    const auto source =
        std::find_if(sources.begin(), sources.end(), [&](const Source& s) { return s.id == *source_id; });
    const auto view =
        std::find_if(views.begin(), views.end(), [&](const CompactView& v) { return v.id == *view_id; });
    // A source or view the site does not list opens nothing.
    if (source == sources.end() || view == views.end())
        return;

    std::shared_ptr<LivePlayerWindow> window;
    const auto found = find_in(_previews, *source_id);
    // An open preview is used again without being raised, but a frame given with the request is
    // still applied to it below.
    if (found != _previews.end() && !found->second.window->closed()) {
        window = found->second.window;
    } else {
        CameraPreviewWindowRequest made{*source, *view, type,
                                        _config.site_id ? _config.site_id() : std::nullopt};
        window = _config.factory ? _config.factory->make_camera_preview_window(made) : nullptr;
        if (!window)
            return ignored(QStringLiteral("no camera-preview window could be made"));
        // Looked up again because the factory call in between may have changed the table, for
        // instance through a cleanup, and left the earlier iterator dangling. A factory that fails
        // leaves the closed entry in place.
        const auto stale = find_in(_previews, *source_id);
        if (stale != _previews.end())
            _previews.erase(stale);
        _previews.emplace_back(*source_id, preview_t{window, *source, type});
    }
    if (frame_descriptor)
        resize_window_to_frame(window, *frame_descriptor);
}

// Takes a weak pointer so that a waiting attempt does not keep a closed window alive. Each attempt
// queues the next one itself: the first runs after 0.3 s and the tenth, the last, after about 3 s.
void LiveWindows::resize_window_to_frame(std::weak_ptr<LivePlayerWindow> window, const QString& descriptor,
                                         int attempt) {
    std::weak_ptr<bool> alive = _alive;
    _config.queue->after(300ms, [this, alive, window, descriptor, attempt] {
        const auto live = window.lock();
        // The registry's flag has to be tested before the code below touches this, which may be
        // gone by now.
        if (!alive.lock() || !live || live->closed())
            return;
        live->set_frame_descriptor(descriptor);
        const auto wanted = FrameDescriptor::to_size(descriptor);
        // Just the sizes are compared, so a window that ends up elsewhere on the screen causes no
        // retry. A descriptor without a readable size is handed over once and then left.
        if (!wanted || FrameDescriptor::to_size(live->frame_descriptor()) == wanted)
            return;
        if (attempt >= maxFrameAttempts) {
            log_message(QStringLiteral("window frame %1 not taken after %2 attempts")
                            .arg(descriptor)
                            .arg(attempt)
                            .toStdString());
            return;
        }
        resize_window_to_frame(window, descriptor, attempt + 1);
    });
}

// Entries are used without a null test: both opening methods refuse a null window before adding
// it.
void LiveWindows::cleanup_windows() {
    std::erase_if(_previews, [](const auto& entry) { return entry.second.window->closed(); });
    std::erase_if(_livestreams, [](const auto& entry) { return entry.second->closed(); });
}

void LiveWindows::close_popup_windows() {
    // Closing calls cleanup_windows back: the tables change meanwhile.
    std::vector<std::shared_ptr<LivePlayerWindow>> windows;
    // The copies also keep each window alive through its own close() when a cleanup meanwhile
    // drops the table's reference.
    for (const auto& entry : _livestreams)
        windows.push_back(entry.second);
    for (const auto& entry : _previews)
        windows.push_back(entry.second.window);
    // Closed state is asked at each window's turn, since closing one may already have closed
    // another.
    for (const auto& window : windows)
        if (!window->closed())
            window->close();
    cleanup_windows();
}

void LiveWindows::save_current_window_state() {
    QVariantMap state;
    if (const auto main = _config.main_window_frame ? _config.main_window_frame() : std::nullopt)
        state.insert(QStringLiteral("main_window"), QVariantMap{{QStringLiteral("frame"), *main}});
    QVariantList previews;
    // Live-stream windows are not saved. The view id written is the one of the preview's source,
    // not the one the request named.
    for (const auto& [id, preview] : _previews) {
        // Without its view the preview could not be opened again.
        if (!preview.source.view_id)
            continue;
        previews.push_back(QVariantMap{
            {QStringLiteral("frame"), preview.window->frame_descriptor()},
            {QStringLiteral("source_id"), upper(preview.source.id)},
            {QStringLiteral("view_id"), upper(*preview.source.view_id)},
            {QStringLiteral("is_ptz"), preview.source.is_ptz},
            {QStringLiteral("type"), int(preview.type)},
        });
    }
    // Written even when empty, so a layout saved earlier does not bring back previews that are
    // gone.
    state.insert(QStringLiteral("camera_previews"), previews);
    _config.settings->set_value(QString::fromLatin1(windowStateKey), state);
}

// Stored data of the wrong type counts as an empty layout, and a bad entry is skipped without
// stopping the others. The main window's frame is not read here.
void LiveWindows::restore_last_window_state() {
    const QVariant stored = _config.settings->value(QString::fromLatin1(windowStateKey));
    const QVariantMap state =
        stored.metaType().id() == QMetaType::QVariantMap ? stored.toMap() : QVariantMap();
    const QVariant previews = state.value(QStringLiteral("camera_previews"));
    if (previews.metaType().id() == QMetaType::QVariantList) {
        const QList<Source> sources = _config.sources ? _config.sources() : QList<Source>();
        for (const QVariant& item : previews.toList()) {
            if (item.metaType().id() != QMetaType::QVariantMap) {
                log_message("stored window entry ignored: not a dictionary");
                continue;
            }
            const QVariantMap entry = item.toMap();
            const auto source_id = uuid_of(entry, QStringLiteral("source_id"));
            // Taken as plain text: whether it is a UUID is left to open_camera_preview_window,
            // which logs and refuses one that is not.
            const auto view_id = text_of(entry, QStringLiteral("view_id"));
            const auto is_ptz = bool_of(entry, QStringLiteral("is_ptz"));
            if (!source_id || !view_id || !is_ptz) {
                log_message("stored window entry ignored: it lacks a member or an id");
                continue;
            }
            const auto source = std::find_if(sources.begin(), sources.end(),
                                             [&](const Source& s) { return s.id == *source_id; });
            // The site no longer has it.
            if (source == sources.end())
                continue;
            // The stored type just settles pano or not, and "is_ptz" settles the rest: type 2 with
            // is_ptz false gives a bullet preview, and so does a missing type.
            const QVariant type = entry.value(QStringLiteral("type"));
            const bool is_pano =
                JsonValue::isNumber(type) && type.toInt() == int(LivePlayerType::camera_preview_pano);
            const QVariantMap request{
                {QStringLiteral("source_id"), upper(source->id)},
                {QStringLiteral("source_friendly_name"), source->friendly_name},
                {QStringLiteral("view_id"), *view_id},
                {QStringLiteral("is_ptz"), *is_ptz},
                {QStringLiteral("is_pano"), is_pano},
            };
            // An entry without a text frame still opens, just with no frame applied. A source
            // whose preview is already open gets the stored frame instead of a second window.
            open_camera_preview_window(request, text_of(entry, QStringLiteral("frame")));
        }
    }
    std::weak_ptr<bool> alive = _alive;
    // The half second comes after the restored previews' first frame attempts at 0.3 s. It is
    // queued even when nothing was restored.
    _config.queue->after(500ms, [this, alive] {
        if (alive.lock() && _config.focus_main_window)
            _config.focus_main_window();
    });
}
