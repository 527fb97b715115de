/*
 * Keeps the open SDL joysticks and turns their inputs into snapshots for other threads. The timer
 * drives pump, which first lets add and remove bring the device list up to date, then has publish
 * read the inputs and swap in a new snapshot if something differs. The device list belongs to the
 * pumping thread; other threads share only the snapshot pointer, which is loaded and replaced
 * atomically.
 */
#include "Joystick/JoystickService.hpp"

#include "utils/log.hpp"

#include <SDL.h>

#include <boost/format.hpp>

#include <algorithm>
#include <atomic>

// The handle is opened in add and must be closed by hand before the entry is erased, as the struct
// has no destructor that does it.
struct JoystickService::device_t {
    SDL_Joystick* joystick = nullptr;
    SDL_JoystickID instance = -1;
    JoystickState state;
};

// Never deleted, so neither the timer nor SDL is torn down here during static destruction.
JoystickService& JoystickService::shared() {
    static JoystickService* service = new JoystickService();
    return *service;
}

// The snapshot starts as an empty list, so readers have one before the first pump. The hints come
// before SDL starts so that they are in force when its joystick drivers come up.
JoystickService::JoystickService(QObject* parent)
    : QObject(parent), _snapshot(std::make_shared<const std::vector<JoystickState>>()) {
    // SDL's own HID drivers open raw HID nodes and rename devices they know; the system's joystick
    // interface names each device as it reports itself.
    SDL_SetHint(SDL_HINT_JOYSTICK_HIDAPI, "0");
    // The application handles its own signals.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // Without this, SDL holds back joystick input while none of its own windows has focus.
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    if (SDL_InitSubSystem(SDL_INIT_JOYSTICK | SDL_INIT_GAMECONTROLLER) != 0)
        korvane::log_message(boost::format("Error starting joysticks: %s.") % SDL_GetError());
    else {
        _available = true;
        korvane::log_message("Started joysticks.");
    }
    _timer.setInterval(pump_interval);
    QObject::connect(&_timer, &QTimer::timeout, this, [this] { pump(); });
    if (_available)
        _timer.start();
}

// Handles are closed before the subsystem quits. SDL counts starts and quits, so only a successful
// start is matched by a quit.
JoystickService::~JoystickService() {
    _timer.stop();
    for (auto& device : _devices)
        SDL_JoystickClose(device->joystick);
    _devices.clear();
    if (_available)
        SDL_QuitSubSystem(SDL_INIT_JOYSTICK | SDL_INIT_GAMECONTROLLER);
}

JoystickService::snapshot_t JoystickService::snapshot() const {
    return std::atomic_load(&_snapshot);
}

void JoystickService::pump() {
    if (!_available)
        return;
    SDL_PumpEvents();
    SDL_Event events[32];
    // Takes batches until none is left: 40 waiting events come as 32, then 8, then an empty round
    // that ends the loop.
    for (;;) {
        const int count =
            SDL_PeepEvents(events, 32, SDL_GETEVENT, SDL_JOYDEVICEADDED, SDL_CONTROLLERDEVICEREMAPPED);
        if (count <= 0)
            break;
        for (int i = 0; i < count; ++i) {
            const auto& event = events[i];
            // An arrival carries a device index, a removal an instance ID; the two are different
            // numberings and must not be mixed.
            if (event.type == SDL_JOYDEVICEADDED)
                add(event.jdevice.which);
            else if (event.type == SDL_JOYDEVICEREMOVED)
                remove(event.jdevice.which);
            else if (event.type == SDL_CONTROLLERDEVICEADDED)
                korvane::log_message("controller connected");
        }
    }
    // Input values are read from the devices' states below, not from their events.
    SDL_FlushEvents(SDL_JOYAXISMOTION, SDL_CONTROLLERSENSORUPDATE);
    publish();
}

void JoystickService::add(int device_index) {
    SDL_Joystick* joystick = SDL_JoystickOpen(device_index);
    if (!joystick) {
        korvane::log_message(boost::format("Error opening joystick: %s.") % SDL_GetError());
        return;
    }
    const SDL_JoystickID instance = SDL_JoystickInstanceID(joystick);
    if (std::any_of(_devices.begin(), _devices.end(),
                    [&](const auto& d) { return d->instance == instance; })) {
        // Opened twice: SDL counts the references.
        SDL_JoystickClose(joystick);
        return;
    }
    auto device = std::make_unique<device_t>();
    device->joystick = joystick;
    device->instance = instance;
    const char* name = SDL_JoystickName(joystick);
    device->state.product = name ? name : "";
    device->state.vendorId = SDL_JoystickGetVendor(joystick);
    device->state.productId = SDL_JoystickGetProduct(joystick);
    device->state.index = 1;
    // Tries 1, 2, 3 in turn: with "Pad #1" and "Pad #2" attached, another Pad gets 3; once #1 has
    // left, the next gets 1.
    for (bool taken = true; taken;) {
        taken = std::any_of(_devices.begin(), _devices.end(),
                            [&](const auto& d) { return d->state.name() == device->state.name(); });
        if (taken)
            ++device->state.index;
    }
    device->state.updateLowerCaseName();
    // Sizes are fixed here and publish only refills them; a negative count, SDL's answer on error,
    // becomes 0.
    device->state.buttons.assign(std::size_t(std::max(0, SDL_JoystickNumButtons(joystick))), false);
    device->state.axes.assign(std::size_t(std::max(0, SDL_JoystickNumAxes(joystick))), 0.0f);
    if (SDL_JoystickNumHats(joystick) > 0)
        device->state.hat = JoystickState::hat_t{};
    korvane::log_message(boost::format("Added joystick %s") % device->state.name());
    _devices.push_back(std::move(device));
}

void JoystickService::remove(std::int32_t instance_id) {
    const auto found = std::find_if(_devices.begin(), _devices.end(),
                                    [&](const auto& d) { return d->instance == instance_id; });
    // An arrival that could not be opened has no entry, so its removal ends here.
    if (found == _devices.end())
        return;
    korvane::log_message(boost::format("Removed joystick %s") % (*found)->state.name());
    SDL_JoystickClose((*found)->joystick);
    // Erasing keeps the others in order; when the first device leaves, the next oldest becomes the
    // one JoystickController polls.
    _devices.erase(found);
}

void JoystickService::publish() {
    // A differing size catches a removal that leaves the remaining devices equal to their old
    // entries.
    bool changed = _snapshot->size() != _devices.size();
    for (std::size_t d = 0; d < _devices.size(); ++d) {
        auto& device = *_devices[d];
        auto& state = device.state;
        for (std::size_t i = 0; i < state.buttons.size(); ++i)
            state.buttons[i] = SDL_JoystickGetButton(device.joystick, int(i)) != 0;
        // SDL's range is not symmetric, so a raw 0 reads as about 0.000015; the mappings' noise
        // thresholds absorb it.
        for (std::size_t i = 0; i < state.axes.size(); ++i)
            state.axes[i] = JoystickState::axisMagnitude(SDL_JoystickGetAxis(device.joystick, int(i)),
                                                         SDL_JOYSTICK_AXIS_MIN, SDL_JOYSTICK_AXIS_MAX);
        if (state.hat)
            state.hat = JoystickState::hatFromBits(SDL_JoystickGetHat(device.joystick, 0));
        changed = changed || d >= _snapshot->size() || !(state == (*_snapshot)[d]);
    }
    if (!changed)
        return;
    // A fresh list is filled and then swapped in whole, so a reader holding the old one sees no
    // change in it.
    auto next = std::make_shared<std::vector<JoystickState>>();
    next->reserve(_devices.size());
    for (const auto& device : _devices)
        next->push_back(device->state);
    std::atomic_store(&_snapshot, snapshot_t(std::move(next)));
}

#include "moc_JoystickService.cpp"
