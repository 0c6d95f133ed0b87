// The level monitor's capture stream on a private PulseAudio server: mono float buffers of
// the asked size from the default source, on the layer's own thread, until stopped.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <set>
#include <thread>

#include "engine/pulse/PulseHardware.h"
#include "support/ManualMainQueue.h"
#include "support/PulseServer.h"

namespace {

// Shared by every case: created by the environment before any test runs and deleted after all have
// run. Each fixture asserts it is non-null, so a failed setup stops the tests early.
PulseServer* server = nullptr;

class PulseEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        server = new PulseServer();
        std::string error;
        ASSERT_TRUE(server->start(&error)) << error;
        ASSERT_TRUE(server->loadSineSource("pq_sine"));
        ASSERT_TRUE(server->loadSineSource("pq_sine_muted", 1000));
        // The source is muted on the server. A stream on it still delivers buffers, but they
        // should hold silence.
        ASSERT_TRUE(server->pactl({"set-source-mute", "pq_sine_muted", "1"}).ok());
    }
    void TearDown() override {
        delete server;
        server = nullptr;
    }
};

// Registering during static initialisation means gtest runs SetUp before the first test. gtest
// owns the environment object from then on.
const auto* const environment = ::testing::AddGlobalTestEnvironment(new PulseEnvironment);

// What the callback saw, shared with the layer's thread.
struct Received {
    // Guards every member except buffers. buffers is atomic so that runUntil predicates on the
    // test thread can poll it without taking the lock.
    std::mutex mutex;
    std::vector<float> samples;
    std::vector<uint32_t> bufferSizes;
    std::set<std::thread::id> threads;
    std::atomic<int> buffers{0};
    bool nullData = false;

    // The lambda captures this, so the Received must outlive the stream. Each test declares it
    // before the stream, so the stream is destroyed first.
    CaptureCallback callback() {
        return [this](const float* data, uint32_t frames) {
            std::lock_guard lock(mutex);
            threads.insert(std::this_thread::get_id());
            bufferSizes.push_back(frames);
            if (!data)
                nullData = true;
            else
                samples.insert(samples.end(), data, data + frames);
            // Incremented last, inside the lock. A waiter that sees a count of n finds at least n
            // buffers' sizes, and their samples, on its next locked read.
            ++buffers;
        };
    }
    double rms() {
        std::lock_guard lock(mutex);
        double sum = 0;
        for (float s : samples) sum += double(s) * s;
        // Returns -1 when nothing arrived, so a check of the form ">= 0" fails on an empty
        // capture.
        return samples.empty() ? -1 : std::sqrt(sum / double(samples.size()));
    }
    // The median buffer's RMS. A loaded machine may drop a quantum of a source fed by another
    // process (as PipeWire's clients are), which says nothing about the capture itself.
    double typicalBufferRms() {
        std::lock_guard lock(mutex);
        std::vector<double> levels;
        size_t at = 0;
        for (uint32_t frames : bufferSizes) {
            // A buffer delivered with null data records a size but no samples. The walk stops once
            // the sizes outrun the samples. Example: sizes {1024, 1024} with 1024 samples gives
            // one level.
            if (at + frames > samples.size()) break;
            double sum = 0;
            for (size_t i = at; i < at + frames; ++i) sum += double(samples[i]) * samples[i];
            levels.push_back(std::sqrt(sum / frames));
            at += frames;
        }
        if (levels.empty()) return -1;
        // Puts the median at index size/2. With 8 levels that is index 4, so one low level from a
        // dropped quantum does not move the result.
        std::nth_element(levels.begin(), levels.begin() + levels.size() / 2, levels.end());
        return levels[levels.size() / 2];
    }
};

}  // namespace

class PulseCapture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(server, nullptr);
        PulseHardware::Options options;
        options.server = server->address();
        hw = std::make_unique<PulseHardware>(queue, options);
        ASSERT_TRUE(hw->waitUntilConnected(60.0));
    }

    // Captures `buffers` buffers from `source` made the default, and stops.
    void capture(const std::string& source, Received& received, int buffers = 8) {
        ASSERT_TRUE(server->pactl({"set-default-source", source}).ok());
        // Lets the new default reach the layer first. Without this, startCapture could open the
        // previous default source.
        ASSERT_TRUE(hw->settle());
        const CaptureFormat format = hw->captureFormat();
        EXPECT_GT(format.sampleRate, 0);
        EXPECT_EQ(format.channelCount, 1u);
        std::string error;
        auto stream = hw->startCapture(1024, received.callback(), error);
        ASSERT_TRUE(stream) << error;
        EXPECT_TRUE(stream->isRunning());
        // Runs the manual main queue for up to 20 seconds until the callback has counted the
        // requested number of buffers.
        ASSERT_TRUE(queue.runUntil([&] { return received.buffers.load() >= buffers; }, 20.0));
        stream->stop();
        EXPECT_FALSE(stream->isRunning());
    }

    ManualMainQueue queue;
    std::unique_ptr<PulseHardware> hw;
};

TEST_F(PulseCapture, SineSourceGivesItsLevelInBuffersOfTheAskedSize) {
    Received received;
    capture("pq_sine", received);
    // A sine of amplitude 0.5 has an RMS of 0.5 / sqrt(2).
    EXPECT_NEAR(received.typicalBufferRms(), 0.354, 0.03);
    std::lock_guard lock(received.mutex);
    for (uint32_t frames : received.bufferSizes) EXPECT_EQ(frames, 1024u);
    EXPECT_FALSE(received.nullData);
    EXPECT_EQ(received.threads.size(), 1u);
    // Exactly one delivering thread, and it is not the test thread.
    EXPECT_EQ(received.threads.count(std::this_thread::get_id()), 0u) << "buffers come on the layer's thread";
}

TEST_F(PulseCapture, MutedSourceGivesSilence) {
    Received received;
    capture("pq_sine_muted", received);
    // The first check also shows that samples arrived, since rms() gives -1 when there are none.
    EXPECT_GE(received.rms(), 0.0);
    EXPECT_LT(received.rms(), 0.001);
}

TEST_F(PulseCapture, StoppedOrDroppedStreamsDeliverNothingMore) {
    ASSERT_TRUE(server->pactl({"set-default-source", "pq_sine"}).ok());
    ASSERT_TRUE(hw->settle());
    Received received;
    std::string error;
    auto stream = hw->startCapture(1024, received.callback(), error);
    ASSERT_TRUE(stream) << error;
    ASSERT_TRUE(queue.runUntil([&] { return received.buffers.load() >= 2; }, 20.0));
    stream->stop();
    stream->stop();  // a second stop is harmless
    // Snapshot taken after stop. The second stream then runs for at least 3 buffers, which gives
    // any stray delivery to the stopped stream time to show.
    const int seen = received.buffers.load();
    // A later capture runs while the stopped one stays silent.
    Received later;
    auto second = hw->startCapture(1024, later.callback(), error);
    ASSERT_TRUE(second) << error;
    ASSERT_TRUE(queue.runUntil([&] { return later.buffers.load() >= 3; }, 20.0));
    EXPECT_EQ(received.buffers.load(), seen);
    // Destroys the stream without calling stop. Dropping it must end delivery too; settle gives
    // late buffers their chance before the count is compared.
    second.reset();
    const int laterSeen = later.buffers.load();
    ASSERT_TRUE(hw->settle());
    EXPECT_EQ(later.buffers.load(), laterSeen);
    // Only the server's record streams of ours are gone.
    auto outputs = server->pactlJson({"list", "source-outputs"});
    EXPECT_TRUE(outputs.is_array() && outputs.empty()) << outputs.dump();
}

TEST_F(PulseCapture, BadRequestsFailWithAReason) {
    std::string error;
    // A size of zero and a null callback are each refused, and each leaves a reason in error.
    EXPECT_FALSE(hw->startCapture(0, [](const float*, uint32_t) {}, error));
    EXPECT_FALSE(error.empty());
    error.clear();
    EXPECT_FALSE(hw->startCapture(1024, nullptr, error));
    EXPECT_FALSE(error.empty());
}

TEST_F(PulseCapture, ACallbackMayStopItsOwnCapture) {
    ASSERT_TRUE(server->pactl({"set-default-source", "pq_sine"}).ok());
    ASSERT_TRUE(hw->settle());
    // Set on the test thread only after startCapture returns, but read on the layer's thread.
    // Callbacks before that moment see null and do nothing.
    std::atomic<CaptureStream*> self{nullptr};
    std::atomic<int> buffers{0}, stoppedAt{0};
    std::string error;
    // Runs on the layer's thread; the stream is known to it once startCapture returned.
    auto stream = hw->startCapture(
        256,
        [&](const float*, uint32_t) {
            const int n = ++buffers;
            CaptureStream* s = self.load();
            // Stopping from the second buffer on, and only once. stoppedAt stays at the first
            // buffer number that stopped.
            if (n >= 2 && s && stoppedAt.load() == 0) {
                stoppedAt = n;
                s->stop();
            }
        },
        error);
    ASSERT_TRUE(stream) << error;
    self = stream.get();
    ASSERT_TRUE(queue.runUntil([&] { return stoppedAt.load() > 0 && !stream->isRunning(); }, 20.0));
    ASSERT_TRUE(hw->settle());
    // Equal counts mean no callback ran after the one that called stop.
    EXPECT_EQ(buffers.load(), stoppedAt.load());
}
