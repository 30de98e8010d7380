// Test support: recording fakes of the compression engine's device roles, and a role maker
// that gives each device of the collection its fakes by the device's type code.
#pragma once

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "devices/Device.h"
#include "engines/compression/CompressionRoles.h"
#include "platform/ProcessClock.h"

namespace qm::test {

// What the fakes were asked, in order: "<name> <what>".
class RoleJournal {
public:
    void Add(const std::string& entry)
    {
        std::lock_guard lock(m_mutex);
        m_entries.push_back(entry);
    }
    std::vector<std::string> Entries() const
    {
        std::lock_guard lock(m_mutex);
        return m_entries;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_entries;  // guarded by m_mutex
};

// Writes "<name> <what>" into the journal, when it has one.
struct JournalNotes {
    void Note(const std::string& what) const
    {
        if (journal != nullptr) {
            journal->Add(name + " " + what);
        }
    }
    RoleJournal* journal = nullptr;
    std::string name;
};

class FakeActuator : public BaseActuator, public JournalNotes {
public:
    std::atomic<bool>* ReadyFlag() override { return &ready; }
    void ApplySettings() override { Note("apply"); }
    void EnableAxis(int axis, bool on) override
    {
        Note("axis " + std::to_string(axis) + (on ? " on" : " off"));
    }

    std::atomic<bool> ready{true};

};

// Answers from its list (the last one repeats); records the clock of every reading. A hook
// runs at each reading (it may advance a fake clock).
class FakeSensor : public ContactSensor {
public:
    double ReadValue() override
    {
        std::lock_guard lock(m_mutex);
        readTimes.push_back(NowMs());
        if (onRead) {
            onRead();
        }
        if (values.empty()) {
            return 0.0;
        }
        const double value = values[std::min(m_next, values.size() - 1)];
        ++m_next;
        return value;
    }
    // An entry of NaN is a failed read.
    bool Read(double& um) override
    {
        const double value = ReadValue();
        if (std::isnan(value)) {
            return false;
        }
        um = value;
        return true;
    }
    std::vector<int64_t> ReadTimes() const
    {
        std::lock_guard lock(m_mutex);
        return readTimes;
    }

    std::vector<double> values;
    std::function<void()> onRead;

private:
    mutable std::mutex m_mutex;
    std::vector<int64_t> readTimes;  // guarded by m_mutex
    size_t m_next = 0;               // guarded by m_mutex
};

class FakeHeater : public TemperatureSource, public JournalNotes {
public:
    double ReadTemperature(bool show) override
    {
        Note(show ? "read shown" : "read");
        return reading.load();
    }
    // A reading of NaN is a failed read.
    bool Read(bool show, double& celsius) override
    {
        const double value = ReadTemperature(show);
        if (std::isnan(value)) {
            return false;
        }
        celsius = value;
        return true;
    }
    void SetTemperatureSetPoint(double celsius) override
    {
        Note("set point " + std::to_string(celsius));
    }

    std::atomic<double> reading{25.0};

};

class FakeController : public CameraAxisController, public JournalNotes {
public:
    void EnableAxis(int axis, bool on) override
    {
        Note("axis " + std::to_string(axis) + (on ? " on" : " off"));
    }
    void CheckOpticsZoomCalibration() override { Note("zoom check"); }


};

// The roles a device of a type plays: 69 and 63 motion, controller and heater; 39 motion;
// 37 heater; 40 contact sensor.
class FakeDeviceRoles : public DeviceRoles {
public:
    FakeDeviceRoles(int type, int id, RoleJournal* journal) : deviceId(id), deviceType(type)
    {
        const std::string name = std::to_string(id);
        actuator.name = heater.name = controller.name = name;
        actuator.journal = heater.journal = controller.journal = journal;
    }
    BaseActuator* Actuator() override { return Has({69, 63, 39}) ? &actuator : nullptr; }
    ContactSensor* Sensor() override { return Has({40}) ? &sensor : nullptr; }
    TemperatureSource* Temperature() override { return Has({69, 63, 37}) ? &heater : nullptr; }
    CameraAxisController* Controller() override { return Has({69, 63}) ? &controller : nullptr; }

    int deviceId;
    int deviceType;
    FakeActuator actuator;
    FakeSensor sensor;
    FakeHeater heater;
    FakeController controller;

private:
    bool Has(std::initializer_list<int> types) const
    {
        for (int type : types) {
            if (type == deviceType) {
                return true;
            }
        }
        return false;
    }
};

// Install with engine.roleMaker = maker.Maker(); the fakes live as long as the engine keeps
// them, and ById finds them.
class FakeRoleMaker {
public:
    DeviceRolesMaker Maker()
    {
        return [this](Device& device) {
            auto roles = std::make_unique<FakeDeviceRoles>(device.GetDeviceType(), device.GetId(),
                                                           &journal);
            std::lock_guard lock(m_mutex);
            m_byId[device.GetId()] = roles.get();
            return std::unique_ptr<DeviceRoles>(std::move(roles));
        };
    }
    FakeDeviceRoles* ById(int id) const
    {
        std::lock_guard lock(m_mutex);
        const auto it = m_byId.find(id);
        return it != m_byId.end() ? it->second : nullptr;
    }

    RoleJournal journal;

private:
    mutable std::mutex m_mutex;
    std::map<int, FakeDeviceRoles*> m_byId;  // guarded by m_mutex
};

}  // namespace qm::test
