#pragma once
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/hal/AudioHardware.h"

// Short reads of an AudioHardware for tests; nullopt wherever the read fails.
std::vector<AudioObjectID> deviceIDs(AudioHardware& hw);
std::optional<AudioObjectID> deviceWithUID(AudioHardware& hw, const std::string& uid);
std::optional<std::string> readString(AudioHardware& hw, AudioObjectID object, uint32_t selector,
                                      uint32_t scope = kScopeGlobal);
std::optional<uint32_t> readU32(AudioHardware& hw, AudioObjectID object, uint32_t selector,
                                uint32_t scope = kScopeGlobal, uint32_t element = kElementMain);
std::optional<float> readFloat(AudioHardware& hw, AudioObjectID object, uint32_t selector,
                               uint32_t scope = kScopeGlobal, uint32_t element = kElementMain);
std::optional<Url> readURL(AudioHardware& hw, AudioObjectID object, uint32_t selector);

// Counts how often a listener's block ran (on whatever thread runs the main queue).
class FireCounter {
public:
    FireCounter(AudioHardware& hw, AudioObjectID object, const PropertyAddress& address);
    int count() const { return *count_; }
    void reset() { *count_ = 0; }
    OSStatus status() const { return status_; }

private:
    std::shared_ptr<int> count_ = std::make_shared<int>(0);
    Registration registration_;
    OSStatus status_ = kAudioNoError;
};
