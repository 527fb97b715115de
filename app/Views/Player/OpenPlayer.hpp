#pragma once

// What a view model of the session screen follows: the application state it is given and the open
// session model of that state. `changed` runs when the state is set and whenever its session
// model changes; connections made with `watch_store` last until the state changes, those made
// with `watch_player` until the session model does. Main thread only.

#include "app/Classes/DataStore.hpp"
#include "app/Classes/Player.hpp"

#include <QObject>
#include <QPointer>

#include <functional>
#include <vector>

class OpenPlayer {
public:
    OpenPlayer(QObject* owner, std::function<void()> changed) : _owner(owner), _changed(std::move(changed)) {}
    ~OpenPlayer() {
        drop(_store_connections);
        drop(_player_connections);
    }
    OpenPlayer(const OpenPlayer&) = delete;
    OpenPlayer& operator=(const OpenPlayer&) = delete;

    // False, and nothing done, when that state is followed already; else `changed` has run.
    bool set_store(DataStore* store, const std::function<void()>& connect_store = {}) {
        if (_store == store)
            return false;
        drop(_store_connections);
        _store = store;
        if (store) {
            _store_connections.push_back(
                QObject::connect(store, &DataStore::playerChanged, _owner, [this] { follow(); }));
            if (connect_store)
                connect_store();
        }
        follow();
        return true;
    }
    template <typename Signal, typename Slot> void watch_store(Signal signal, Slot slot) {
        if (DataStore* store = _store)
            _store_connections.push_back(QObject::connect(store, signal, _owner, std::move(slot)));
    }
    template <typename Signal, typename Slot> void watch_player(Signal signal, Slot slot) {
        if (Player* player = _player)
            _player_connections.push_back(QObject::connect(player, signal, _owner, std::move(slot)));
    }

    DataStore* store() const { return _store; }
    Player* player() const { return _player; }

private:
    static void drop(std::vector<QMetaObject::Connection>& connections) {
        for (const auto& connection : connections)
            QObject::disconnect(connection);
        connections.clear();
    }
    void follow() {
        drop(_player_connections);
        _player = _store ? qobject_cast<Player*>(_store->player()) : nullptr;
        _changed();
    }

    QObject* _owner;
    std::function<void()> _changed;
    QPointer<DataStore> _store;
    QPointer<Player> _player;
    std::vector<QMetaObject::Connection> _store_connections;
    std::vector<QMetaObject::Connection> _player_connections;
};
