/*
 * Describes one listed audio device in one direction, including the aggregate configuration when
 * the device is one of ours.
 */
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "AggregateDeviceConfig.h"
#include "hal/AudioHardware.h"

struct AudioDevice {
    std::string name;
    std::string ioType;  // "input" or "output"
    std::optional<AudioObjectID> id;  // absent for an offline entry
    std::optional<uint32_t> transportType;
    std::string manufacturer;
    std::string uid;
    std::optional<Url> iconURL;
    bool isAggregateDevice = false;
    std::optional<AggregateDeviceConfig> aggregateConfig;

    // Keeps the two directions of one device apart: a UID "mic1" gives "mic1_input" and
    // "mic1_output".
    std::string listKey() const { return uid + "_" + ioType; }
};
