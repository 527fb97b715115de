#pragma once

// Wraps what shows the session's player: while the item is in a window it counts as one of the
// state's player views, so a player whose recording was closed is destroyed only when the last
// of them has left. Being in a window counts, not being visible: a hidden view still draws.
// Main thread only.

#include "app/Classes/DataStore.hpp"

#include <QPointer>
#include <QQuickItem>

class PlayerUsageTracker : public QQuickItem {
    Q_OBJECT
    Q_PROPERTY(DataStore* data_store READ data_store WRITE set_data_store NOTIFY data_storeChanged)
    Q_PROPERTY(bool counted READ counted NOTIFY countedChanged)

public:
    explicit PlayerUsageTracker(QQuickItem* parent = nullptr);
    ~PlayerUsageTracker() override;

    DataStore* data_store() const { return _store; }
    void set_data_store(DataStore* store);
    // Whether it is counted among the state's player views now.
    bool counted() const { return _counted_in != nullptr; }

Q_SIGNALS:
    void data_storeChanged();
    void countedChanged();

protected:
    void itemChange(ItemChange change, const ItemChangeData& data) override;

private:
    void update_count(QQuickWindow* in_window);

    QPointer<DataStore> _store;
    // Where it counted itself in, so that it counts itself out of the same state.
    QPointer<DataStore> _counted_in;
};
