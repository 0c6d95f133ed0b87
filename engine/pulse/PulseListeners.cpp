/*
 * Keeps three listener lists under one mutex and turns changes into calls owed to the main queue.
 * Registering adds an entry with a shared block and a shared alive flag; the returned Registration
 * clears that flag and, if the listener set still exists, erases the entry by key. While the
 * mirror's mutex is held, changed collects unique changes, and volumeChanged and muteChanged
 * derive them from a device. match, connected and ended then queue wrapped calls that check the
 * flag when they run, and takeDue hands those calls over.
 */
#include "PulseListeners.h"

#include <algorithm>

#include "PulseDeviceMirror.h"

template <class Block>
Registration PulseListeners::add(std::vector<Listener<Block>>& list, AudioObjectID object,
                                 const PropertyAddress& address, Block block) {
    Listener<Block> l;
    l.object = object;
    l.address = address;
    l.block = std::make_shared<Block>(std::move(block));
    l.alive = std::make_shared<std::atomic<bool>>(true);
    {
        std::lock_guard lock(mutex_);
        // Keys come from one counter shared by all three lists and taken under mutex_, so they are
        // unique across lists.
        l.key = nextKey_++;
        list.push_back(l);
    }
    // The Registration holds only a weak pointer plus a pointer to the list. If the set is gone,
    // or was never owned by a shared_ptr, the erase is skipped.
    std::weak_ptr<PulseListeners> weak = weak_from_this();
    const uint64_t key = l.key;
    auto alive = l.alive;
    auto* listPointer = &list;
    return Registration([weak, key, alive, listPointer] {
        *alive = false;
        if (auto self = weak.lock()) {
            std::lock_guard lock(self->mutex_);
            std::erase_if(*listPointer, [key](const Listener<Block>& x) { return x.key == key; });
        }
    });
}

Registration PulseListeners::addProperty(AudioObjectID object, const PropertyAddress& address,
                                         std::function<void()> block) {
    return add(properties_, object, address, std::move(block));
}

Registration PulseListeners::addWrite(AudioObjectID object, const PropertyAddress& address,
                                      std::function<void(const WriteOutcome&)> block) {
    return add(writes_, object, address, std::move(block));
}

Registration PulseListeners::addConnection(std::function<void()> block) {
    return add(connections_, kAudioObjectUnknown, {}, std::move(block));
}

void PulseListeners::dropAll() {
    std::lock_guard lock(mutex_);
    // Every flag is cleared before the lists are emptied, so calls already queued are skipped as
    // well.
    for (auto* list : {&properties_, &connections_})
        for (auto& l : *list) *l.alive = false;
    for (auto& l : writes_) *l.alive = false;
    properties_.clear();
    connections_.clear();
    writes_.clear();
}

void PulseListeners::changed(AudioObjectID object, uint32_t selector, uint32_t scope, uint32_t element) {
    const Change change{object, {selector, scope, element}};
    // One report per property and change, however many ways it was found; first ones first.
    if (std::find(changes_.begin(), changes_.end(), change) == changes_.end()) changes_.push_back(change);
}

void PulseListeners::volumeChanged(const PulseDevice& d, const pa_cvolume& was, const pa_cvolume& now) {
    if (!d.present) return;
    const uint32_t scope = d.output ? kScopeOutput : kScopeInput;
    // The main element is reported when the loudest channel or the channel count changes. For
    // example, going from {100, 50} to {100, 60} keeps the maximum at 100, so only element 2 is
    // reported.
    if (pa_cvolume_max(&was) != pa_cvolume_max(&now) || was.channels != now.channels)
        changed(d.id, kPropVolume, scope, 0);
    for (unsigned ch = 0; ch < std::max(was.channels, now.channels); ++ch) {
        // A channel present on only one side counts as changed.
        const bool differs = ch >= was.channels || ch >= now.channels || was.values[ch] != now.values[ch];
        if (differs) changed(d.id, kPropVolume, scope, ch + 1);
    }
}

void PulseListeners::muteChanged(const PulseDevice& d) {
    if (d.present) changed(d.id, kPropMute, d.output ? kScopeOutput : kScopeInput, 0);
}

bool PulseListeners::matches(const PropertyAddress& listener, const Change& change) {
    if (listener.selector != change.address.selector) return false;
    // Selectors other than volume and mute match on the selector alone. For volume and mute,
    // global scope on either side fits any scope, and the elements must be equal.
    if (change.address.selector != kPropVolume && change.address.selector != kPropMute) return true;
    const bool scopeFits = listener.scope == kScopeGlobal || change.address.scope == kScopeGlobal ||
                           listener.scope == change.address.scope;
    return scopeFits && listener.element == change.address.element;
}

void PulseListeners::due(std::function<void()> call, const std::shared_ptr<std::atomic<bool>>& alive) {
    due_.push_back([call = std::move(call), alive] {
        // The flag is read when the call runs, not when it is queued.
        if (alive->load()) call();
    });
}

void PulseListeners::connected() {
    std::lock_guard lock(mutex_);
    for (const auto& l : connections_) due([block = l.block] { (*block)(); }, l.alive);
}

void PulseListeners::ended(const WriteOutcome& outcome) {
    const Change change{outcome.object, outcome.address};
    std::lock_guard lock(mutex_);
    for (const auto& l : writes_)
        if (l.object == outcome.object && matches(l.address, change))
            due([block = l.block, outcome] { (*block)(outcome); }, l.alive);
}

void PulseListeners::match() {
    // Returns before locking when nothing was collected.
    if (changes_.empty()) return;
    std::lock_guard lock(mutex_);
    for (const Change& c : changes_)
        for (const auto& l : properties_)
            if (l.object == c.object && matches(l.address, c)) due([block = l.block] { (*block)(); }, l.alive);
    changes_.clear();
}
