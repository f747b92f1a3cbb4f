// The engine holder with a real worker and the simulated interface: which
// engine each kind gets, what a failed open leaves, input handed over before
// the engine exists, the relay of frame notices, the close notice, and what
// its destruction completes.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <memory>
#include <string>
#include <vector>

#include "api/dmxio_holder.h"
#include "common/recorder.h"
#include "engines/dmxio_file.h"
#include "engines/dmxio_usb.h"
#include "framework/lthreaddispatcher.h"
#include "os/os_file.h"
#include "sim/sim_usb.h"
#include "api_fixture.h"

namespace {

using apitest::Args;
using apitest::Bytes;
using apitest::FeedFullFrame;
using apitest::MakeFrame;

// The fixture's device is registered under this path. The engine table appends "#" and the case
// name to it, so that its own devices never share a path with that one.
const std::string kPath = "\\\\?\\sim#api#holder#0001";
// No simulated device is created with this path, so an open of it finds nothing.
const std::string kMissing = "\\\\?\\sim#api#holder#missing";

// A frame request that counts its completions.
struct Frame : CDmxFrameRequest {
    // The request stores its own address as the context, so that the static Done can get back to
    // this object's counter. A Frame must therefore stay where it is until it has completed or has
    // been unlinked.
    Frame() : CDmxFrameRequest(0, &Frame::Done) { context = reinterpret_cast<uint64_t>(this); }
    // Atomic because the worker may complete a request while the test thread polls the count in
    // WaitUntil.
    std::atomic<int> completions{0};
    static void Done(uint64_t context, LRequest*) { ++reinterpret_cast<Frame*>(context)->completions; }
    // Copies only the first length bytes of the request's buffer. The tests call it after they
    // have seen a completion, when the request is no longer being filled.
    Bytes Data() const { return Bytes(data, data + length); }
};

// Notices relayed by the holder, in arrival order; the worker writes, the test reads.
struct Notices {
    std::mutex mutex;
    std::vector<std::pair<uint8_t, uint32_t>> seen;
    // The holder hands back the context given to AddListener, which has to be the Notices object
    // itself for this cast to hold.
    static void Note(void* context, uint8_t startCode, uint32_t slotCount)
    {
        auto* self = static_cast<Notices*>(context);
        std::lock_guard<std::mutex> guard(self->mutex);
        self->seen.emplace_back(startCode, slotCount);
    }
    size_t Count()
    {
        std::lock_guard<std::mutex> guard(mutex);
        return seen.size();
    }
};

class HolderTest : public ::testing::Test {
protected:
    void TearDown() override { holder.reset(); }

    // Members are destroyed in reverse order, so the holder goes before the device and the
    // dispatcher its engine works with, and the installed simulation goes last. Keep the holder at
    // the end when adding members.
    sim::Installed installed;
    LThreadDispatcher dispatcher{nullptr};
    sim::SimDevice device{kPath};
    std::unique_ptr<CDmxIoH> holder = std::make_unique<CDmxIoH>(&dispatcher);
};

TEST_F(HolderTest, TheKindSelectsTheEngineAndAFailureLeavesNone)
{
    // The device's answer and the holder's result are separate columns because they differ:
    // NotPresent comes out as Failed, while AccessDenied comes out unchanged. Refused attempts do
    // not count as opens, hence deviceOpens is 0 in both rows.
    struct Case {
        const char* name;
        uint32_t kind;
        std::string path;
        OpenResult openResult;  // the simulated device's answer to an open
        OpenResult want;
        bool usbEngine;  // a USB engine is in place afterwards
        int deviceOpens;
    } cases[] = {
        {"kind 0 opens the USB engine", kDmxIoKindUsb, kPath, OpenResult::Ok, OpenResult::Ok, true, 1},
        {"kind 0, device not present", kDmxIoKindUsb, kPath, OpenResult::NotPresent, OpenResult::Failed, false, 0},
        {"kind 0, access denied keeps its code", kDmxIoKindUsb, kPath, OpenResult::AccessDenied,
         OpenResult::AccessDenied, false, 0},
        {"kind 0, nothing at the path", kDmxIoKindUsb, kMissing, OpenResult::Ok, OpenResult::Failed, false, 0},
        // The file engine never reaches the simulated USB device: it opens the
        // path as a file, which does not exist.
        {"kind 1 opens the file engine", kDmxIoKindFile, kPath, OpenResult::Ok, OpenResult::Failed, false, 0},
        {"any other kind is the file class", 7, kPath, OpenResult::Ok, OpenResult::Failed, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::SimDevice own{kPath + "#" + c.name};
        own.SetOpenResult(c.openResult);
        holder = std::make_unique<CDmxIoH>(&dispatcher);
        // kPath in a row stands for this case's own device and is replaced by its suffixed path;
        // kMissing is used as it is.
        const std::string path = c.path == kPath ? own.Path() : c.path;
        EXPECT_EQ(holder->Open(Args(c.kind, path)), c.want);
        EXPECT_EQ(own.Opens(), c.deviceOpens);
        if (c.usbEngine) {
            ASSERT_NE(holder->engine, nullptr);
            EXPECT_NE(dynamic_cast<CDmxIoUsb*>(holder->engine), nullptr);
            EXPECT_TRUE(holder->engine->IsOpen());
            EXPECT_EQ(holder->engine->Parent(), holder.get());
        } else {
            // An engine whose open failed must not stay in the holder, or later calls would reach
            // one that is not open.
            EXPECT_EQ(holder->engine, nullptr);
        }
        // The holder is destroyed while the case's device still exists, so the next line can check
        // that this closed it.
        holder.reset();
        EXPECT_FALSE(own.IsOpen());
    }
}

// Calls CreateEngine directly, without an open. The table above cannot show the type of a file
// engine, because its open fails there and the holder is left without one.
TEST_F(HolderTest, TheFileKindCreatesAFileEngine)
{
    struct Case {
        const char* name;
        uint32_t kind;
        bool file;
    } cases[] = {{"kind 0", kDmxIoKindUsb, false}, {"kind 1", kDmxIoKindFile, true}, {"kind 2", 2, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<CDmxIo> engine(CreateEngine(c.kind, holder.get(), &dispatcher));
        ASSERT_NE(engine, nullptr);
        EXPECT_EQ(dynamic_cast<CDmxIoFile*>(engine.get()) != nullptr, c.file);
        EXPECT_EQ(dynamic_cast<CDmxIoUsb*>(engine.get()) != nullptr, !c.file);
        EXPECT_EQ(engine->Parent(), holder.get());
    }
}

TEST_F(HolderTest, ASecondOpenKeepsTheOpenEngine)
{
    ASSERT_EQ(holder->Open(Args(kDmxIoKindUsb, kPath)), OpenResult::Ok);
    // Kept only for comparing addresses: the second open has to report Ok with the same engine and
    // without reaching the device again, so Opens stays at 1.
    CDmxIo* engine = holder->engine;
    EXPECT_EQ(holder->Open(Args(kDmxIoKindUsb, kPath)), OpenResult::Ok);
    EXPECT_EQ(holder->engine, engine);
    EXPECT_EQ(device.Opens(), 1);
}

TEST_F(HolderTest, InputHandedOverBeforeTheOpenReachesTheEngine)
{
    Frame first, second;
    {
        // The queue and the links of its requests are touched under the dispatcher lock, here and
        // in the check after the open.
        LDispatcherLock lock(&dispatcher);
        holder->pendingInput.Append(&first);
        holder->pendingInput.Append(&second);
    }
    ASSERT_EQ(holder->Open(Args(kDmxIoKindUsb, kPath)), OpenResult::Ok);
    EXPECT_TRUE(holder->pendingInput.IsEmpty());
    {
        LDispatcherLock lock(&dispatcher);
        // Handed over in their order, still waiting in the engine's queue.
        ASSERT_TRUE(first.IsQueued());
        EXPECT_EQ(LQueue::After(&first), &second);
    }
    const Bytes a = MakeFrame(513, 1), b = MakeFrame(513, 2);
    // One frame serves one request, the one at the head. After frame a the counts are 1 and 0, and
    // only frame b completes the second request.
    FeedFullFrame(device, a);
    ASSERT_TRUE(WaitUntil([&] { return first.completions.load() == 1; }));
    EXPECT_EQ(first.Data(), a);
    EXPECT_EQ(second.completions.load(), 0);
    FeedFullFrame(device, b);
    ASSERT_TRUE(WaitUntil([&] { return second.completions.load() == 1; }));
    EXPECT_EQ(second.Data(), b);
}

TEST_F(HolderTest, PendingInputIsUnlinkedButNotCompletedWhenNoEngineOpened)
{
    Frame request;
    {
        LDispatcherLock lock(&dispatcher);
        holder->pendingInput.Append(&request);
    }
    EXPECT_NE(holder->Open(Args(kDmxIoKindUsb, kMissing)), OpenResult::Ok);
    EXPECT_TRUE(request.IsQueued());  // still waiting for an engine
    // Destroying the holder has to take the request off its queue, since the request lives on this
    // stack. Its count stays 0, unlike that of requests an engine already held, which are
    // completed on destruction.
    holder.reset();
    EXPECT_FALSE(request.IsQueued());
    EXPECT_EQ(request.completions.load(), 0);
}

TEST_F(HolderTest, FrameNoticesAreRelayedToEveryListenerOnce)
{
    Notices one, two;
    holder->AddListener(&one, &Notices::Note);
    holder->AddListener(&two, &Notices::Note);
    // The same context and function form a pair that is already known. If it were added again, one
    // frame would give this listener two notices and the count below would be 2.
    holder->AddListener(&one, &Notices::Note);  // registered already
    ASSERT_EQ(holder->Open(Args(kDmxIoKindUsb, kPath)), OpenResult::Ok);
    Frame request;
    {
        LDispatcherLock lock(&dispatcher);
        holder->engine->SubmitInput(&request);
    }
    FeedFullFrame(device, MakeFrame(513, 4));
    ASSERT_TRUE(WaitUntil([&] { return request.completions.load() == 1; }));
    // The counts are read without another wait, so the notice has to be relayed before the request
    // completes.
    ASSERT_EQ(one.Count(), 1u);
    ASSERT_EQ(two.Count(), 1u);
    // A frame of 513 bytes is one start code, here 0, followed by 512 slots; the notice counts the
    // slots only.
    EXPECT_EQ(one.seen[0], (std::pair<uint8_t, uint32_t>{0x00, 512}));
    EXPECT_EQ(two.seen[0], (std::pair<uint8_t, uint32_t>{0x00, 512}));
}

TEST_F(HolderTest, TheEnginesCloseNoticeBecomesTheHolders)
{
    ASSERT_EQ(holder->Open(Args(kDmxIoKindUsb, kPath)), OpenResult::Ok);
    RecordingHandler stranger;
    // Route changes a message only if both its name and its sender match. The engine's close
    // notice then leaves as the holder's own, with no target; the other two keep name and sender
    // and come back with their sender as target.
    struct Case {
        const char* name;
        LMessage in;
        const char* outName;
        const LHandler* outSender;
        const LHandler* outTarget;
    } cases[] = {
        {"the engine's close notice",
         {kCDmxIo_Close, holder->engine, holder.get()},
         kCDmxIoH_Close,
         holder.get(),
         nullptr},
        {"a close notice of another sender",
         {kCDmxIo_Close, &stranger, holder.get()},
         kCDmxIo_Close,
         &stranger,
         &stranger},
        {"another message of the engine",
         {kLHandler_Destructing, holder->engine, holder.get()},
         kLHandler_Destructing,
         holder->engine,
         holder->engine},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LDispatcherLock lock(&dispatcher);
        const LMessage out = holder->Route(c.in);
        EXPECT_TRUE(out.Is(c.outName));
        EXPECT_EQ(out.sender, c.outSender);
        EXPECT_EQ(out.target, c.outTarget);
    }
}

TEST_F(HolderTest, AFailedTransferLeavesTheEngineInPlace)
{
    ASSERT_EQ(holder->Open(Args(kDmxIoKindUsb, kPath)), OpenResult::Ok);
    CDmxIo* engine = holder->engine;
    // The plan covers a single write, so the first round below fails and the second goes through
    // normally.
    device.PlanNext(sim::Kind::Write, {os::UsbResult::GeneralFailure});
    Frame out;
    out.length = 2;
    out.data[0] = 0;
    out.data[1] = 1;
    // The same request is sent twice. Waiting for completion i + 1 ends each round, so it is not
    // submitted again while still in use. The failed write is recorded and completes its request
    // too.
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        {
            LDispatcherLock lock(&dispatcher);
            holder->engine->SubmitOutput(&out);
        }
        ASSERT_TRUE(WaitUntil([&] { return device.Writes().size() == static_cast<size_t>(i + 1); }));
        ASSERT_TRUE(WaitUntil([&] { return out.completions.load() == i + 1; }));
        Settle();
        LDispatcherLock lock(&dispatcher);
        EXPECT_EQ(holder->engine, engine);
        EXPECT_TRUE(engine->IsOpen());
    }
}

TEST_F(HolderTest, DestructionCompletesWhatTheEngineHeld)
{
    device.SetCompletion(sim::Completion::Held);
    ASSERT_EQ(holder->Open(Args(kDmxIoKindUsb, kPath)), OpenResult::Ok);
    // These outlive the holder, which is reset inside the test, so their counts can still be read
    // afterwards.
    Frame sending, queued, input;
    sending.length = queued.length = 1;
    sending.data[0] = queued.data[0] = 0;
    {
        LDispatcherLock lock(&dispatcher);
        holder->engine->SubmitOutput(&sending);
        holder->engine->SubmitOutput(&queued);
        holder->engine->SubmitInput(&input);
    }
    // An output request completes once its frame is taken over for sending, even though the
    // transfer itself is held. The second one finds the sender busy and stays queued.
    EXPECT_EQ(sending.completions.load(), 1);
    EXPECT_EQ(queued.completions.load(), 0);
    holder.reset();
    // No wait is needed here: whatever the engine still held has to be completed and unlinked by
    // the time the reset returns.
    EXPECT_EQ(queued.completions.load(), 1);
    EXPECT_EQ(input.completions.load(), 1);
    EXPECT_FALSE(queued.IsQueued());
    EXPECT_FALSE(input.IsQueued());
    EXPECT_FALSE(device.IsOpen());
}

}  // namespace
