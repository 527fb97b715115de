#pragma once

#include "schemas/sensor_item_framedata.hpp"

#include <boost/container/small_vector.hpp>

#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <vector>

namespace korvane::schemas {

// A tracked item's frame data over time, newest first, as runs of entries that an owner keeps.
// Entries are never changed, so copies share them: a reader hands out trails of the blocks it
// keeps between lookups without copying any frame data.
class sensor_trail_t {
    struct run_t {
        const sensor_item_framedata_t* first;
        std::size_t size;
    };

public:
    using value_type = sensor_item_framedata_t;
    using size_type = std::size_t;

    class const_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = sensor_item_framedata_t;
        using difference_type = std::ptrdiff_t;
        using pointer = const sensor_item_framedata_t*;
        using reference = const sensor_item_framedata_t&;

        const_iterator() = default;
        reference operator*() const { return _run->first[_at]; }
        pointer operator->() const { return _run->first + _at; }
        const_iterator& operator++() {
            if (++_at == _run->size) {
                ++_run;
                _at = 0;
            }
            return *this;
        }
        const_iterator operator++(int) {
            const_iterator was = *this;
            ++*this;
            return was;
        }
        friend bool operator==(const const_iterator&, const const_iterator&) = default;

    private:
        friend class sensor_trail_t;
        const_iterator(const run_t* run, std::size_t at) : _run(run), _at(at) {}
        const run_t* _run = nullptr;
        std::size_t _at = 0;
    };
    using iterator = const_iterator;

    sensor_trail_t() = default;
    // A trail of entries of its own.
    sensor_trail_t(std::vector<sensor_item_framedata_t> entries);
    sensor_trail_t(std::initializer_list<sensor_item_framedata_t> entries);
    // Empty; the runs appended must lie within what the owner keeps alive.
    explicit sensor_trail_t(std::shared_ptr<const void> owner) : _owner(std::move(owner)) {}

    // Entries older than those already in the trail; an empty run is left out.
    void append(const sensor_item_framedata_t* first, std::size_t size);

    bool empty() const noexcept { return _size == 0; }
    std::size_t size() const noexcept { return _size; }
    const_iterator begin() const noexcept { return {_runs.data(), 0}; }
    const_iterator end() const noexcept { return {_runs.data() + _runs.size(), 0}; }
    // Only on a trail that is not empty.
    const sensor_item_framedata_t& front() const { return *_runs.front().first; }
    const sensor_item_framedata_t& back() const { return _runs.back().first[_runs.back().size - 1]; }
    // Walks the runs; throws std::runtime_error at size() and beyond.
    const sensor_item_framedata_t& operator[](std::size_t index) const;

private:
    std::shared_ptr<const void> _owner;
    // Five seconds of trail span the head, up to four segments and the end point.
    boost::container::small_vector<run_t, 6> _runs;
    std::size_t _size = 0;
};

} // namespace korvane::schemas
