/*
 * Converts between recording time and pixels for a scrub bar. The bar widths are computed from the
 * player's timing on each read, so the changed() relayed from timingChanged is what makes bindings
 * ask again. The store leads to the player and the player to the timing, and each link is
 * reconnected when the one before it changes. From the first accepted drag change until
 * drag_ended(), the dragged value stands in for the published position.
 */
#include "app/Views/Player/Controls/SliderViewModel.hpp"

#include "app/Views/SliderGeometry.hpp"

std::optional<double> SliderViewModel::drag_time(double start_x, double translation, double width,
                                                 double knob_width, double duration) {
    if (!(width > knob_width))
        return std::nullopt;
    SliderGeometry::input_t slider;
    slider.upper = duration;
    slider.width = width;
    slider.knob_width = knob_width;
    return SliderGeometry::value_at(slider, start_x, translation);
}

double SliderViewModel::position_fraction(double time, double duration) {
    // Only a duration of exactly 0 is special: 30 of 120 gives 0.25, and 150 of 120 gives 1.25.
    return duration == 0 ? 0 : time / duration;
}

void SliderViewModel::set_data_store(DataStore* store) {
    if (_store == store)
        return;
    // Without this the former store's playerChanged would go on calling follow_player().
    if (_store)
        disconnect(_store, nullptr, this, nullptr);
    _store = store;
    if (_store)
        connect(_store, &DataStore::playerChanged, this, &SliderViewModel::follow_player);
    Q_EMIT data_storeChanged();
    follow_player();
}

void SliderViewModel::follow_player() {
    // The old player's timing link must go before a new one is stored, as the handle holds just
    // one connection.
    disconnect(_timing_connection);
    _player = _store ? qobject_cast<Player*>(_store->player()) : nullptr;
    if (_player)
        _timing_connection = connect(_player, &Player::timingChanged, this, &SliderViewModel::changed);
    Q_EMIT changed();
}

PlayerTiming SliderViewModel::timing() const {
    return _player ? _player->timing() : PlayerTiming{};
}

void SliderViewModel::set_width(double width) {
    _width = width;
    Q_EMIT changed();
}

void SliderViewModel::set_height(double height) {
    _height = height;
    Q_EMIT changed();
}

void SliderViewModel::set_knob_width(double width) {
    // No value means that drag_changed() takes the height current at that moment, so later height
    // changes are followed.
    _knob_width = width < 0 ? std::nullopt : std::optional<double>(width);
    Q_EMIT changed();
}

double SliderViewModel::fraction() const {
    const PlayerTiming t = timing();
    return position_fraction(_is_sliding ? double(float(_value)) : double(t.position), t.duration);
}

double SliderViewModel::available_width() const {
    const PlayerTiming t = timing();
    return _width * position_fraction(t.available, t.duration);
}

double SliderViewModel::played_width() const {
    return _width * fraction();
}

void SliderViewModel::drag_changed(double start_x, double translation) {
    SessionPlayer* session = _player ? _player->session_player() : nullptr;
    if (!session)
        return;
    const auto time =
        drag_time(start_x, translation, _width, _knob_width.value_or(_height), timing().duration);
    if (!time)
        return;
    // Reached only with a session and some travel; a refused change leaves _is_sliding as it was,
    // so drag_ended() then has nothing to undo.
    session->playFrom(float(*time));
    _value = *time;
    _is_sliding = true;
    Q_EMIT changed();
}

void SliderViewModel::drag_ended() {
    if (!_is_sliding)
        return;
    _is_sliding = false;
    Q_EMIT changed();
}

#include "moc_SliderViewModel.cpp"
