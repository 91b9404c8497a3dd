// The capture module against a private PulseAudio server: the input format,
// the tap's buffers and signal, tap removal, configuration changes, errors.
#include <pthread.h>
#include <pulse/def.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/linux/capture/pulse_audio_service.h"
#include "platform/linux/loop/asio_main_queue.h"
#include "tests/capture/allocation_counter.h"
#include "tests/capture/sound_server.h"

namespace vantorel {
namespace {

using namespace std::chrono_literals;
using linux_platform::AsioMainQueue;
using testing::PulseServer;

const char* kSpeech = "/usr/share/pocketsphinx/test/data/goforward.raw";  // 16 kHz s16le mono

// Two bytes make one sample, and they are copied straight into memory, which fits the file's
// little-endian format on a little-endian machine. A missing file makes file_size throw, which
// fails the test.
std::vector<std::int16_t> readSamples(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::vector<std::int16_t> samples(std::filesystem::file_size(file) / 2);
    in.read(reinterpret_cast<char*>(samples.data()), std::streamsize(samples.size() * 2));
    return samples;
}

// What the tap received, recorded from the pulse thread without allocating.
class Recording {
public:
    // All the room for samples is taken here, on the test's thread, so that the tap block only has
    // to write into it.
    Recording(std::size_t capacityFrames, std::uint32_t channels, double sampleRate)
        : samples_(channels, std::vector<float>(capacityFrames)), channels_(channels), sampleRate_(sampleRate) {}

    // The block keeps a pointer to this object, so the recording has to outlive the capture that
    // calls it.
    TapBlock block() {
        return [this](const PcmBuffer& buffer) {
            // Read before anything else in the block, so that the difference to the last reading
            // covers only what the capture thread did between two calls.
            const auto allocationsNow = testing::allocationsOnThisThread();
            std::lock_guard lock(mutex_);
            // The first three buffers are left out as warm-up. From the fourth on, the gap since
            // the last call is added: a count of 10 after one buffer and 12 at the start of the
            // next adds 2.
            if (buffers_ >= 3) allocationsBetweenBuffers_ += allocationsNow - allocationsAfterLast_;
            ++buffers_;
            if (buffer.frameLength != 1024) ++wrongLength_;
            // A buffer of the wrong shape is counted but not copied, so frames_ advances only with
            // samples really stored. Once the room is full, further frames are dropped while the
            // buffers are still counted and checked.
            if (buffer.channelCount != channels_ || buffer.sampleRate != sampleRate_ || !buffer.floatChannelData)
                ++wrongShape_;
            else
                for (std::uint32_t frame = 0; frame < buffer.frameLength && frames_ < samples_[0].size();
                     ++frame, ++frames_)
                    for (std::uint32_t channel = 0; channel < channels_; ++channel)
                        samples_[channel][frames_] = buffer.floatChannelData[channel][frame];
            changed_.notify_all();
            // Read last, so that allocations made inside this block, for instance by the copying
            // or the lock, are not charged to the capture code.
            allocationsAfterLast_ = testing::allocationsOnThisThread();
        };
    }

    // Waits until `frames` frames in all have arrived; false after 30 s.
    bool waitForFrames(std::size_t frames) {
        std::unique_lock lock(mutex_);
        // frames_ stops at the recording's capacity, so a larger request is cut down to it;
        // otherwise the wait would run its full 30 seconds on a recording that is already full.
        return changed_.wait_for(lock, 30s, [&] { return frames_ >= std::min(frames, samples_[0].size()); });
    }
    std::size_t frames() {
        std::lock_guard lock(mutex_);
        return frames_;
    }

    // Read once capture has stopped.
    const std::vector<float>& channel(std::uint32_t index) const { return samples_[index]; }
    std::size_t buffers() const { return buffers_; }
    std::size_t wrongLength() const { return wrongLength_; }
    std::size_t wrongShape() const { return wrongShape_; }
    std::uint64_t allocationsBetweenBuffers() const { return allocationsBetweenBuffers_; }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::vector<float>> samples_;
    std::uint32_t channels_;
    double sampleRate_;
    // Written under mutex_ on the capture thread. The plain getters above read them without the
    // lock, which is why they have to wait until capture has stopped.
    std::size_t frames_ = 0, buffers_ = 0, wrongLength_ = 0, wrongShape_ = 0;
    // The counter behind these is kept per thread, so the differences make sense because the
    // buffers arrive on one and the same thread.
    std::uint64_t allocationsAfterLast_ = 0, allocationsBetweenBuffers_ = 0;
};

// The index of the engine's record stream among the server's source outputs.
std::string ourSourceOutput(const PulseServer& server) {
    // The listing prints a header line for each output and its properties below it. So the
    // stream's name is found first, and the nearest header above it gives the index: "Source
    // Output #7" yields "7".
    const auto listing = server.pactl({"list", "source-outputs"});
    const auto name = listing.find("media.name = \"dictation\"");
    if (name == std::string::npos) throw std::runtime_error("no capture stream on the server:\n" + listing);
    const auto header = listing.rfind("Source Output #", name);
    const auto start = header + std::string("Source Output #").size();
    return listing.substr(start, listing.find('\n', start) - start);
}

// Gives each test a sound server of its own, with a service and an engine connected to it, so that
// changed defaults, added sinks or a killed server do not carry over into the next test.
class CaptureEngine : public ::testing::Test {
protected:
    void SetUp() override {
        server_ = std::make_unique<PulseServer>();
        // Comes before the service is made, so that the service finds the private server and not
        // the one of the user's session.
        server_->useInThisProcess();
        service_ = linux_platform::makePulseAudioService(queue_);
        engine_ = service_->makeEngine();
    }
    void TearDown() override {
        // Taken down in the opposite order of SetUp: the engine came from the service, and both
        // talk to the server.
        engine_.reset();
        service_.reset();
        server_.reset();
    }

    // Serves the main queue until work on it calls queue_.stop(); false when
    // `limit` passed first.
    bool serveMainQueue(std::chrono::milliseconds limit) {
        auto expired = std::make_shared<bool>(false);
        // A timer stays queued when the serving ends early. After a 20 s wait that took one
        // second, it could still go off during a later call and stop that one; with this flag
        // cleared it does nothing. Both flags are shared, so that the late timer can still read
        // them.
        auto current = std::make_shared<bool>(true);
        // postAfter takes seconds: 300 ms becomes 0.3.
        queue_.postAfter(limit.count() / 1000.0, [this, expired, current] {
            if (!*current) return;
            *expired = true;
            queue_.stop();
        });
        queue_.runUntilStopped();
        *current = false;
        return !*expired;
    }

    // Records from the default source into `recording` at its own format.
    AudioFormat startRecording(Recording& recording) {
        // The tap is installed with the very format just read, and before the start, so that the
        // first buffers already reach the recording.
        const auto format = engine_->inputNode().outputFormatForBus(0);
        engine_->inputNode().installTap(0, 1024, format, recording.block());
        engine_->prepare();
        const auto error = engine_->start();
        // gtest evaluates the streamed values only when the expectation fails, so the error is not
        // read when there is none.
        EXPECT_FALSE(error) << error->domain << " " << error->code << " " << error->localizedDescription;
        return format;
    }

    // Declared before the members that are made with it, so it is destroyed after them.
    AsioMainQueue queue_;
    std::unique_ptr<PulseServer> server_;
    std::unique_ptr<AudioService> service_;
    std::unique_ptr<AudioEngine> engine_;
};

TEST_F(CaptureEngine, FormatIsTheDefaultSourcesRateChannelCountAndName) {
    struct Case {
        std::string sink;
        int rate, channels;
    };
    // The monitor source of a null sink has the sink's own format, so adding a sink gives a source
    // of known rate and channel count.
    const std::vector<Case> cases = {{"mono16", 16000, 1}, {"stereo48", 48000, 2}, {"surround", 22050, 6}};
    for (const auto& sink : cases) server_->addNullSink(sink.sink, sink.rate, sink.channels);
    for (const auto& sink : cases) {
        server_->setDefaultSource(sink.sink + ".monitor");
        // The same engine is asked each time: the format has to follow the default source as it
        // changes and may not be kept from the first call.
        const auto format = engine_->inputNode().outputFormatForBus(0);
        EXPECT_EQ(format.sampleRate, sink.rate) << sink.sink;
        EXPECT_EQ(format.channelCount, std::uint32_t(sink.channels)) << sink.sink;
        EXPECT_EQ(format.sourceIdentifier, sink.sink + ".monitor");
    }
    server_->setDefaultSource("mic.monitor");
    const auto format = engine_->inputNode().outputFormatForBus(0);
    EXPECT_EQ(format.sampleRate, 44100);
    EXPECT_EQ(format.channelCount, 2u);
}

TEST_F(CaptureEngine, PulseSourceNamesTheInputInsteadOfTheDefault) {
    server_->addNullSink("chosen", 16000, 1);
    // Read when the engine is first used.
    ::setenv("PULSE_SOURCE", "chosen.monitor", 1);
    const auto format = engine_->inputNode().outputFormatForBus(0);
    ::setenv("PULSE_SOURCE", "nothing-by-this-name", 1);
    // A new engine, because the first one has already read the variable and would stay with its
    // source.
    auto missing = service_->makeEngine();
    const auto noFormat = missing->inputNode().outputFormatForBus(0);
    ::unsetenv("PULSE_SOURCE");

    // The checks wait until the variable is unset, as it belongs to the whole process and would
    // otherwise name the input of later tests too.
    EXPECT_EQ(format.sampleRate, 16000);
    EXPECT_EQ(format.channelCount, 1u);
    // The name that the saved front-end state is kept under.
    EXPECT_EQ(format.sourceIdentifier, "chosen.monitor");
    // A name that no source has is no input, after a bounded wait for one;
    // the reason names it.
    EXPECT_EQ(noFormat.sampleRate, 0);
    EXPECT_EQ(noFormat.noInputReason, "the source \"nothing-by-this-name\" that PULSE_SOURCE names is not there");
}

TEST_F(CaptureEngine, TapGetsTheSpeechAsPlayedInWholeBuffers) {
    // A source at the file's own format: the server converts the samples to
    // float and nothing else, so what the tap gets can be compared sample by
    // sample with the file.
    server_->addNullSink("exact", 16000, 1);
    server_->setDefaultSource("exact.monitor");
    const auto speech = readSamples(kSpeech);
    // Room for the whole file and three more seconds: the silence before the player starts and the
    // second that drains it have to fit in as well.
    Recording recording(speech.size() + 3 * 16000, 1, 16000);
    const auto format = startRecording(recording);
    ASSERT_EQ(format.sampleRate, 16000);
    // Four buffers, about a quarter of a second, show that capture is running before the player
    // starts, so the beginning of the speech is not missed for want of a stream.
    ASSERT_TRUE(recording.waitForFrames(4096));

    auto player = server_->playRaw(kSpeech, "exact", "s16le", 16000, 1);
    EXPECT_EQ(player->wait(60s).exitStatus, 0);
    // One more second to drain the player's buffers through the source.
    ASSERT_TRUE(recording.waitForFrames(recording.frames() + 16000));
    // From here on nothing writes to the recording, so its getters may be read without the lock.
    engine_->stop();
    engine_->inputNode().removeTap(0);

    EXPECT_GT(recording.buffers(), speech.size() / 1024);
    EXPECT_EQ(recording.wrongLength(), 0u);
    EXPECT_EQ(recording.wrongShape(), 0u);
    EXPECT_EQ(recording.allocationsBetweenBuffers(), 0u) << "the capture thread allocated in steady state";

    // The capture must hold the file unchanged from the first sound on. The
    // server's playback side drops a few tens of milliseconds when a player
    // joins a running sink (a plain pacat recording shows the same), so the
    // first sound captured is matched to its place near the file's start.
    const auto& captured = recording.channel(0);
    // The source gives silence until the player joins, so the first sample that is not zero marks
    // where the speech comes in.
    std::size_t captureStart = 0;
    while (captureStart < captured.size() && captured[captureStart] == 0) ++captureStart;
    // matchesAt reads 64 samples from here, which have to lie inside the recording.
    ASSERT_LT(captureStart + 64, captured.size()) << "nothing but silence was captured";
    // Dividing by 32768 brings the file's 16-bit samples to the tap's float range, 16384 becoming
    // 0.5. The tolerance of 1e-4 is a little over three 16-bit steps, and 64 samples in a row must
    // agree.
    auto matchesAt = [&](std::size_t fileOffset) {
        for (std::size_t i = 0; i < 64; ++i)
            if (std::fabs(captured[captureStart + i] - speech[fileOffset + i] / 32768.0f) > 1e-4f) return false;
        return true;
    };
    // Searches the first 1600 samples, a tenth of a second at 16 kHz, for the place where the
    // captured sound begins.
    std::size_t fileStart = 0;
    while (fileStart < 1600 && !matchesAt(fileStart)) ++fileStart;
    ASSERT_LT(fileStart, 1600u) << "the captured sound is not the start of the file";
    // What the server dropped at the start is left out on both sides: if 480 samples are missing,
    // the comparison covers the file from sample 480 to its end.
    const std::size_t compared = speech.size() - fileStart;
    ASSERT_LE(captureStart + compared, captured.size());
    // Counts instead of stopping at the first difference. A single lost or repeated frame shifts
    // everything after it, so it shows as a large number, while a lone click shows as a small one.
    std::size_t differing = 0;
    for (std::size_t i = 0; i < compared; ++i)
        if (std::fabs(captured[captureStart + i] - speech[fileStart + i] / 32768.0f) > 1e-4f) ++differing;
    EXPECT_EQ(differing, 0u) << "of " << compared << " samples";
}

TEST_F(CaptureEngine, TapKeepsTheChannelsApart) {
    // Left: a 441 Hz tone; right: silence. Played at the source's rate.
    const int rate = 44100;
    // Frames are stored as left, right, left, right, the layout that raw stereo playback expects.
    std::vector<float> interleaved;
    for (int frame = 0; frame < rate * 2; ++frame) {
        interleaved.push_back(0.5f * std::sin(2 * M_PI * 441 * frame / rate));
        interleaved.push_back(0.0f);
    }
    const auto tone = server_->folder() / "tone.raw";
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the player opens it.
    std::ofstream(tone, std::ios::binary)
        .write(reinterpret_cast<const char*>(interleaved.data()), std::streamsize(interleaved.size() * 4));

    Recording recording(rate * 4, 2, rate);
    startRecording(recording);
    auto player = server_->playRaw(tone, "mic", "float32le", rate, 2);
    EXPECT_EQ(player->wait(60s).exitStatus, 0);
    // Half a second more, so that what the player left in the server's buffers also comes through
    // the source.
    ASSERT_TRUE(recording.waitForFrames(recording.frames() + rate / 2));
    engine_->stop();
    engine_->inputNode().removeTap(0);
    EXPECT_EQ(recording.wrongLength(), 0u);
    EXPECT_EQ(recording.wrongShape(), 0u);

    const auto& left = recording.channel(0);
    const auto& right = recording.channel(1);
    std::size_t start = 0;
    while (start < left.size() && std::fabs(left[start]) < 0.01f) ++start;
    ASSERT_LT(start + rate, left.size()) << "the tone did not arrive";
    // One second of the tone, leaving the first 1000 frames of its onset.
    double energy = 0;
    int crossings = 0;
    float loudestRight = 0;
    // Covers 42100 frames, from 1000 after the onset to 1000 short of a full second, which keeps
    // clear of the edges and within the range checked above.
    for (std::size_t i = start + 1000; i < start + 1000 + rate - 2000; ++i) {
        energy += double(left[i]) * left[i];
        // Adds one whenever the sign changes between two neighbouring frames, which a sine does
        // twice in a period.
        crossings += (left[i - 1] < 0) != (left[i] < 0);
        loudestRight = std::max(loudestRight, std::fabs(right[i]));
    }
    const double seconds = double(rate - 2000) / rate;
    // The root mean square of a sine is its peak divided by the square root of two: 0.5 gives
    // about 0.354. A mix of both channels or a changed volume would miss it.
    EXPECT_NEAR(std::sqrt(energy / (rate - 2000)), 0.5 / std::sqrt(2.0), 0.02);
    // 441 periods a second with two crossings each make 882. The window is about 0.955 s long, so
    // some 842 crossings are expected in it. Dropped or doubled frames, or a wrong rate, would
    // move the figure.
    EXPECT_NEAR(crossings / seconds, 882, 882 * 0.02);
    EXPECT_LT(loudestRight, 1e-4f);
}

TEST_F(CaptureEngine, NoTapCallOnceRemoveTapHasReturned) {
    // A slow tap block makes removal meet a delivery in progress.
    std::atomic<bool> inside{false};
    std::atomic<int> calls{0};
    const auto format = engine_->inputNode().outputFormatForBus(0);
    // The flag is up for as long as a call is running, so a removal that returned in the middle of
    // one would be seen. The block refers to this test's locals, so the tap has to be gone before
    // they are.
    auto block = [&](const PcmBuffer&) {
        inside = true;
        std::this_thread::sleep_for(3ms);
        ++calls;
        inside = false;
    };
    for (int round = 0; round < 5; ++round) {
        engine_->inputNode().installTap(0, 1024, format, block);
        // The engine is started once; in the later rounds the tap is put in and taken out while
        // capture goes on.
        if (round == 0) {
            ASSERT_FALSE(engine_->start());
        }
        // Three further calls show that the newly installed tap is being served, so that the
        // removal below happens in the middle of a running delivery.
        const int before = calls;
        const auto giveUp = std::chrono::steady_clock::now() + 20s;
        while (calls < before + 3 && std::chrono::steady_clock::now() < giveUp) std::this_thread::sleep_for(1ms);
        ASSERT_GE(calls, before + 3) << "no audio reached the tap";
        engine_->inputNode().removeTap(0);
        EXPECT_FALSE(inside) << "round " << round;
        const int afterRemoval = calls;
        // At 44.1 kHz a buffer of 1024 frames lasts about 23 ms, so six or so would arrive in this
        // time if the tap were still called.
        std::this_thread::sleep_for(150ms);  // several buffers' worth of capture
        EXPECT_EQ(calls, afterRemoval) << "round " << round;
    }
    engine_->stop();
}

TEST_F(CaptureEngine, EachKindOfChangeReachesTheObserverOnceOnTheMainQueue) {
    struct Case {
        std::string name;
        std::function<void()> trigger;
    };
    server_->addNullSink("other", 48000, 1);
    // Filled anew in each round and captured by reference, so that the trigger unloads the sink of
    // its own round.
    std::string recordedModule;
    const std::vector<Case> cases = {
        {"new default source", [&] { server_->setDefaultSource("other.monitor"); }},
        {"stream moved to another source",
         [&] { server_->pactl({"move-source-output", ourSourceOutput(*server_), "other.monitor"}); }},
        {"source removed", [&] { server_->unloadModule(recordedModule); }},
        {"server gone", [&] { server_->kill(); }},
    };
    for (const auto& change : cases) {
        recordedModule = server_->addNullSink("recorded", 44100, 2);
        server_->setDefaultSource("recorded.monitor");
        // A new engine in each round, so that no stream or observer of the round before can add a
        // report.
        engine_ = service_->makeEngine();
        Recording recording(1024, 2, 44100);
        std::vector<std::thread::id> calledOn;
        // The list needs no lock as long as the rule under test holds: the observer runs on the
        // thread that serves the queue, which is this one.
        const auto token = engine_->observeConfigurationChanges([&] {
            calledOn.push_back(std::this_thread::get_id());
            queue_.stop();
        });
        startRecording(recording);
        // The change has to hit a capture that is already delivering, not one that is still being
        // set up.
        ASSERT_TRUE(recording.waitForFrames(1024)) << change.name;

        change.trigger();
        ASSERT_TRUE(serveMainQueue(20s)) << change.name << ": no configuration change";
        // One change can cause several events on the server. Serving a little longer gives a
        // second report the chance to show up in calledOn.
        serveMainQueue(300ms);  // later reports of the same change, if any
        EXPECT_EQ(calledOn.size(), 1u) << change.name;
        EXPECT_EQ(calledOn.front(), std::this_thread::get_id()) << change.name;

        // The observer refers to locals of this round, so it has to go before they do.
        engine_->removeConfigurationObserver(token);
        engine_->inputNode().removeTap(0);
        engine_->stop();
        // There is no server left to talk to, which is also why this case has to stand last in the
        // list.
        if (change.name == "server gone") continue;
        // The default goes back to the standing source before the round's sink is unloaded. In the
        // "source removed" case the trigger has already unloaded it.
        server_->setDefaultSource("mic.monitor");
        if (change.name != "source removed") server_->unloadModule(recordedModule);
    }
    // With the server gone there is no input and capture cannot start.
    EXPECT_EQ(engine_->inputNode().outputFormatForBus(0).sampleRate, 0);
    const auto error = engine_->start();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain, "pulseaudio");
    EXPECT_EQ(error->code, PA_ERR_CONNECTIONREFUSED);
}

TEST_F(CaptureEngine, ChangesThatLeaveTheInputAloneAreNotReported) {
    int calls = 0;
    engine_->observeConfigurationChanges([&] { ++calls; });
    Recording recording(1024, 2, 44100);
    startRecording(recording);
    ASSERT_TRUE(recording.waitForFrames(1024));
    // These four changes make the server send events as well, about sinks and about the source's
    // volume and mute, but the source, its format and the stream stay as they were.
    server_->addNullSink("speakers", 48000, 2);
    server_->pactl({"set-default-sink", "speakers"});
    server_->pactl({"set-source-volume", "mic.monitor", "50%"});
    server_->pactl({"set-source-mute", "mic.monitor", "1"});
    // The observer does not stop the queue, so this serves it for the whole second and would run
    // any report that came in.
    serveMainQueue(1s);
    EXPECT_EQ(calls, 0);
    engine_->stop();
}

TEST_F(CaptureEngine, RemovedObserversAreNotCalledForChangesAlreadyOnTheirWay) {
    std::vector<std::string> called;
    // Declared ahead of the observers, because the first one reads second by reference; it gets
    // its value only after that observer has been registered.
    ObserverToken second = 0, third = 0;
    // The first observer removes the second during the same delivery.
    engine_->observeConfigurationChanges([&] {
        called.push_back("first");
        engine_->removeConfigurationObserver(second);
    });
    second = engine_->observeConfigurationChanges([&] { called.push_back("second"); });
    third = engine_->observeConfigurationChanges([&] { called.push_back("third"); });
    // Registered last and called last, so when it stops the queue, the observers before it have
    // had their turn.
    const auto fourth = engine_->observeConfigurationChanges([&] {
        called.push_back("fourth");
        queue_.stop();
    });
    Recording recording(1024, 2, 44100);
    startRecording(recording);
    server_->addNullSink("other", 48000, 1);
    server_->setDefaultSource("other.monitor");
    // Give the report time to be queued, then remove the third before the
    // queue runs it.
    std::this_thread::sleep_for(300ms);
    // By now the report may already be waiting in the queue, so the removal counts only if
    // observers are looked up when the report runs, not when it is posted.
    engine_->removeConfigurationObserver(third);
    ASSERT_TRUE(serveMainQueue(20s));
    // The second was removed during the delivery and the third before it; neither may be called,
    // and the rest keep the order in which they were registered.
    EXPECT_EQ(called, (std::vector<std::string>{"first", "fourth"}));
    engine_->removeConfigurationObserver(fourth);
    engine_->stop();
}

TEST_F(CaptureEngine, StartReportsTheServersErrorWhenTheSourceIsGone) {
    const auto module = server_->addNullSink("brief", 44100, 2);
    server_->setDefaultSource("brief.monitor");
    Recording recording(1024, 2, 44100);
    const auto format = engine_->inputNode().outputFormatForBus(0);
    ASSERT_EQ(format.sampleRate, 44100);
    engine_->inputNode().installTap(0, 1024, format, recording.block());
    // The source goes away between the reading of its format and the start, so the engine holds an
    // input that no longer exists.
    server_->unloadModule(module);
    engine_->prepare();
    const auto error = engine_->start();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain, "pulseaudio");
    EXPECT_EQ(error->code, PA_ERR_NOENTITY);
    EXPECT_FALSE(error->localizedDescription.empty());
    // The next attempt reads the input again and records from the new default.
    EXPECT_EQ(engine_->inputNode().outputFormatForBus(0).sampleRate, 44100);
    // The tap from before the failed start is still installed, so the audio reaches the recording
    // without a second installTap.
    EXPECT_FALSE(engine_->start());
    ASSERT_TRUE(recording.waitForFrames(1024));
    engine_->stop();
}

// Waits for the answer without serving the main queue, so it has to be given within the call or
// from another thread. The block refers to the local promise.
bool askCaptureAccess(AudioService& service) {
    std::promise<bool> answer;
    auto future = answer.get_future();
    service.requestCaptureAccess([&answer](bool granted) { answer.set_value(granted); });
    EXPECT_EQ(future.wait_for(30s), std::future_status::ready) << "no answer to the capture access request";
    return future.get();
}

TEST(CaptureWithoutServer, NoFormatStartFailsAccessGranted) {
    // The process id in the name keeps test programs that run at the same time out of each other's
    // folder.
    const auto scratch = std::filesystem::temp_directory_path() / ("vantorel-no-pulse-" + std::to_string(::getpid()));
    // Has to come before the service is made, which would otherwise find a sound server of the
    // session.
    testing::useNoSoundServer(scratch);
    AsioMainQueue queue;
    auto service = linux_platform::makePulseAudioService(queue);
    auto engine = service->makeEngine();
    const auto format = engine->inputNode().outputFormatForBus(0);
    EXPECT_EQ(format.sampleRate, 0);
    EXPECT_EQ(format.noInputReason, "no sound server answers (Connection refused)");
    engine->prepare();
    const auto error = engine->start();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain, "pulseaudio");
    EXPECT_EQ(error->code, PA_ERR_CONNECTIONREFUSED);
    // Access is denied only by a server that answers and refuses, as in the CaptureRefused test;
    // when none answers, the request is granted and the failure shows at the start instead.
    EXPECT_TRUE(askCaptureAccess(*service)) << "no server is no refusal";
    std::filesystem::remove_all(scratch);
}

// libpulse renames whichever thread names a loop that is already running;
// in the program that is the main thread, whose name is the process's name.
// On a thread named here, so the check does not depend on earlier tests.
TEST(CaptureWithoutServer, UsingTheEngineLeavesTheCallersThreadNameAlone) {
    const auto scratch = std::filesystem::temp_directory_path() / ("vantorel-no-pulse-" + std::to_string(::getpid()));
    testing::useNoSoundServer(scratch);
    std::string nameAfter;
    std::thread([&nameAfter] {
        ::pthread_setname_np(::pthread_self(), "engine-caller");
        AsioMainQueue queue;
        auto service = linux_platform::makePulseAudioService(queue);
        auto engine = service->makeEngine();
        // The format itself does not matter here; asking for it makes the engine try to connect,
        // which sets its loop to work.
        engine->inputNode().outputFormatForBus(0);
        // Linux allows thread names of 16 bytes with the closing nul, so "engine-caller", at 13
        // characters, fits unshortened.
        char name[16] = {};
        ::pthread_getname_np(::pthread_self(), name, sizeof name);
        // Written on the named thread and read after the join, so it needs no lock.
        nameAfter = name;
    }).join();
    EXPECT_EQ(nameAfter, "engine-caller");
    std::filesystem::remove_all(scratch);
}

TEST(CaptureRefused, AccessIsDeniedAndStartFailsWithTheRefusal) {
    PulseServer server(PulseServer::Access::refused);
    server.useInThisProcess();
    AsioMainQueue queue;
    auto service = linux_platform::makePulseAudioService(queue);
    EXPECT_FALSE(askCaptureAccess(*service));
    auto engine = service->makeEngine();
    EXPECT_EQ(engine->inputNode().outputFormatForBus(0).sampleRate, 0);
    const auto error = engine->start();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain, "pulseaudio");
    // Differs from the code for a server that is not there, so a caller can tell a refusal from an
    // absent server.
    EXPECT_EQ(error->code, PA_ERR_ACCESS);
}

}  // namespace
}  // namespace vantorel
