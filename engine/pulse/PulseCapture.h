#pragma once
#include <memory>
#include <set>
#include <string>

#include "../hal/AudioHardware.h"
#include "PulseContext.h"

// The capture streams of the level monitor on one connection. Their buffers are delivered
// on the loop thread; the streams end with the connection.
class PulseCaptures : public std::enable_shared_from_this<PulseCaptures> {
public:
    explicit PulseCaptures(std::shared_ptr<PulseContext> context) : context_(std::move(context)) {}

    // A capture of the default source at `rate` (0: a common rate), in buffers of `frames`,
    // once it runs; null with `error` set when it does not start. Not on the loop thread.
    std::unique_ptr<CaptureStream> start(uint32_t rate, uint32_t frames, CaptureCallback callback, std::string& error);
    // Ends every stream (the connection went away or closes). Loop lock held.
    void releaseAll();

private:
    class Stream;
    std::shared_ptr<PulseContext> context_;
    std::set<Stream*> running_;  // loop lock held
};
