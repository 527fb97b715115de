/*
 * Lists the open recording's PTZ views that have a known source and opens a preview for the
 * pressed one. `refresh` fills two lists in step: `_rows` for QML and `_entries` with the source
 * and view behind each row. `press` uses the row number as an index into `_entries`.
 */
#include "app/Views/Player/Controls/PTZControlsModel.hpp"

#include "app/Views/Player/BlankTrimmed.hpp"

#include <QUuid>

QString PTZControlsModel::label_for(const QString& friendly_name) {
    // "North-Cam- 3 " splits into "North", "Cam" and " 3 ", which gives "3"; "Gate-" gives "Gate".
    const QStringList pieces = friendly_name.split(u'-', Qt::SkipEmptyParts);
    return pieces.isEmpty() ? QString() : blank_trimmed(pieces.last());
}

QVariantMap PTZControlsModel::preview_request(const Source& source, const KorvaneView& view) {
    return {{"source_id", source.id.toString(QUuid::WithoutBraces).toUpper()},
            {"source_friendly_name", source.friendly_name},
            {"view_id", view.id},
            {"is_ptz", true},
            {"is_pano", false}};
}

void PTZControlsModel::set_data_store(DataStore* store) {
    const bool changed = _open.set_store(store, [this] {
        _open.watch_store(&DataStore::recordingChanged, [this] { refresh(); });
        _open.watch_store(&DataStore::sourcesChanged, [this] { refresh(); });
    });
    if (changed)
        Q_EMIT data_storeChanged();
}

void PTZControlsModel::refresh() {
    QList<row_t> entries;
    const DataStore* store = _open.store();
    if (store && !store->recording().isNull())
        for (const KorvaneView& view : store->recording().views())
            if (view.is_ptz)
                if (auto source = store->get_source_for_name(view.first_stream_name))
                    entries.append({std::move(*source), view});
    QVariantList rows;
    for (const auto& entry : entries)
        rows.append(
            QVariantMap{{"label", label_for(entry.source.friendly_name)}, {"view_id", entry.view.id}});
    // Replaced even when the visible rows stay equal, since a source can change in ways that
    // neither label nor view id shows.
    _entries = std::move(entries);
    if (rows == _rows)
        return;
    _rows = std::move(rows);
    Q_EMIT rowsChanged();
}

void PTZControlsModel::press(int row) {
    DataStore* store = _open.store();
    if (!store || row < 0 || row >= _entries.size())
        return;
    // A copy, because opening the window may lead to a `refresh` that replaces `_entries`.
    const row_t entry = _entries[row];
    store->open_camera_preview_window(preview_request(entry.source, entry.view));
    Q_EMIT tapped();
}

#include "moc_PTZControlsModel.cpp"
