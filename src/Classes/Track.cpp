/*
 * Copies the descriptive fields out of a stream's schema once, so the accessors and the kind tests
 * read plain members.
 */
#include "Classes/Track.hpp"

#include <utility>

namespace {

using kind_t = Track::schema_t::kind_t;

} // namespace

// The parameter is moved away first, so the other members read _schema, which must stay declared
// ahead of them. A missing view id becomes empty text.
Track::Track(schema_t schema)
    : _schema(std::move(schema)), _kind(static_cast<std::int32_t>(_schema.kind)), _has_ball(_schema.has_ball),
      _has_players(_schema.has_players), _offset_seconds(_schema.offset_seconds), _ID(_schema.id),
      _name(_schema.name), _friendly_name(_schema.friendly_name),
      _viewID(_schema.view_id ? std::string(*_schema.view_id) : std::string()) {}

bool Track::is_joystick() const noexcept {
    return _kind == static_cast<std::int32_t>(kind_t::joystick);
}

bool Track::is_autoptz() const noexcept {
    return _kind == static_cast<std::int32_t>(kind_t::autoptz);
}

bool Track::is_sensor() const noexcept {
    return _kind == static_cast<std::int32_t>(kind_t::sensor);
}
