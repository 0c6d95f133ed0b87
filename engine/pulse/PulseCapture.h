#pragma once
#include <memory>
#include <set>
#include <string>

#include "../MainQueue.h"
#include "../hal/AudioHardware.h"
#include "PulseContext.h"

// The capture streams of the level monitor on one connection. Their buffers are delivered
// on the loop thread; the streams end with the connection.
class PulseCaptures : public std::enable_shared_from_this<PulseCaptures> {
public:
    PulseCaptures(std::shared_ptr<PulseContext> context, MainQueue& mainQueue)
        : context_(std::move(context)), mainQueue_(mainQueue) {}

    // A capture of the default source at `rate` (0: a common rate), in buffers of `frames`,
    // once it runs; null with `error` set when it does not start. Not on the loop thread.
    // `onLost` runs on the main queue if the stream ends by itself.
    std::unique_ptr<CaptureStream> start(uint32_t rate, uint32_t frames, CaptureCallback callback, std::string& error,
                                         CaptureLostCallback onLost);
    // Ends every stream as the layer closes. Loop lock held.
    void releaseAll();
    // Ends every stream because the connection went away; their owners hear of it. Loop lock held.
    void loseAll();

private:
    class Stream;
    std::shared_ptr<PulseContext> context_;
    MainQueue& mainQueue_;
    std::set<Stream*> running_;  // loop lock held
};
