#pragma once

// The process's joysticks on SDL's joystick API. Made and pumped on the main thread: each pump
// takes SDL's device arrivals and removals, reads every attached device's buttons, axes and first
// hat, and publishes the whole list as one immutable snapshot that any thread may load. Devices
// keep the order they arrived in; a new one takes index 1, raised past every attached device that
// already bears the same name.

#include "Joystick/JoystickState.hpp"

#include <QObject>
#include <QTimer>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

class JoystickService : public QObject {
    Q_OBJECT
public:
    using snapshot_t = std::shared_ptr<const std::vector<JoystickState>>;

    // How often the main thread pumps.
    static constexpr std::chrono::milliseconds pump_interval{8};

    // The process's service, made on first use on the main thread; it pumps by itself.
    static JoystickService& shared();

    explicit JoystickService(QObject* parent = nullptr);
    ~JoystickService() override;
    JoystickService(const JoystickService&) = delete;
    JoystickService& operator=(const JoystickService&) = delete;

    // Whether SDL's joystick subsystem started; without it there are never devices.
    bool available() const { return _available; }
    // The devices at the last pump, oldest first; never null. Any thread.
    snapshot_t snapshot() const;
    // Main thread: takes SDL's events and publishes the new state.
    void pump();

private:
    struct device_t;

    void add(int device_index);
    void remove(std::int32_t instance_id);
    void publish();

    bool _available = false;
    std::vector<std::unique_ptr<device_t>> _devices;
    snapshot_t _snapshot;
    QTimer _timer;
};
