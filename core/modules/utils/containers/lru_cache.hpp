#pragma once

#include <cstddef>
#include <list>
#include <utility>

namespace korvane {

// A few values by key, the least recently used dropped first. Linear search: meant for a hundred
// entries or so. No lock; the owner serialises access.
template <class K, class V> class lru_cache_t {
public:
    explicit lru_cache_t(std::size_t capacity) : _capacity(capacity) {}

    // The stored value or null; a hit with touch becomes the most recently used.
    V* get(const K& key, bool touch) {
        for (auto it = _entries.begin(); it != _entries.end(); ++it) {
            if (!(it->first == key))
                continue;
            if (touch && it != _entries.begin())
                _entries.splice(_entries.begin(), _entries, it);
            return &it->second;
        }
        return nullptr;
    }

    // A key already present keeps its value (the new one is dropped) and is touched.
    V& put(const K& key, V value) {
        if (V* present = get(key, true))
            return *present;
        _entries.emplace_front(key, std::move(value));
        if (_entries.size() > _capacity)
            _entries.pop_back();
        return _entries.front().second;
    }

    std::size_t size() const { return _entries.size(); }
    std::size_t capacity() const { return _capacity; }

private:
    std::list<std::pair<K, V>> _entries;
    std::size_t _capacity;
};

} // namespace korvane
