// Test support: the port record the enumeration would give for a simulator's pty.
#pragma once

#include <string>

#include "devices/SerialPortInfo.h"

namespace qm::sim {

inline SerialPortInfo PortOn(const std::string& slave, const std::string& devicePath,
                             const std::string& name, const std::string& hardwareId)
{
    SerialPortInfo port;
    port.devicePath = devicePath;
    port.name = name;
    port.hardwareId = hardwareId;
    port.portName = slave;
    return port;
}

}  // namespace qm::sim
