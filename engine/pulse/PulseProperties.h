#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "../hal/AudioHardware.h"

// What a sink's or source's properties say about it, free of libpulse so it can be tested
// on plain values.
struct DeviceTraits {
    std::string bus;           // device.bus
    std::string api;           // device.api
    std::string formFactor;    // device.form_factor
    std::string deviceClass;   // device.class
    std::string factory;       // factory.name (PipeWire)
    std::string virtualNode;   // node.virtual (PipeWire)
    std::string profile;       // device.profile.name
    std::string activePort;    // the active port's name
    std::string driver;        // the server's driver name ("module-null-sink.c", ...)
};

// The transport code the traits tell, or nullopt when nothing does.
std::optional<uint32_t> transportFromTraits(const DeviceTraits& traits);

// A file URL of the themed icon `iconName` from the XDG icon folders, or nullopt when no
// such file exists. Results are cached per name for the life of the process.
std::optional<Url> themedIconURL(const std::string& iconName);

// Every byte of `text` as %XX, except ASCII letters, digits and the characters of `alsoPlain`.
std::string percentEncoded(const std::string& text, std::string_view alsoPlain);

// "file://" + the path, percent-encoded where a URL needs it.
std::string fileURL(const std::string& path);
