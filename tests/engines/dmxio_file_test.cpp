// The file-handle engine against a real worker and a device that keeps
// message boundaries (sim/sim_file.h: a named-pipe server on Windows, a
// SOCK_SEQPACKET socket pair on Linux): frames written and read as whole messages, writes that end
// at once or fail, a peer that hangs up, and destruction with operations in
// flight.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/frames.h"
#include "common/recorder.h"
#include "engines/dmxio_file.h"
#include "framework/lasyncsignal.h"
#include "framework/lthreaddispatcher.h"
#include "os/os_seams.h"
#include "sim/sim_file.h"

namespace {

using Bytes = std::vector<uint8_t>;
using common::PatternBytes;

constexpr uint32_t kWaitMs = 5000;


// A frame request that counts its completions (under the dispatcher lock).
struct Request : CDmxFrameRequest {
    Request() : CDmxFrameRequest(0, &Request::Done) {}
    static void Done(uint64_t, LRequest* r) { ++static_cast<Request*>(r)->completions; }
    void Fill(const Bytes& frame)
    {
        length = static_cast<uint32_t>(frame.size());
        std::memcpy(data, frame.data(), frame.size());
    }
    Bytes Frame() const { return Bytes(data, data + (length < kDmxFrameSize ? length : kDmxFrameSize)); }

    int completions = 0;
};

// The engine with the base state the tests watch opened to them.
class FileEngine : public CDmxIoFile {
public:
    using CDmxIoFile::CDmxIoFile;
    // The destruction protocol holds for this part too: closed first, so the
    // worker can no longer reach the engine once its parts start going.
    ~FileEngine() override { Close(); }
    using CDmxIo::framesWritten;
    using CDmxIo::outputQueue;
    using CDmxIo::sending;
};

CDmxIoOpenArgs FileArgs(const char* path)
{
    CDmxIoOpenArgs args;
    args.kind = kDmxIoKindFile;
    args.path = LStringRef(LString::Create(path, 0xFFFFFFFFu));
    return args;
}

class FileEngineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dispatcher.IsRunning());
        ASSERT_TRUE(peer.Create());
        engine.reset(new FileEngine(&parent, &dispatcher));
        ASSERT_EQ(OpenResult::Ok, engine->Open(FileArgs(peer.path)));
    }
    void TearDown() override
    {
        engine.reset();
        sim::FailFileWrites(0, false);
    }

    // Reads engine or request state as the worker leaves it.
    template <typename F>
    auto Locked(F&& f)
    {
        LDispatcherLock lock(&dispatcher);
        return f();
    }
    bool WaitLocked(const std::function<bool()>& done)
    {
        return WaitUntil([&] { return Locked(done); }, kWaitMs);
    }

    // What the device handle does with a frame to write.
    void Write(Request& request, const Bytes& frame)
    {
        LDispatcherLock lock(&dispatcher);
        request.Fill(frame);
        engine->SubmitOutput(&request);
    }
    // What the device handle does to wait for a received frame.
    void AwaitInput(Request& request)
    {
        LDispatcherLock lock(&dispatcher);
        engine->SubmitInput(&request);
    }
    // The next message the device received, or nothing within the bound.
    Bytes Receive()
    {
        uint8_t buffer[1024];
        const int32_t n = peer.Receive(buffer, sizeof buffer, kWaitMs);
        if (n < 0) return {};
        return Bytes(buffer, buffer + n);
    }
    size_t Closes() const { return parent.Count(kCDmxIo_Close, engine.get()); }

    sim::FileInstalled files;
    LThreadDispatcher dispatcher{nullptr};
    RecordingHandler parent{nullptr, {kCDmxIo_Close}};
    sim::FilePeer peer;
    std::unique_ptr<FileEngine> engine;
};

TEST(FileEngineOpen, ResultsByPath)
{
    sim::FileInstalled files;
    LThreadDispatcher dispatcher(nullptr);
    ASSERT_TRUE(dispatcher.IsRunning());
    sim::FilePeer peer;
    ASSERT_TRUE(peer.Create());
    struct Case {
        const char* name;
        std::string path;
        bool eventsFail;  // the engine's records get no events
        OpenResult result;
    };
    const Case cases[] = {
        {"empty path", "", false, OpenResult::Failed},
        {"path that does not exist", "vexa-no-such-folder/no-such-device", false, OpenResult::Failed},
        {"no events for the records", peer.path, true, OpenResult::Failed},
        {"the device", peer.path, false, OpenResult::Ok},
    };
    for (const Case& c : cases) {
        RecordingHandler parent;
        if (c.eventsFail) os::fault::FailEventCreates(1);
        CDmxIoFile engine(&parent, &dispatcher);
        os::fault::FailEventCreates(0);
        EXPECT_EQ(c.result, engine.Open(FileArgs(c.path.c_str()))) << c.name;
        dispatcher.Enter();
        EXPECT_EQ(c.result == OpenResult::Ok, engine.IsOpen()) << c.name;
        dispatcher.Leave();
    }
}

TEST_F(FileEngineTest, EachFrameIsWrittenAsExactlyItsBytes)
{
    const uint32_t lengths[] = {513, 1, 2, 25, 512};
    uint8_t seed = 1;
    for (uint32_t n : lengths) {
        const Bytes frame = PatternBytes(n, seed++);
        Request request;
        Write(request, frame);
        EXPECT_EQ(frame, Receive()) << n << " bytes";
        EXPECT_TRUE(WaitLocked([&] { return !engine->sending && request.completions == 1; })) << n << " bytes";
    }
}

TEST_F(FileEngineTest, EachMessageReadBecomesOneFrame)
{
    const uint32_t lengths[] = {513, 25, 1};
    uint8_t seed = 40;
    for (uint32_t n : lengths) {
        const Bytes frame = PatternBytes(n, seed++);
        Request request;
        request.length = 0;
        AwaitInput(request);
        ASSERT_TRUE(peer.Send(frame.data(), n, kWaitMs)) << n << " bytes";
        ASSERT_TRUE(WaitLocked([&] { return request.completions == 1; })) << n << " bytes";
        EXPECT_EQ(frame, Locked([&] { return request.Frame(); })) << n << " bytes";
    }
    EXPECT_EQ(0u, Closes());
}

TEST_F(FileEngineTest, AMessageThatIsNoFrameIsDroppedAndReadingGoesOn)
{
    struct Case {
        const char* name;
        uint32_t length;     // of each message that is no frame
        int messages;        // sent in a row before the frame
        uint32_t oversized;  // of them counted as too long
    };
    const Case cases[] = {
        {"an empty message", 0, 1, 0},
        {"a message one byte longer than a frame", kDmxFrameSize + 1, 1, 1},
        {"a message of 4096 bytes", 4096, 1, 1},
        {"three empty messages", 0, 3, 0},
        {"three messages of 600 bytes", 600, 3, 3},
    };
    uint8_t seed = 80;
    for (const Case& c : cases) {
        const Bytes dropped = PatternBytes(c.length, seed++);
        const Bytes frame = PatternBytes(25, seed++);
        const uint32_t oversizedBefore = Locked([&] { return engine->oversizedReads; });
        const uint8_t framesBefore = Locked([&] { return engine->framesWritten; });
        Request request;
        request.length = 0;
        AwaitInput(request);
        for (int i = 0; i < c.messages; ++i) {
            ASSERT_TRUE(peer.Send(dropped.data(), c.length, kWaitMs)) << c.name;
        }
        ASSERT_TRUE(peer.Send(frame.data(), 25, kWaitMs)) << c.name;
        ASSERT_TRUE(WaitLocked([&] { return request.completions == 1; })) << c.name;
        // Only the frame was stored: nothing of the dropped messages reached
        // a reader, not even their first 513 bytes.
        EXPECT_EQ(frame, Locked([&] { return request.Frame(); })) << c.name;
        EXPECT_EQ(static_cast<uint8_t>(framesBefore + 1), Locked([&] { return engine->framesWritten; })) << c.name;
        EXPECT_EQ(oversizedBefore + c.oversized, Locked([&] { return engine->oversizedReads; })) << c.name;
        EXPECT_TRUE(Locked([&] { return engine->reading; })) << c.name;
    }
    EXPECT_EQ(0u, Closes());
    EXPECT_EQ(0u, Locked([&] { return engine->failedReads; }));
}

TEST_F(FileEngineTest, AFailedReadIsTriedAgain)
{
    struct Case {
        const char* name;
        int failures;        // of the reads after the first frame
        bool whenCollected;  // the read was pending, then failed
    };
    const Case cases[] = {
        {"one read fails at its start", 1, false},
        {"one pending read fails", 1, true},
        {"three reads fail in a row", 3, false},
        {"ten pending reads fail in a row", 10, true},
    };
    uint8_t seed = 100;
    for (const Case& c : cases) {
        const Bytes first = PatternBytes(30, seed++);
        const Bytes next = PatternBytes(31, seed++);
        const uint32_t failedBefore = Locked([&] { return engine->failedReads; });
        // The read outstanding now ends with the first frame; the reads after
        // it fail.
        sim::FailFileReads(c.failures, c.whenCollected);
        Request a, b;
        AwaitInput(a);
        ASSERT_TRUE(peer.Send(first.data(), 30, kWaitMs)) << c.name;
        ASSERT_TRUE(WaitLocked([&] { return a.completions == 1; })) << c.name;
        EXPECT_EQ(first, Locked([&] { return a.Frame(); })) << c.name;
        ASSERT_TRUE(WaitLocked([&] { return engine->failedReads == failedBefore + c.failures; })) << c.name;
        AwaitInput(b);
        ASSERT_TRUE(peer.Send(next.data(), 31, kWaitMs)) << c.name;
        ASSERT_TRUE(WaitLocked([&] { return b.completions == 1; })) << c.name;
        EXPECT_EQ(next, Locked([&] { return b.Frame(); })) << c.name;
    }
    EXPECT_EQ(0u, Closes());
}

TEST_F(FileEngineTest, ADeviceThatKeepsFailingCostsABoundedNumberOfReads)
{
    // The engine tries again at once a few times, then 20 times a second;
    // the bound leaves room for the first ones and for a slow worker.
    constexpr uint32_t kMaxReadsPerSecond = 40;
    const Bytes first = PatternBytes(30, 120);
    const Bytes next = PatternBytes(31, 121);
    sim::FailFileReads(1 << 30, false);
    Request a;
    AwaitInput(a);
    ASSERT_TRUE(peer.Send(first.data(), 30, kWaitMs));
    ASSERT_TRUE(WaitLocked([&] { return a.completions == 1; }));
    const sim::FileReadCounts before = sim::ReadCounts();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const sim::FileReadCounts after = sim::ReadCounts();
    EXPECT_LE(after.starts - before.starts, kMaxReadsPerSecond);
    EXPECT_LE(after.collects - before.collects, kMaxReadsPerSecond);
    // It is still reading, not given up.
    EXPECT_GE(after.starts - before.starts, 2u);
    EXPECT_EQ(0u, Closes());

    // Once the device works again, its next frame arrives.
    sim::FailFileReads(0, false);
    Request b;
    AwaitInput(b);
    ASSERT_TRUE(peer.Send(next.data(), 31, kWaitMs));
    ASSERT_TRUE(WaitLocked([&] { return b.completions == 1; }));
    EXPECT_EQ(next, Locked([&] { return b.Frame(); }));
    EXPECT_EQ(0u, Closes());
}

TEST_F(FileEngineTest, APeerThatHangsUpEndsReadingForGood)
{
    struct Case {
        const char* name;
        uint32_t length;  // of the message sent before hanging up (none: ~0)
        bool frame;       // that message is a frame the request receives
    };
    const Case cases[] = {
        {"hangs up", ~0u, false},
        {"sends a frame, then hangs up", 40, true},
        {"sends an empty message, then hangs up", 0, false},
        {"sends a message of 4096 bytes, then hangs up", 4096, false},
    };
    uint8_t seed = 130;
    for (const Case& c : cases) {
        if (engine == nullptr) {
            ASSERT_TRUE(peer.Create()) << c.name;
            engine.reset(new FileEngine(&parent, &dispatcher));
            ASSERT_EQ(OpenResult::Ok, engine->Open(FileArgs(peer.path))) << c.name;
        }
        // A new engine may reuse the address of the one before.
        const size_t closesBefore = Closes();
        const Bytes message = PatternBytes(c.length == ~0u ? 0 : c.length, seed++);
        Request request;
        request.length = 3;
        AwaitInput(request);
        if (c.length != ~0u) {
            ASSERT_TRUE(peer.Send(message.data(), c.length, kWaitMs)) << c.name;
        }
        peer.Close();
        ASSERT_TRUE(WaitUntil([&] { return Closes() > closesBefore; }, kWaitMs)) << c.name;
        Settle();
        EXPECT_EQ(closesBefore + 1, Closes()) << c.name;
        EXPECT_FALSE(Locked([&] { return engine->reading; })) << c.name;
        EXPECT_FALSE(Locked([&] { return engine->readSignal.IsArmed(); })) << c.name;
        EXPECT_EQ(c.frame ? 1 : 0, Locked([&] { return request.completions; })) << c.name;
        if (c.frame) {
            EXPECT_EQ(message, Locked([&] { return request.Frame(); })) << c.name;
        }
        // Nothing reads any more: the gone device costs the worker nothing.
        const sim::FileReadCounts before = sim::ReadCounts();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const sim::FileReadCounts after = sim::ReadCounts();
        EXPECT_EQ(before.starts, after.starts) << c.name;
        EXPECT_EQ(before.collects, after.collects) << c.name;
        // Closing still works, and completes the request still waiting.
        engine.reset();
        EXPECT_EQ(1, request.completions) << c.name;
        EXPECT_EQ(c.frame ? message.size() : 3u, request.length) << c.name;
    }
}

TEST(FileEngineThreads, InputGoesOnAfterTheOpeningThreadEnds)
{
    // The first read is started by the thread that opens the engine. Where a
    // thread's ending cancels its reads, that read fails without the device
    // having gone; the engine reads again and the next frame still arrives.
    sim::FileInstalled files;
    LThreadDispatcher dispatcher(nullptr);
    ASSERT_TRUE(dispatcher.IsRunning());
    RecordingHandler parent{nullptr, {kCDmxIo_Close}};
    sim::FilePeer peer;
    ASSERT_TRUE(peer.Create());
    Request request;  // outlives the engine, which completes it if still queued
    FileEngine engine(&parent, &dispatcher);
    OpenResult opened = OpenResult::Failed;
    std::thread opener([&] { opened = engine.Open(FileArgs(peer.path)); });
    opener.join();
    ASSERT_EQ(OpenResult::Ok, opened);
    Settle();
    // A device that keeps message boundaries takes a message only into a read
    // (on Windows the send waits for one), so the frame arrives only if the
    // engine reads on by itself.
    const Bytes frame = PatternBytes(20, 150);
    ASSERT_TRUE(peer.Send(frame.data(), 20, kWaitMs));
    ASSERT_TRUE(WaitUntil(
        [&] {
            LDispatcherLock lock(&dispatcher);
            return engine.framesWritten == 1;
        },
        kWaitMs));
    {
        LDispatcherLock lock(&dispatcher);
        engine.SubmitInput(&request);
        EXPECT_EQ(1, request.completions);
        EXPECT_EQ(frame, request.Frame());
    }
    EXPECT_EQ(0u, parent.Count(kCDmxIo_Close, &engine));
    engine.Close();
}

TEST_F(FileEngineTest, OfTwoFramesReadWithNoRequestTheNewerIsDelivered)
{
    const Bytes first = PatternBytes(30, 3);
    const Bytes second = PatternBytes(40, 4);
    ASSERT_TRUE(peer.Send(first.data(), 30, kWaitMs));
    ASSERT_TRUE(peer.Send(second.data(), 40, kWaitMs));
    ASSERT_TRUE(WaitLocked([&] { return engine->framesWritten == 2; }));
    Request request;
    AwaitInput(request);
    EXPECT_EQ(1, Locked([&] { return request.completions; }));
    EXPECT_EQ(second, Locked([&] { return request.Frame(); }));
}

TEST_F(FileEngineTest, WriteThatEndsAtOnceIsFinishedOnlyByTheWorker)
{
    const Bytes frame = PatternBytes(100, 9);
    Request request;
    {
        LDispatcherLock lock(&dispatcher);
        request.Fill(frame);
        engine->SubmitOutput(&request);
        // The frame reaches the device while this thread still holds the
        // lock, so the worker cannot have run the write's end yet.
        EXPECT_EQ(frame, Receive());
        EXPECT_EQ(1, request.completions);
        EXPECT_TRUE(engine->sending);
        EXPECT_TRUE(engine->writeSignal.IsArmed());
    }
    EXPECT_TRUE(WaitLocked([&] { return !engine->sending; }));
    EXPECT_EQ(0u, Closes());
}

TEST_F(FileEngineTest, FailedWriteLeavesTheQueuedFrameToBeSent)
{
    struct Case {
        const char* name;
        int failures;        // of the next writes
        bool whenCollected;  // the write was pending, then failed
    };
    const Case cases[] = {
        {"one write fails at its start", 1, false},
        {"one pending write fails", 1, true},
        {"the queued frame fails in its turn", 2, false},
        {"two pending writes fail", 2, true},
    };
    uint8_t seed = 60;
    for (const Case& c : cases) {
        const Bytes first = PatternBytes(20, seed++);
        const Bytes queued = PatternBytes(21, seed++);
        const Bytes later = PatternBytes(22, seed++);
        const size_t closesBefore = Closes();
        Request a, b, l;
        sim::FailFileWrites(c.failures, c.whenCollected);
        {
            LDispatcherLock lock(&dispatcher);
            a.Fill(first);
            b.Fill(queued);
            engine->SubmitOutput(&a);
            engine->SubmitOutput(&b);
        }
        ASSERT_TRUE(WaitLocked([&] { return !engine->sending && engine->outputQueue.IsEmpty(); })) << c.name;
        EXPECT_EQ(1, Locked([&] { return a.completions; })) << c.name;
        EXPECT_EQ(1, Locked([&] { return b.completions; })) << c.name;
        if (c.failures == 1) {
            EXPECT_EQ(queued, Receive()) << c.name;
        }
        ASSERT_TRUE(WaitUntil([&] { return Closes() > closesBefore; }, kWaitMs)) << c.name;
        EXPECT_LE(Closes() - closesBefore, static_cast<size_t>(c.failures)) << c.name;
        // Later writes are taken and written as ever; being the next message
        // also shows that no failed frame reached the device.
        Write(l, later);
        EXPECT_EQ(later, Receive()) << c.name;
        EXPECT_TRUE(WaitLocked([&] { return !engine->sending && l.completions == 1; })) << c.name;
    }
}

TEST_F(FileEngineTest, PeerHangingUpClosesOnceAndStopsReading)
{
    Request request;
    request.length = 7;
    AwaitInput(request);
    peer.Close();
    ASSERT_TRUE(WaitUntil([&] { return Closes() >= 1; }, kWaitMs));
    Settle();
    EXPECT_EQ(1u, Closes());
    // No read outstanding and none waited for: a dead device cannot keep the
    // worker busy.
    EXPECT_FALSE(Locked([&] { return engine->reading; }));
    EXPECT_FALSE(Locked([&] { return engine->readSignal.IsArmed(); }));
    EXPECT_EQ(0, Locked([&] { return request.completions; }));

    // A write to the gone device fails and ends.
    Request w;
    Write(w, PatternBytes(5, 1));
    EXPECT_TRUE(WaitLocked([&] { return !engine->sending && w.completions == 1; }));

    engine.reset();
    EXPECT_EQ(1, request.completions);
    EXPECT_EQ(7u, request.length);
}

TEST_F(FileEngineTest, DestructionWithOperationsInFlightFreesNothingInUse)
{
    struct Case {
        const char* name;
        bool frameQueued;    // a write is started just before
        bool frameArriving;  // the device sends a frame just before
    };
    const Case cases[] = {
        {"a read outstanding", false, false},
        {"a read and a write outstanding", true, false},
        {"a frame arriving during destruction", false, true},
    };
    for (const Case& c : cases) {
        if (engine == nullptr) {
            ASSERT_TRUE(peer.Create()) << c.name;
            engine.reset(new FileEngine(&parent, &dispatcher));
            ASSERT_EQ(OpenResult::Ok, engine->Open(FileArgs(peer.path))) << c.name;
        }
        Request input;
        input.length = 9;
        AwaitInput(input);
        EXPECT_TRUE(Locked([&] { return engine->reading; })) << c.name;
        Settle();
        // Still outstanding, not failed: the destruction has a read to end.
        EXPECT_TRUE(Locked([&] { return engine->reading; })) << c.name;
        EXPECT_EQ(0u, Closes()) << c.name;
        Request output;
        if (c.frameQueued) Write(output, PatternBytes(513, 5));
        if (c.frameArriving) {
            const Bytes frame = PatternBytes(513, 6);
            peer.Send(frame.data(), 513, 0);
        }
        engine.reset();
        EXPECT_EQ(1, input.completions) << c.name;
        if (c.frameQueued) {
            EXPECT_EQ(1, output.completions) << c.name;
        }
        // The device may still talk after the engine has gone.
        const Bytes late = PatternBytes(10, 7);
        peer.Send(late.data(), 10, 0);
        peer.Close();
        Settle();
    }
}

TEST_F(FileEngineTest, ControlRequestsCompleteAtOnceWithStatus2)
{
    struct Outcome {
        int calls = 0;
        int32_t status = -1;
        CDmxTimingRequest* request = nullptr;
    };
    auto complete = [](void* context, CDmxTimingRequest* request, int32_t status) {
        auto* o = static_cast<Outcome*>(context);
        ++o->calls;
        o->status = status;
        o->request = request;
    };
    struct Case {
        const char* name;
        bool timing;
    };
    const Case cases[] = {{"timing", true}, {"query", false}};
    for (const Case& c : cases) {
        Outcome outcome;
        CDmxTimingRequest request;
        request.complete = complete;
        LDispatcherLock lock(&dispatcher);
        if (c.timing) {
            engine->SubmitTiming(&request, &outcome, complete, 100, 100, 100);
        } else {
            engine->SubmitQuery(&request, &outcome, complete);
        }
        EXPECT_EQ(1, outcome.calls) << c.name;
        EXPECT_EQ(2, outcome.status) << c.name;
        EXPECT_EQ(&request, outcome.request) << c.name;
        EXPECT_FALSE(request.IsQueued()) << c.name;
    }
}

TEST_F(FileEngineTest, SignalOfAnotherSenderIsPassedToTheParent)
{
    LAsyncSignal other(engine.get(), &dispatcher);
    {
        LDispatcherLock lock(&dispatcher);
        LMessage{kLAsyncSignal_X, &other, engine.get()}.Deliver();
    }
    EXPECT_EQ(1u, parent.Count(kLAsyncSignal_X, &other));
}

}  // namespace
