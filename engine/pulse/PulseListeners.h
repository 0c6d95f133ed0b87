#pragma once
#include <pulse/volume.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "../MainQueue.h"
#include "../hal/AudioHardware.h"

struct PulseDevice;

// The layer's listeners, and what is due to them. Changes and the outcomes of our writes
// are matched while the mirror makes them (its mutex held), and posted to the main queue
// when the mirror says its view is whole: an outcome before the changes of the same moment.
class PulseListeners : public std::enable_shared_from_this<PulseListeners> {
public:
    // --- any thread
    Registration addProperty(AudioObjectID object, const PropertyAddress& address, std::function<void()> block);
    Registration addWrite(AudioObjectID object, const PropertyAddress& address,
                          std::function<void(const WriteOutcome&)> block);
    Registration addConnection(std::function<void()> block);
    void dropAll();  // none is called any more

    // --- the mirror's mutex held
    void changed(AudioObjectID object, uint32_t selector, uint32_t scope = kScopeGlobal, uint32_t element = 0);
    // The volume of `d` as reads show it went from `was` to `now`: its main element and
    // each channel that moved.
    void volumeChanged(const PulseDevice& d, const pa_cvolume& was, const pa_cvolume& now);
    void muteChanged(const PulseDevice& d);
    void connected();
    void ended(const WriteOutcome& outcome);
    // The changes collected since the last match are heard of by nobody (the mirror is
    // being rebuilt).
    void forgetChanges() { changes_.clear(); }
    // The listeners of the changes collected become due, once per property and change. A
    // listener added after that never hears of them.
    void match();
    std::vector<std::function<void()>> takeDue() { return std::exchange(due_, {}); }

private:
    struct Change {
        AudioObjectID object;
        PropertyAddress address;
        bool operator==(const Change&) const = default;
    };
    template <class Block>
    struct Listener {
        uint64_t key = 0;
        AudioObjectID object = 0;
        PropertyAddress address;
        std::shared_ptr<Block> block;
        std::shared_ptr<std::atomic<bool>> alive;
    };
    using PropertyListener = Listener<std::function<void()>>;
    using WriteListener = Listener<std::function<void(const WriteOutcome&)>>;

    static bool matches(const PropertyAddress& listener, const Change& change);
    template <class Block>
    Registration add(std::vector<Listener<Block>>& list, AudioObjectID object, const PropertyAddress& address,
                     Block block);
    void due(std::function<void()> call, const std::shared_ptr<std::atomic<bool>>& alive);

    std::mutex mutex_;  // the lists
    std::vector<PropertyListener> properties_, connections_;
    std::vector<WriteListener> writes_;
    uint64_t nextKey_ = 1;

    std::vector<Change> changes_;
    std::vector<std::function<void()>> due_;
};
