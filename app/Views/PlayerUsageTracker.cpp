#include "app/Views/PlayerUsageTracker.hpp"

PlayerUsageTracker::PlayerUsageTracker(QQuickItem* parent) : QQuickItem(parent) {}

PlayerUsageTracker::~PlayerUsageTracker() {
    // Leaving with the item: its window may outlive it.
    if (_counted_in)
        _counted_in->player_view_disappeared();
}

void PlayerUsageTracker::set_data_store(DataStore* store) {
    if (store == _store)
        return;
    _store = store;
    update_count(window());
    Q_EMIT data_storeChanged();
}

void PlayerUsageTracker::itemChange(ItemChange change, const ItemChangeData& data) {
    QQuickItem::itemChange(change, data);
    if (change == ItemSceneChange)
        update_count(data.window);
}

void PlayerUsageTracker::update_count(QQuickWindow* in_window) {
    const bool was_counted = counted();
    DataStore* wanted = in_window ? _store.data() : nullptr;
    if (_counted_in && _counted_in != wanted) {
        // Cleared first: the last one out may destroy the player, whose views may go with it.
        QPointer<DataStore> leaving = _counted_in;
        _counted_in = nullptr;
        leaving->player_view_disappeared();
    }
    if (wanted && !_counted_in) {
        _counted_in = wanted;
        wanted->player_view_appeared();
    }
    if (counted() != was_counted)
        Q_EMIT countedChanged();
}

#include "moc_PlayerUsageTracker.cpp"
