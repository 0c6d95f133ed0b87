/*
 * Reads an AudioHardware for tests. The device list comes from the system object in two steps,
 * first its byte size and then its data. Each typed read starts from a value-initialized T and
 * turns any failing status into nullopt. FireCounter registers a listener that bumps a shared
 * count.
 */
#include "HardwareQueries.h"

std::vector<AudioObjectID> deviceIDs(AudioHardware& hw) {
    uint32_t size = 0;
    if (hw.getPropertyDataSize(kAudioObjectSystemObject, {kPropDevices, kScopeGlobal, 0}, size) != kAudioNoError)
        return {};
    // The byte size over four gives the list length; for example, 12 bytes makes a list of three
    // zeroed ids to be filled.
    PropertyValue value{AudioObjectIDList(size / 4, 0)};
    if (hw.getPropertyData(kAudioObjectSystemObject, {kPropDevices, kScopeGlobal, 0}, value) != kAudioNoError)
        return {};
    // A value holding any other alternative yields an empty list.
    auto* list = std::get_if<AudioObjectIDList>(&value);
    return list ? *list : AudioObjectIDList{};
}

std::optional<AudioObjectID> deviceWithUID(AudioHardware& hw, const std::string& uid) {
    // The first matching id wins. A device whose UID read fails gives nullopt, which never equals
    // uid.
    for (AudioObjectID id : deviceIDs(hw))
        if (readString(hw, id, kPropUID) == uid) return id;
    return std::nullopt;
}

namespace {
template <class T>
std::optional<T> read(AudioHardware& hw, AudioObjectID object, const PropertyAddress& address) {
    T value{};
    if (getProperty(hw, object, address, value) != kAudioNoError) return std::nullopt;
    return value;
}
}  // namespace

std::optional<std::string> readString(AudioHardware& hw, AudioObjectID object, uint32_t selector, uint32_t scope) {
    return read<std::string>(hw, object, {selector, scope, 0});
}

std::optional<uint32_t> readU32(AudioHardware& hw, AudioObjectID object, uint32_t selector, uint32_t scope,
                                uint32_t element) {
    return read<uint32_t>(hw, object, {selector, scope, element});
}

std::optional<float> readFloat(AudioHardware& hw, AudioObjectID object, uint32_t selector, uint32_t scope,
                               uint32_t element) {
    return read<float>(hw, object, {selector, scope, element});
}

std::optional<Url> readURL(AudioHardware& hw, AudioObjectID object, uint32_t selector) {
    return read<Url>(hw, object, {selector, kScopeGlobal, 0});
}

FireCounter::FireCounter(AudioHardware& hw, AudioObjectID object, const PropertyAddress& address) {
    // The lambda holds its own copy of the shared pointer, so the count stays alive for as long as
    // the listener block does.
    auto count = count_;
    status_ = hw.addPropertyListener(object, address, [count] { ++*count; }, registration_);
}
