/*
 * Keeps a view's annotation shapes in one list per kind and merges the changes that writers queue
 * into the store that is drawn. Additions arrive as batches and erasures as iterators, both under
 * the pending mutex; update takes both mutexes, splices the batches in and then carries out the
 * erasures. Splicing relinks list nodes without copying them, so an iterator or reference to a
 * pending shape still names it after the merge.
 */
#include "renderer/player_view_shapes.hpp"

#include <algorithm>
#include <sstream>
#include <stdexcept>
#include <string>
#include <typeinfo>

#include <boost/format.hpp>

#include "utils/trace.hpp"

namespace korvane {

std::string_view shape_name(Shape shape) {
    // The enum value is the index; a negative one turns into a huge std::size_t, so at() throws
    // for it too.
    return shape_names.at(static_cast<std::size_t>(shape));
}

std::optional<Shape> shape_from_name(std::string_view name) {
    const auto it = std::find(shape_names.begin(), shape_names.end(), name);
    if (it == shape_names.end())
        return std::nullopt;
    // The offset is the kind because shape_names follows the enum's order: "circle" is found at
    // offset 2, which is Shape::circle.
    return static_cast<Shape>(it - shape_names.begin());
}

void player_view_shapes_t::erase(const generic_iterator& it) {
    // The order is read through the iterator, so this has to come before the erase that destroys
    // the entry.
    remove_order(std::visit([](const auto& i) { return i->order; }, it));
    vectors_t::erase(it);
}

std::size_t player_view_shapes_t::size() const {
    std::size_t n = 0;
    apply([&n](const auto& l) { n += l.size(); });
    return n;
}

// Iterators to the kind's entries are invalid afterwards, so none of them may still be queued for
// erasure.
void player_view_shapes_t::drop(Shape shape) {
    using namespace shapes;
    switch (shape) {
    case Shape::sketch:
        return list<locked_object_t<sketch_data_t>>().clear();
    case Shape::arrow:
        return list<locked_object_t<ArrowData>>().clear();
    case Shape::circle:
        return list<locked_object_t<CircleData>>().clear();
    case Shape::ballistic_arrow:
        return list<locked_object_t<BallisticArrowData>>().clear();
    case Shape::rectangle:
        return list<locked_object_t<RectangleData>>().clear();
    case Shape::player_marker:
        return list<locked_object_t<PlayerMarkerData>>().clear();
    case Shape::blob:
        return list<locked_object_t<BlobData>>().clear();
    case Shape::polygon:
        return list<locked_object_t<PolygonData>>().clear();
    case Shape::connected_lines:
        return list<locked_object_t<ConnectedLinesData>>().clear();
    case Shape::text:
        return list<locked_object_t<TextData>>().clear();
    case Shape::image:
        return list<locked_object_t<image_data_t>>().clear();
    case Shape::curve:
        return list<locked_object_t<CurveData>>().clear();
    case Shape::label:
        return list<locked_object_t<Label>>().clear();
    }
    throw std::out_of_range("unknown shape kind " + std::to_string(static_cast<int>(shape)));
}

void player_view_shapes_t::add_order(std::int32_t order) {
    ++order_counts[order];
}

// An order without a count is ignored. The key goes with its last entry: a count of 2 falls to 1,
// and the next call removes the order.
void player_view_shapes_t::remove_order(std::int32_t order) {
    const auto it = order_counts.find(order);
    if (it != order_counts.end() && --it->second == 0)
        order_counts.erase(it);
}

void player_view_shapes_t::splice(player_view_shapes_t&& other) {
    std::apply(
        [&](auto&... theirs) {
            (
                [&](auto& from) {
                    auto& to = container<typename std::remove_cvref_t<decltype(from)>::value_type>();
                    // Counted before the list splice, which leaves from empty; the counts held by
                    // other are not read.
                    for (const auto& entry : from)
                        add_order(entry.order);
                    to.splice(to.end(), from);
                }(theirs),
                ...);
        },
        other._containers);
}

namespace {

// One trace line per list: its type, its size and the address of every entry.
std::string list_trace(const char* prefix, const player_view_shapes_t& store) {
    std::ostringstream out;
    store.apply([&](const auto& l) {
        out << boost::format(prefix) % typeid(l).name() % l.size();
        for (const auto& entry : l)
            out << boost::format(" - %x") % static_cast<const void*>(&entry);
        out << '\n';
    });
    return out.str();
}

} // namespace

void shapes_wrapper_t::push(player_view_shapes_t batch) {
    std::unique_lock lock(_pending_mutex);
    _pending.push_back(std::move(batch));
}

void shapes_wrapper_t::erase(generic_iterator it) {
    std::unique_lock lock(_pending_mutex);
    _erasures.push_back(it);
}

void shapes_wrapper_t::erase(std::vector<generic_iterator> its) {
    std::unique_lock lock(_pending_mutex);
    _erasures.insert(_erasures.end(), its.begin(), its.end());
}

void shapes_wrapper_t::update() const {
    std::unique_lock pending(_pending_mutex, std::defer_lock);
    std::unique_lock shapes(_shapes_mutex, std::defer_lock);
    // std::lock takes both without a fixed order, so it cannot deadlock with last, which names the
    // same two mutexes the other way round.
    std::lock(pending, shapes);
    // With 3 shapes drawn, one batch of 2 and 1 erasure, the trace reports in 2, out 1 and size 3
    // -> 4.
    const std::size_t n_out = _erasures.size();
    const std::size_t n_old = _drawn.size();
    std::size_t n_in = 0;
    for (auto& batch : _pending) {
        TRACE2(list_trace("in %s: %s", batch));
        n_in += batch.size();
        _drawn.splice(std::move(batch));
    }
    _pending.clear();
    // Erasures after all additions, so a shape added and erased before this merge goes too.
    for (const auto& it : _erasures)
        _drawn.erase(it);
    _erasures.clear();
    const std::size_t n_new = _drawn.size();
    if (n_in != 0 || n_out != 0) {
        TRACE2(boost::format("in: %s out: %s size: %s -> %s") % n_in % n_out % n_old % n_new);
        TRACE2(list_trace(" %s: %s", _drawn));
    }
    pending.unlock();
}

} // namespace korvane
