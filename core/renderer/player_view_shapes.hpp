#pragma once

// The annotation shapes of one player view: a plain store of shapes by kind and drawing order, and
// the thread-safe front through which writers queue changes that the next draw merges.

#include <array>
#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <boost/range/adaptor/filtered.hpp>

#include "renderer/shapes/arrow_data.hpp"
#include "renderer/shapes/ballistic_arrow_data.hpp"
#include "renderer/shapes/blob_data.hpp"
#include "renderer/shapes/circle_data.hpp"
#include "renderer/shapes/connected_lines_data.hpp"
#include "renderer/shapes/curve_data.hpp"
#include "renderer/shapes/image_data.hpp"
#include "renderer/shapes/label.hpp"
#include "renderer/shapes/player_marker_data.hpp"
#include "renderer/shapes/polygon_data.hpp"
#include "renderer/shapes/rectangle_data.hpp"
#include "renderer/shapes/sketch_data.hpp"
#include "renderer/shapes/text_data.hpp"
#include "utils/locked_object.hpp"

namespace korvane {

// The annotation kinds; their names also key the per-kind colours of the user interface.
enum class Shape : int {
    sketch = 0,
    arrow = 1,
    circle = 2,
    ballistic_arrow = 3,
    rectangle = 4,
    player_marker = 5,
    blob = 6,
    polygon = 7,
    connected_lines = 8,
    text = 9,
    image = 10,
    curve = 11,
    label = 12,
};

inline constexpr std::array<std::string_view, 13> shape_names{
    "sketch",  "arrow",           "circle", "ballistic_arrow", "rectangle", "player_marker", "blob",
    "polygon", "connected_lines", "text",   "image",           "curve",     "label"};

// Throws std::out_of_range for a value outside the kinds.
std::string_view shape_name(Shape shape);
std::optional<Shape> shape_from_name(std::string_view name);

// One container per element type, addressed by type.
template <template <class...> class container_t, class... element_ts> struct vectors_t {
    template <class T> container_t<T>& container() { return std::get<container_t<T>>(_containers); }
    template <class T> const container_t<T>& container() const {
        return std::get<container_t<T>>(_containers);
    }

    // Calls f on every container in type order.
    template <class F> void apply(F&& f) {
        std::apply([&](auto&... c) { (f(c), ...); }, _containers);
    }
    template <class F> void apply(F&& f) const {
        std::apply([&](const auto&... c) { (f(c), ...); }, _containers);
    }

    // Unlinks and destroys the entry that the iterator names.
    template <class iterator_t> void erase(const iterator_t& it) {
        std::visit(
            [&](const auto& i) {
                using entry_t = typename std::iterator_traits<std::remove_cvref_t<decltype(i)>>::value_type;
                container<entry_t>().erase(i);
            },
            it);
    }

    std::tuple<container_t<element_ts>...> _containers;
};

namespace detail {
template <class V> struct shape_value_t {
    std::int32_t order;
    V value;
};
template <class T> using shape_list_t = std::list<T>;
} // namespace detail

#define KORVANE_SHAPE_ENTRIES_(m)                                                                            \
    m(korvane::shapes::ArrowData), m(korvane::shapes::BallisticArrowData), m(korvane::shapes::BlobData),     \
        m(korvane::shapes::CircleData), m(korvane::shapes::ConnectedLinesData),                              \
        m(korvane::shapes::CurveData), m(korvane::shapes::image_data_t),                                     \
        m(korvane::shapes::PlayerMarkerData), m(korvane::shapes::PolygonData),                               \
        m(korvane::shapes::RectangleData), m(korvane::shapes::sketch_data_t), m(korvane::shapes::TextData),  \
        m(korvane::shapes::Label)
#define KORVANE_SHAPE_ENTRY_(record) korvane::detail::shape_value_t<korvane::locked_object_t<record>>
#define KORVANE_SHAPE_ITERATOR_(record) std::list<KORVANE_SHAPE_ENTRY_(record)>::iterator

struct player_view_shapes_t
    : vectors_t<korvane::detail::shape_list_t, KORVANE_SHAPE_ENTRIES_(KORVANE_SHAPE_ENTRY_)> {
    template <class V> using shape_value_t = korvane::detail::shape_value_t<V>;
    template <class V> using list_t = std::list<shape_value_t<V>>;
    template <class V> using iterator_t = typename list_t<V>::iterator;
    using generic_iterator = std::variant<KORVANE_SHAPE_ENTRIES_(KORVANE_SHAPE_ITERATOR_)>;

    player_view_shapes_t() = default;
    player_view_shapes_t(player_view_shapes_t&&) noexcept = default;
    player_view_shapes_t& operator=(player_view_shapes_t&&) noexcept = default;
    player_view_shapes_t(const player_view_shapes_t&) = delete;
    player_view_shapes_t& operator=(const player_view_shapes_t&) = delete;

    template <class V> list_t<V>& list() { return container<shape_value_t<V>>(); }
    template <class V> const list_t<V>& list() const { return container<shape_value_t<V>>(); }

    template <class V> iterator_t<V> push(V value, std::int32_t order) {
        auto& l = list<V>();
        l.push_back(shape_value_t<V>{order, std::move(value)});
        add_order(order);
        return std::prev(l.end());
    }

    void erase(const generic_iterator& it);
    std::size_t size() const;
    // Empties the kind's list; order_counts stays as it was.
    void drop(Shape shape);
    void add_order(std::int32_t order);
    void remove_order(std::int32_t order);
    // Moves every entry of other to the end of this store's lists, kind by kind.
    void splice(player_view_shapes_t&& other);

    // The entries of kind V on one drawing order, in list order, filtered as they are visited.
    template <class V> auto get(std::int32_t order) const {
        return boost::adaptors::filter(list<V>(),
                                       [order](const shape_value_t<V>& e) { return e.order == order; });
    }

    std::map<std::int32_t, std::uint64_t> order_counts;
};

#undef KORVANE_SHAPE_ITERATOR_
#undef KORVANE_SHAPE_ENTRY_
#undef KORVANE_SHAPE_ENTRIES_

// The shape store of one view. Writers only queue additions and erasures under the pending mutex;
// the next update merges them into the drawn store under the shapes mutex.
class shapes_wrapper_t {
public:
    using generic_iterator = player_view_shapes_t::generic_iterator;

    shapes_wrapper_t() = default;
    shapes_wrapper_t(const shapes_wrapper_t&) = delete;
    shapes_wrapper_t& operator=(const shapes_wrapper_t&) = delete;

    void push(player_view_shapes_t batch);

    template <class V> player_view_shapes_t::iterator_t<V> push_one(V value, std::int32_t order) {
        std::unique_lock lock(_pending_mutex);
        if (_pending.empty())
            _pending.emplace_back();
        return _pending.back().push(std::move(value), order);
    }

    void erase(generic_iterator it);
    void erase(std::vector<generic_iterator> its);

    // The newest shape of kind V whose erasure is not queued, pending or drawn; null without one.
    template <class V> V* last() {
        std::shared_lock shapes(_shapes_mutex, std::defer_lock);
        std::shared_lock pending(_pending_mutex, std::defer_lock);
        std::lock(shapes, pending);
        V* answer = candidate<V>(_drawn);
        for (auto& batch : _pending)
            if (V* c = candidate<V>(batch))
                answer = c;
        return answer;
    }

    // Merges the queued additions and erasures into the drawn store.
    void update() const;

    template <class F> decltype(auto) modify(F&& f) {
        update();
        std::unique_lock lock(_shapes_mutex);
        return std::forward<F>(f)(_drawn);
    }

    template <class F> decltype(auto) use(F&& f) const {
        update();
        std::shared_lock lock(_shapes_mutex);
        return std::forward<F>(f)(std::as_const(_drawn));
    }

private:
    template <class V> V* candidate(player_view_shapes_t& store) const {
        auto& l = store.list<V>();
        if (l.empty())
            return nullptr;
        auto& entry = l.back();
        for (const auto& queued : _erasures) {
            const auto* it = std::get_if<player_view_shapes_t::iterator_t<V>>(&queued);
            if (it && &**it == &entry)
                return nullptr;
        }
        return &entry.value;
    }

    mutable std::shared_mutex _pending_mutex;
    mutable std::list<player_view_shapes_t> _pending;
    mutable std::vector<generic_iterator> _erasures;
    mutable std::shared_mutex _shapes_mutex;
    mutable player_view_shapes_t _drawn;
};

} // namespace korvane
