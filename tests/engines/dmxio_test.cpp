// Engine base against a dispatcher without a worker: the output pump, the
// received-frame double buffer and its delivery, listeners, the close notice,
// closing and destruction. A small derived engine records what the base asks
// of it and can end a transmission inside SendFrame or later.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/fake_dispatcher.h"
#include "common/frames.h"
#include "common/recorder.h"
#include "engines/dmxio.h"
#include "engines/listener_list.h"

namespace {

using Bytes = std::vector<uint8_t>;
using common::PatternBytes;
using Log = std::vector<std::string>;


// A frame request that counts its completions and writes them to a log.
struct Request : CDmxFrameRequest {
    Request(Log* l, std::string n) : CDmxFrameRequest(0, &Request::Done), log(l), name(std::move(n)) {}

    static void Done(uint64_t, LRequest* r)
    {
        auto* self = static_cast<Request*>(r);
        ++self->completions;
        self->log->push_back("complete " + self->name);
        if (self->onComplete) self->onComplete();
    }
    void Fill(const Bytes& frame)
    {
        length = static_cast<uint32_t>(frame.size());
        const size_t n = frame.size() < kDmxFrameSize ? frame.size() : kDmxFrameSize;
        if (n != 0) std::memcpy(data, frame.data(), n);
    }
    Bytes Frame() const { return Bytes(data, data + (length < kDmxFrameSize ? length : kDmxFrameSize)); }

    Log* log;
    std::string name;
    int completions = 0;
    std::function<void()> onComplete;
};

class FakeEngine : public CDmxIo {
public:
    // The base's own state and steps, open to the tests of the base.
    using CDmxIo::DeliverInput;
    using CDmxIo::framesRead;
    using CDmxIo::framesWritten;
    using CDmxIo::inputQueue;
    using CDmxIo::open;
    using CDmxIo::outputQueue;
    using CDmxIo::PumpOutput;
    using CDmxIo::sending;

    FakeEngine(LHandler* parent, FakeDispatcher* d, Log* log) : CDmxIo(parent, d), fake_(d), log_(log) {}
    // The destruction protocol: close while CloseDevice still reaches this part.
    ~FakeEngine() override
    {
        if (closeInDestructor) Close();
    }

    OpenResult Open(const CDmxIoOpenArgs&) override
    {
        LDispatcherLock lock(dispatcher);
        open = true;
        DeliverInput();
        PumpOutput();
        return OpenResult::Ok;
    }
    void CloseDevice() override
    {
        log_->push_back("close device");
        depthInCloseDevice = fake_->depth;
        ++closeDeviceCalls;
    }
    void SendFrame(uint32_t length) override
    {
        sent.emplace_back(transmitBuffer, transmitBuffer + length);
        log_->push_back("send " + std::to_string(transmitBuffer[0]));
        if (endAtOnce) EndTransmission();
    }
    // A read that completes at once: the next frame of readsAtOnce is
    // received from inside StartInput, as an engine whose transfer ends
    // synchronously does.
    void StartInput() override
    {
        ++startInputCalls;
        if (readsAtOnce.empty()) return;
        const Bytes frame = readsAtOnce.front();
        readsAtOnce.erase(readsAtOnce.begin());
        Receive(frame);
    }

    // What a derived engine does when its transmission ends.
    void EndTransmission()
    {
        sending = false;
        PumpOutput();
    }
    // What a derived engine does with a received frame.
    void Receive(const Bytes& frame)
    {
        uint8_t* buffer = ReceiveBuffer();
        if (!frame.empty()) std::memcpy(buffer, frame.data(), frame.size());
        StoreReceivedFrame(static_cast<uint32_t>(frame.size()));
    }

    bool closeInDestructor = true;
    bool endAtOnce = false;
    std::vector<Bytes> readsAtOnce;
    std::vector<Bytes> sent;
    int startInputCalls = 0;
    int closeDeviceCalls = 0;
    int depthInCloseDevice = -1;

private:
    FakeDispatcher* fake_;
    Log* log_;
};

// A received-frame listener that logs its calls and can act inside them.
struct Listener {
    Listener(Log* l, std::string n) : log(l), name(std::move(n)) {}

    static void OnFrame(void* context, uint8_t startCode, uint32_t slotCount)
    {
        auto* self = static_cast<Listener*>(context);
        self->startCodes.push_back(startCode);
        self->slotCounts.push_back(slotCount);
        self->log->push_back("listener " + self->name);
        if (self->during) self->during();
    }

    Log* log;
    std::string name;
    std::vector<uint8_t> startCodes;
    std::vector<uint32_t> slotCounts;
    std::function<void()> during;
};

class DmxIoTest : public ::testing::Test {
protected:
    DmxIoTest() { NewEngine(); }
    ~DmxIoTest() override { engine.reset(); }

    void NewEngine()
    {
        engine.reset();
        engine = std::make_unique<FakeEngine>(&holder, &dispatcher, &log);
    }
    void OpenEngine() { ASSERT_EQ(engine->Open(CDmxIoOpenArgs{}), OpenResult::Ok); }
    // Requests live in the fixture, longer than any engine that queues them.
    Request& NewRequest(const std::string& name)
    {
        requests.push_back(std::make_unique<Request>(&log, name));
        return *requests.back();
    }
    // As the device handle does.
    void Write(Request& r)
    {
        LDispatcherLock lock(&dispatcher);
        engine->SubmitOutput(&r);
    }
    void Read(Request& r)
    {
        LDispatcherLock lock(&dispatcher);
        engine->SubmitInput(&r);
    }

    FakeDispatcher dispatcher;
    RecordingHandler holder;
    Log log;
    std::vector<std::unique_ptr<Request>> requests;
    std::unique_ptr<FakeEngine> engine;
};

// ---- Output pump ---------------------------------------------------------

TEST_F(DmxIoTest, PumpLeavesTheRequestQueuedUntilTheEngineCanTransmit)
{
    struct Case {
        const char* name;
        bool openFirst;
        bool busy;        // a transmission is running
        bool closeFirst;  // the engine is closed; nothing will take the request
    } cases[] = {
        {"transmission running, taken when it ends", true, true, false},
        {"engine not yet open, taken when it opens", false, false, false},
        {"engine closed, never taken", true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NewEngine();
        if (c.openFirst) OpenEngine();
        if (c.busy) {
            Request& first = NewRequest("first");
            first.Fill(PatternBytes(3, 0x10));
            Write(first);
            ASSERT_TRUE(engine->sending);
        }
        if (c.closeFirst) engine->Close();
        const size_t sentBefore = engine->sent.size();

        Request& r = NewRequest("r");
        r.Fill(PatternBytes(5, 0x40));
        Write(r);
        EXPECT_TRUE(r.IsQueued());
        EXPECT_EQ(r.completions, 0);
        EXPECT_EQ(engine->sent.size(), sentBefore);

        if (c.busy) engine->EndTransmission();
        if (!c.openFirst) OpenEngine();
        if (c.closeFirst) {
            engine->PumpOutput();
            EXPECT_TRUE(r.IsQueued());
            EXPECT_EQ(engine->sent.size(), sentBefore);
            engine->outputQueue.Remove(&r);
            continue;
        }
        EXPECT_FALSE(r.IsQueued());
        EXPECT_EQ(r.completions, 1);
        ASSERT_EQ(engine->sent.size(), sentBefore + 1);
        EXPECT_EQ(engine->sent.back(), PatternBytes(5, 0x40));
        EXPECT_TRUE(engine->sending);
    }
}

TEST_F(DmxIoTest, TransmitsTheRequestsBytesUpToAWholeFrame)
{
    struct Case {
        uint32_t length;
        uint32_t transmitted;
    } cases[] = {
        {1, 1}, {2, 2}, {512, 512}, {513, 513}, {600, 513},  // beyond the data: cut to the buffer, never read past it
    };
    OpenEngine();
    engine->endAtOnce = true;
    for (const Case& c : cases) {
        SCOPED_TRACE("length " + std::to_string(c.length));
        Request& r = NewRequest("r");
        const Bytes frame = PatternBytes(kDmxFrameSize, static_cast<uint8_t>(c.length));
        r.Fill(frame);
        r.length = c.length;
        Write(r);
        ASSERT_FALSE(engine->sent.empty());
        EXPECT_EQ(engine->sent.back(), Bytes(frame.begin(), frame.begin() + c.transmitted));
        EXPECT_EQ(r.completions, 1);
        EXPECT_EQ(r.length, c.length);  // the caller's request is not changed
    }
}

TEST_F(DmxIoTest, TransmissionEndingInsideSendFramePumpsTheNextBeforeTheRequestCompletes)
{
    OpenEngine();
    Request& a = NewRequest("a");
    Request& b = NewRequest("b");
    Request& c = NewRequest("c");
    a.Fill({1});
    b.Fill({2});
    c.Fill({3});
    {
        LDispatcherLock lock(&dispatcher);
        engine->outputQueue.Append(&a);
        engine->outputQueue.Append(&b);
        engine->outputQueue.Append(&c);
    }
    engine->endAtOnce = true;
    {
        LDispatcherLock lock(&dispatcher);
        engine->PumpOutput();
    }
    const Log want = {"send 1", "send 2", "send 3", "complete c", "complete b", "complete a"};
    EXPECT_EQ(log, want);
    EXPECT_FALSE(engine->sending);
    EXPECT_TRUE(engine->outputQueue.IsEmpty());
}

TEST_F(DmxIoTest, RequestRefilledByItsCompletionIsSentNextTime)
{
    // The request is free once it completes: its owner may queue it again at
    // once, and the frame it then holds is the one transmitted next.
    OpenEngine();
    Request& r = NewRequest("r");
    r.Fill({7});
    int refills = 0;
    r.onComplete = [&] {
        if (refills++ == 0) {
            r.Fill({8});
            engine->outputQueue.Append(&r);
        }
    };
    Write(r);
    ASSERT_EQ(engine->sent.size(), 1u);
    EXPECT_TRUE(r.IsQueued());
    engine->EndTransmission();
    ASSERT_EQ(engine->sent.size(), 2u);
    EXPECT_EQ(engine->sent[0], Bytes{7});
    EXPECT_EQ(engine->sent[1], Bytes{8});
    EXPECT_EQ(r.completions, 2);
}


TEST_F(DmxIoTest, SubmittingAQueuedRequestAgainKeepsItsPlace)
{
    // Both ways in append a request only when it is unqueued, so a request
    // submitted twice is still taken once, in the place of its first submit.
    struct Case {
        const char* name;
        bool output;
    } cases[] = {{"output", true}, {"input", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NewEngine();
        OpenEngine();
        Request& running = NewRequest("running");
        Request& a = NewRequest("a");
        Request& b = NewRequest("b");
        running.Fill({1});
        a.Fill({2});
        b.Fill({3});
        if (c.output) {
            Write(running);  // keeps the engine sending, so a and b wait
            Write(a);
            Write(b);
            Write(a);
            engine->EndTransmission();
            engine->EndTransmission();
            engine->EndTransmission();
            const std::vector<Bytes> want = {{1}, {2}, {3}};
            EXPECT_EQ(engine->sent, want);
        } else {
            Read(a);
            Read(b);
            Read(a);
            engine->Receive(PatternBytes(4, 0x40));
            engine->Receive(PatternBytes(5, 0x50));
            EXPECT_EQ(a.Frame(), PatternBytes(4, 0x40));
            EXPECT_EQ(b.Frame(), PatternBytes(5, 0x50));
        }
        EXPECT_EQ(a.completions, 1);
        EXPECT_EQ(b.completions, 1);
        EXPECT_FALSE(a.IsQueued());
        EXPECT_FALSE(b.IsQueued());
    }
}
// ---- Input delivery ------------------------------------------------------

TEST_F(DmxIoTest, StoredFrameWaitsForARequestAndGoesToItAtOnce)
{
    OpenEngine();
    Listener listener(&log, "l");
    engine->AddListener(&listener, &Listener::OnFrame);
    engine->Receive(PatternBytes(20, 0x33));
    EXPECT_EQ(engine->framesWritten, 1);
    EXPECT_EQ(engine->framesRead, 0);
    EXPECT_TRUE(listener.startCodes.empty());  // told only on delivery

    {
        LDispatcherLock lock(&dispatcher);
        engine->DeliverInput();
    }
    EXPECT_EQ(engine->framesWritten, 1);
    EXPECT_EQ(engine->framesRead, 0);
    EXPECT_TRUE(listener.startCodes.empty());

    Request& r = NewRequest("r");
    Read(r);
    EXPECT_EQ(r.completions, 1);
    EXPECT_EQ(r.Frame(), PatternBytes(20, 0x33));
    EXPECT_EQ(engine->framesRead, 1);
    EXPECT_EQ(listener.startCodes.size(), 1u);
}

TEST_F(DmxIoTest, OverrunDropsTheOlderFrameAndKeepsTheNewest)
{
    OpenEngine();
    engine->Receive(PatternBytes(10, 0x01));
    engine->Receive(PatternBytes(11, 0x02));
    EXPECT_EQ(engine->framesWritten, 2);
    EXPECT_EQ(engine->framesRead, 1);  // dropped as soon as the second was stored

    Request& r = NewRequest("r");
    Read(r);
    EXPECT_EQ(r.Frame(), PatternBytes(11, 0x02));

    // A third frame with nobody waiting, then a request: it gets that one, and
    // a second request waits for the next frame.
    engine->Receive(PatternBytes(12, 0x03));
    Request& s = NewRequest("s");
    Request& t = NewRequest("t");
    Read(s);
    Read(t);
    EXPECT_EQ(s.Frame(), PatternBytes(12, 0x03));
    EXPECT_TRUE(t.IsQueued());
    EXPECT_EQ(t.completions, 0);
}

TEST_F(DmxIoTest, FrameReceivedInsideTheRestartOfInputDropsTheOldestFirst)
{
    // One frame waits; storing a second restarts input, whose read completes at
    // once with a third before the second's overrun step has run. The third
    // must not be assembled over the waiting frames, and only the newest stays.
    OpenEngine();
    engine->Receive(PatternBytes(6, 0x01));
    engine->readsAtOnce = {PatternBytes(8, 0x03)};
    engine->Receive(PatternBytes(7, 0x02));
    EXPECT_EQ(static_cast<uint8_t>(engine->framesWritten - engine->framesRead), 1);

    Request& r = NewRequest("r");
    Request& s = NewRequest("s");
    Read(r);
    Read(s);
    EXPECT_EQ(r.Frame(), PatternBytes(8, 0x03));
    EXPECT_TRUE(s.IsQueued());
}

TEST_F(DmxIoTest, WaitingRequestsReceiveEveryFrameInOrderAcrossCounterWrap)
{
    // 300 frames: the 8-bit counters wrap, and the buffer index must follow them.
    OpenEngine();
    for (uint32_t i = 0; i < 300; ++i) {
        SCOPED_TRACE("frame " + std::to_string(i));
        Request& r = NewRequest("r");
        Read(r);
        const Bytes frame = PatternBytes(1 + i % kDmxFrameSize, static_cast<uint8_t>(i));
        engine->Receive(frame);
        ASSERT_EQ(r.completions, 1);
        ASSERT_EQ(r.Frame(), frame);
        ASSERT_EQ(engine->framesRead, engine->framesWritten);
    }
}

TEST_F(DmxIoTest, DeliveredLengthGivesTheSlotCountAndTheRequestLength)
{
    struct Case {
        uint32_t stored;
        uint32_t slotCount;
        uint32_t requestLength;
    } cases[] = {
        {1, 0, 1},
        {2, 1, 2},
        {513, 512, 513},
    };
    OpenEngine();
    Listener listener(&log, "l");
    engine->AddListener(&listener, &Listener::OnFrame);
    for (const Case& c : cases) {
        SCOPED_TRACE("stored length " + std::to_string(c.stored));
        Request& r = NewRequest("r");
        r.Fill(PatternBytes(kDmxFrameSize, 0xEE));  // stale bytes that must not leak
        Read(r);
        const Bytes frame = PatternBytes(c.stored, static_cast<uint8_t>(c.stored));
        engine->Receive(frame);
        ASSERT_EQ(r.completions, 1);
        EXPECT_EQ(r.length, c.requestLength);
        EXPECT_EQ(r.Frame(), frame);
        ASSERT_FALSE(listener.slotCounts.empty());
        EXPECT_EQ(listener.slotCounts.back(), c.slotCount);
        EXPECT_EQ(listener.startCodes.back(), frame[0]);
    }
}

TEST_F(DmxIoTest, EmptyStoredFrameIsNotDeliveredButInputRestarts)
{
    OpenEngine();
    Listener listener(&log, "l");
    engine->AddListener(&listener, &Listener::OnFrame);
    Request& r = NewRequest("r");
    Read(r);
    const int startsBefore = engine->startInputCalls;

    engine->Receive({});
    EXPECT_TRUE(r.IsQueued());
    EXPECT_EQ(r.completions, 0);
    EXPECT_EQ(engine->framesWritten, 0);
    EXPECT_EQ(engine->framesRead, 0);
    EXPECT_TRUE(listener.slotCounts.empty());
    EXPECT_EQ(engine->startInputCalls, startsBefore + 1);

    engine->Receive(PatternBytes(4, 0x50));
    EXPECT_EQ(r.Frame(), PatternBytes(4, 0x50));
    EXPECT_EQ(listener.slotCounts, std::vector<uint32_t>{3});
}

TEST_F(DmxIoTest, DeliveryRestartsInputOnlyWhileOpen)
{
    Request& r = NewRequest("r");
    Read(r);  // created: nothing stored, nothing started
    EXPECT_EQ(engine->startInputCalls, 0);
    OpenEngine();
    EXPECT_EQ(engine->startInputCalls, 1);
    engine->Receive(PatternBytes(3, 0x20));
    EXPECT_EQ(engine->startInputCalls, 2);
    EXPECT_EQ(r.completions, 1);

    // Closed: a stored frame still reaches a queued request, but input stays stopped.
    engine->Receive(PatternBytes(3, 0x21));
    engine->Close();
    Request& s = NewRequest("s");
    Read(s);
    EXPECT_EQ(s.Frame(), PatternBytes(3, 0x21));
    EXPECT_EQ(engine->startInputCalls, 3);
}

// ---- Listeners -----------------------------------------------------------

TEST_F(DmxIoTest, ListenerRegisteredOnceIsCalledOncePerFrameBeforeTheRequestCompletes)
{
    OpenEngine();
    Listener a(&log, "a");
    Listener b(&log, "b");
    engine->AddListener(&a, &Listener::OnFrame);
    engine->AddListener(&b, &Listener::OnFrame);  // same function, other context: a second pair
    engine->AddListener(&a, &Listener::OnFrame);
    EXPECT_EQ(engine->listeners.count, 2u);
    EXPECT_EQ(dispatcher.depth, 0);  // the lock was taken and left

    Request& r = NewRequest("r");
    Request& s = NewRequest("s");
    Read(r);
    Read(s);
    log.clear();
    engine->Receive({0x11, 1, 2});
    engine->Receive({0x22});
    const Log want = {"listener a", "listener b", "complete r", "listener a", "listener b", "complete s"};
    EXPECT_EQ(log, want);
    EXPECT_EQ(a.startCodes, (std::vector<uint8_t>{0x11, 0x22}));
    EXPECT_EQ(a.slotCounts, (std::vector<uint32_t>{2, 0}));
}

TEST_F(DmxIoTest, ListenerAddedDuringANotificationIsCalledInTheSameNotification)
{
    OpenEngine();
    Listener first(&log, "first");
    Listener added(&log, "added");
    first.during = [&] { engine->AddListener(&added, &Listener::OnFrame); };
    engine->AddListener(&first, &Listener::OnFrame);

    for (int frame = 1; frame <= 2; ++frame) {
        SCOPED_TRACE("frame " + std::to_string(frame));
        Request& r = NewRequest("r");
        Read(r);
        log.clear();
        engine->Receive({static_cast<uint8_t>(frame)});
        const Log want = {"listener first", "listener added", "complete r"};
        EXPECT_EQ(log, want);
    }
    EXPECT_EQ(engine->listeners.count, 2u);
    EXPECT_TRUE(engine->listeners.cursors.IsEmpty());
}

TEST_F(DmxIoTest, EngineDestroyedByItsListenerStillCompletesTheRequestInHand)
{
    // The request being delivered is out of the queue, so the destructor cannot
    // complete it; the delivery does, unchanged, and touches nothing else (the
    // address sanitizer build checks that).
    OpenEngine();
    Listener killer(&log, "killer");
    killer.during = [&] { engine.reset(); };
    engine->AddListener(&killer, &Listener::OnFrame);
    engine->Receive(PatternBytes(9, 0x90));
    Request& r = NewRequest("r");
    Request& s = NewRequest("s");
    r.Fill(PatternBytes(3, 0x30));
    s.Fill(PatternBytes(4, 0x40));
    {
        LDispatcherLock lock(&dispatcher);
        engine->inputQueue.Append(&r);
        engine->inputQueue.Append(&s);
        engine->DeliverInput();
    }
    EXPECT_EQ(engine, nullptr);
    EXPECT_EQ(r.completions, 1);
    EXPECT_EQ(s.completions, 1);
    EXPECT_EQ(r.Frame(), PatternBytes(3, 0x30));
    EXPECT_EQ(s.Frame(), PatternBytes(4, 0x40));
}

TEST(ListenerListTest, AddOnceTellsPairsApartByContextAndFunction)
{
    static int calls = 0;
    struct Fn {
        static void One(void*, uint8_t, uint32_t) { ++calls; }
        static void Two(void*, uint8_t, uint32_t) { ++calls; }
    };
    int x = 0;
    int y = 0;
    LListenerList list;
    EXPECT_EQ(list.capacity, 0u);  // no block until the first registration
    struct Case {
        const char* name;
        void* context;
        LFrameListener function;
        uint32_t countAfter;
    } cases[] = {
        {"first pair", &x, &Fn::One, 1},
        {"same pair again", &x, &Fn::One, 1},
        {"same context, other function", &x, &Fn::Two, 2},
        {"other context, same function", &y, &Fn::One, 3},
        {"the first pair once more", &x, &Fn::One, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(list.AddOnce(c.context, c.function));
        EXPECT_EQ(list.count, c.countAfter);
    }
    EXPECT_TRUE(list.Notify(0, 0));
    EXPECT_EQ(calls, 3);
}

TEST(ListenerListTest, ListDestroyedByAListenerEndsTheWalk)
{
    // The walk must stop without reading the freed list or calling the pairs
    // after the one that destroyed it (the address sanitizer build checks the
    // first).
    Log log;
    auto* list = new LListenerList;
    Listener killer(&log, "killer");
    Listener later(&log, "later");
    killer.during = [&] { delete list; };
    list->AddOnce(&killer, &Listener::OnFrame);
    list->AddOnce(&later, &Listener::OnFrame);
    EXPECT_FALSE(list->Notify(0x00, 512));
    EXPECT_EQ(log, Log{"listener killer"});
}

// ---- Close notice and routing --------------------------------------------

TEST_F(DmxIoTest, RouteTurnsOnlyCloseEventsNoteIntoCDmxIoCloseWhileOpen)
{
    FakeDispatcher otherDispatcher;
    LAsyncEvent otherEvent(engine.get(), &otherDispatcher);
    struct Case {
        const char* name;
        bool open;
        const char* message;
        LHandler* sender;
        const char* wantName;  // null: consumed
        LHandler* wantSender;
    } cases[] = {
        {"close note while open", true, kLAsyncEvent_Note, &engine->closeEvent, kCDmxIo_Close, engine.get()},
        {"close note, name in another copy", true, "LAsyncEvent_Note", &engine->closeEvent, kCDmxIo_Close,
         engine.get()},
        {"close note after close", false, kLAsyncEvent_Note, &engine->closeEvent, nullptr, nullptr},
        {"destructing close event", true, kLHandler_Destructing, &engine->closeEvent, kLHandler_Destructing,
         &engine->closeEvent},
        {"destructing close event after close", false, kLHandler_Destructing, &engine->closeEvent,
         kLHandler_Destructing, &engine->closeEvent},
        {"another event's note", true, kLAsyncEvent_Note, &otherEvent, kLAsyncEvent_Note, &otherEvent},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        engine->open = c.open;
        const LMessage out = engine->Route({c.message, c.sender, engine.get()});
        EXPECT_EQ(out.sender, c.wantSender);
        if (c.wantName == nullptr) continue;
        EXPECT_TRUE(SameName(out.name, c.wantName));
        EXPECT_EQ(out.target, &holder);
    }
    engine->open = false;
}

TEST_F(DmxIoTest, FailureNoticeReachesTheHolderOnlyWhileOpen)
{
    engine->NoteClose();  // created: nothing to report
    EXPECT_FALSE(engine->closeEvent.IsPending());

    OpenEngine();
    engine->NoteClose();
    engine->NoteClose();  // a pending notice is not queued twice
    EXPECT_EQ(dispatcher.eventRequests, 1);
    dispatcher.DeliverPendingEvents();
    EXPECT_EQ(holder.Count(kCDmxIo_Close, engine.get()), 1u);
    EXPECT_TRUE(engine->open);  // the engine does not close itself

    // Noted before the close, withdrawn by it.
    engine->NoteClose();
    engine->Close();
    EXPECT_FALSE(engine->closeEvent.IsPending());
    dispatcher.DeliverPendingEvents();
    engine->NoteClose();
    EXPECT_FALSE(engine->closeEvent.IsPending());
    EXPECT_EQ(holder.Count(kCDmxIo_Close), 1u);
}

// ---- Close and destruction -----------------------------------------------

TEST_F(DmxIoTest, CloseCompletesOutputUntransmittedAndKeepsInputQueued)
{
    OpenEngine();
    Request& running = NewRequest("running");
    Request& waiting = NewRequest("waiting");
    Request& input = NewRequest("input");
    running.Fill({1});
    waiting.Fill({2});
    Write(running);
    Write(waiting);
    Read(input);
    ASSERT_TRUE(waiting.IsQueued());

    engine->Close();
    EXPECT_FALSE(engine->open);
    EXPECT_EQ(waiting.completions, 1);
    EXPECT_FALSE(waiting.IsQueued());
    EXPECT_EQ(engine->sent.size(), 1u);  // only the frame that was already running
    EXPECT_TRUE(input.IsQueued());
    EXPECT_EQ(input.completions, 0);
    EXPECT_TRUE(engine->sending);  // kept: the running transmission still ends later
    EXPECT_EQ(engine->closeDeviceCalls, 1);
    EXPECT_EQ(engine->depthInCloseDevice, 0);  // released without the lock
    EXPECT_EQ(dispatcher.depth, 0);

    engine->Close();
    EXPECT_EQ(engine->closeDeviceCalls, 1);
    engine->EndTransmission();  // the pump does nothing on a closed engine
    EXPECT_EQ(engine->sent.size(), 1u);
}

TEST_F(DmxIoTest, DestructionCompletesInputUnchangedAndTellsTheHolderLast)
{
    OpenEngine();
    Request& r = NewRequest("r");
    Request& s = NewRequest("s");
    Read(r);
    Read(s);
    r.Fill(PatternBytes(7, 0x70));
    s.Fill(PatternBytes(513, 0x71));
    engine->NoteClose();  // pending at destruction: must not outlive the engine
    const LHandler* engineAddress = engine.get();
    const LHandler* eventAddress = &engine->closeEvent;
    log.clear();

    engine.reset();
    const Log want = {"close device", "complete r", "complete s"};
    EXPECT_EQ(log, want);
    EXPECT_EQ(r.Frame(), PatternBytes(7, 0x70));
    EXPECT_EQ(s.Frame(), PatternBytes(513, 0x71));
    EXPECT_TRUE(dispatcher.PendingEventQueue().IsEmpty());
    EXPECT_EQ(dispatcher.depth, 0);

    const std::vector<Received> got = holder.Snapshot();
    EXPECT_EQ(holder.Count(kCDmxIo_Close), 0u);
    EXPECT_EQ(holder.Count(kLHandler_Destructing, eventAddress), 1u);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back().name, kLHandler_Destructing);
    EXPECT_EQ(got.back().sender, engineAddress);
}

TEST_F(DmxIoTest, NeverOpenedEngineIsDestroyedWithoutReleasingADevice)
{
    Request& r = NewRequest("r");
    Read(r);
    engine.reset();
    EXPECT_EQ(log, Log{"complete r"});
}

TEST_F(DmxIoTest, EngineLeftOpenByItsDerivedDestructorStillEndsItsState)
{
    // A derived engine that breaks the protocol cannot have its device
    // released from the base destructor, but nobody waits for ever on a
    // request it held and no close notice outlives it.
    OpenEngine();
    Request& running = NewRequest("running");
    Request& waiting = NewRequest("waiting");
    Request& input = NewRequest("input");
    Write(running);
    Write(waiting);
    Read(input);
    engine->NoteClose();
    engine->closeInDestructor = false;
    log.clear();

    engine.reset();
    const Log want = {"complete waiting", "complete input"};
    EXPECT_EQ(log, want);
    EXPECT_TRUE(dispatcher.PendingEventQueue().IsEmpty());
    EXPECT_EQ(holder.Count(kCDmxIo_Close), 0u);
}

// ---- Control operations of an engine without them ------------------------

TEST_F(DmxIoTest, BaseControlOperationsCompleteAtOnceWithStatus2)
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
        std::function<void(CDmxTimingRequest*, Outcome*)> submit;
        std::function<void(CDmxTimingRequest*)> withdraw;
    } cases[] = {
        {"query", [&](CDmxTimingRequest* q, Outcome* o) { engine->SubmitQuery(q, o, complete); },
         [&](CDmxTimingRequest* q) { engine->WithdrawQuery(q); }},
        {"timing", [&](CDmxTimingRequest* q, Outcome* o) { engine->SubmitTiming(q, o, complete, 100, 101, 102); },
         [&](CDmxTimingRequest* q) { engine->WithdrawTiming(q); }},
    };
    OpenEngine();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CDmxTimingRequest request;
        request.value1 = 7;
        request.value2 = 8;
        request.value3 = 9;
        Outcome outcome;
        c.submit(&request, &outcome);
        EXPECT_EQ(outcome.calls, 1);
        EXPECT_EQ(outcome.status, 2);
        EXPECT_EQ(outcome.request, &request);
        EXPECT_FALSE(request.IsQueued());
        EXPECT_EQ(request.value1, 7);
        EXPECT_EQ(request.value2, 8);
        EXPECT_EQ(request.value3, 9);
        c.withdraw(&request);
        EXPECT_EQ(outcome.calls, 1);
    }
}

}  // namespace
