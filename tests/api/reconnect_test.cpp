// Interfaces that go and come back, as an application sees it through the
// exports: the status of a handle, what writes, reads and timing calls do
// while its interface is away, the handle opening the interface again by
// itself when one with its identifier returns (timing values, the latest frame
// and input resuming), another interface not being taken for it, a prompt
// close while it waits, and many unplug/replug cycles. Both interface classes:
// simulated USB devices and file-class devices of the test's own.
#define VEXA_STATIC  // linked with the library's objects, not through the DLL
#include "vexa.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "api/lib_context.h"
#include "common/fake_interfaces.h"
#include "common/wait.h"
#include "os/os_seams.h"
#include "sim/sim_file.h"
#include "sim/sim_usb.h"
#include "api_fixture.h"

namespace {

using apitest::Bytes;
using apitest::FeedFullFrame;
using apitest::MakeFrame;
using apitest::Stream;
using Clock = std::chrono::steady_clock;

// The promise: a returning interface is open again, with the latest frame
// sent, within this time.
constexpr int kReturnMs = 1000;
// Generous bounds for what has no promise of its own (noticing the loss).
constexpr int kNoticeMs = 3000;
constexpr int kPromptMs = 500;

std::u16string Utf16(const std::string& text) { return std::u16string(text.begin(), text.end()); }

long MsSince(Clock::time_point start)
{
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// --- Attached interfaces that come and go ---------------------------------------

// The interface lists as the enumerator and the reconnection thread see them.
// Entries are never removed while a test runs (only marked absent), so what an
// enumeration points at stays valid; the lock covers the marks, which the
// test changes while the library walks the lists on its own threads.
class Board {
public:
    // Adds an interface of class cls (0: USB, 1: file class); its index.
    size_t Add(int cls, const std::string& path, const std::string& instanceId, const std::string& serial)
    {
        std::lock_guard<std::mutex> guard(mutex_);
        slots_.push_back({cls, {Utf16(path), Utf16(instanceId), !serial.empty(), Utf16(serial)}, true});
        return slots_.size() - 1;
    }
    void SetPresent(size_t index, bool present)
    {
        std::lock_guard<std::mutex> guard(mutex_);
        slots_[index].present = present;
    }
    // While the gate is closed every walk of the lists stops at its first
    // step and waits for it to open.
    void CloseGate()
    {
        std::lock_guard<std::mutex> guard(mutex_);
        gateClosed_ = true;
    }
    void OpenGate()
    {
        {
            std::lock_guard<std::mutex> guard(mutex_);
            gateClosed_ = false;
        }
        gateOpened_.notify_all();
    }
    // Walks waiting at the closed gate.
    int FetchesWaiting()
    {
        std::lock_guard<std::mutex> guard(mutex_);
        return fetchesWaiting_;
    }
    static const os::InterfaceSource* Source()
    {
        static const os::InterfaceSource source = {Take, Fetch, Release};
        return &source;
    }
    static Board* current;

private:
    struct Slot {
        int cls;
        common::FakeInterface iface;
        bool present;
    };
    static os::InterfaceSnapshot Take(const os::InterfaceClassGuid* guid)
    {
        const int cls = common::InterfaceClassIndex(guid);
        return cls < 0 ? 0 : static_cast<os::InterfaceSnapshot>(cls + 1);
    }
    static bool Fetch(os::InterfaceSnapshot snapshot, uint32_t index, os::InterfaceEntry* entry)
    {
        std::unique_lock<std::mutex> guard(current->mutex_);
        ++current->fetchesWaiting_;
        current->gateOpened_.wait(guard, [] { return !current->gateClosed_; });
        --current->fetchesWaiting_;
        uint32_t at = 0;
        for (const Slot& slot : current->slots_) {
            if (slot.cls != static_cast<int>(snapshot) - 1 || !slot.present) continue;
            if (at++ == index) {
                common::DescribeInterface(slot.iface, entry);
                return true;
            }
        }
        return false;
    }
    static void Release(os::InterfaceSnapshot) {}

    std::mutex mutex_;
    std::condition_variable gateOpened_;
    bool gateClosed_ = false;
    int fetchesWaiting_ = 0;
    std::deque<Slot> slots_;
};
Board* Board::current = nullptr;

// One interface of either class, plugged into the board and unplugged again.
class Plugged {
public:
    virtual ~Plugged() = default;
    // Attaches the interface (again), listed with its identifier.
    virtual void Plug() = 0;
    // The device goes: its transfers fail and it leaves the list.
    virtual void Unplug() = 0;
    // True once the device has received frame as its last frame.
    virtual bool LastFrameIs(const Bytes& frame) = 0;
    // Frames the device has received since it was last plugged.
    virtual size_t FramesSeen() = 0;
    // Sends frame to the host.
    virtual void SendIn(const Bytes& frame) = 0;
    // The timing values of the last control transfer as 4 bytes; empty when
    // the class has no control requests or none came.
    virtual Bytes LastTiming() = 0;
    // The device was opened since it was last plugged.
    virtual bool WasOpened() = 0;
};

class PluggedUsb : public Plugged {
public:
    PluggedUsb(Board& board, std::string path, const std::string& id) : board_(board), path_(std::move(path))
    {
        slot_ = board_.Add(0, path_, "USB\\VID_0000&PID_0000\\" + id, "");
        board_.SetPresent(slot_, false);
    }
    void Plug() override
    {
        // The previous device is gone for good (the handle's engine let it go).
        device_.reset();
        device_ = std::make_unique<sim::SimDevice>(path_);
        board_.SetPresent(slot_, true);
    }
    void Unplug() override
    {
        board_.SetPresent(slot_, false);
        device_->Unplug();
    }
    bool LastFrameIs(const Bytes& frame) override
    {
        const auto writes = device_->Writes();
        return !writes.empty() && writes.back() == Stream(frame);
    }
    size_t FramesSeen() override { return device_->Writes().size(); }
    void SendIn(const Bytes& frame) override { FeedFullFrame(*device_, frame); }
    Bytes LastTiming() override
    {
        const auto controls = device_->Controls();
        return controls.empty() ? Bytes() : controls.back().data;
    }
    bool WasOpened() override { return device_ != nullptr && device_->Opens() > 0; }
    sim::SimDevice& Device() { return *device_; }

private:
    Board& board_;
    const std::string path_;
    size_t slot_ = 0;
    std::unique_ptr<sim::SimDevice> device_;
};

class PluggedFile : public Plugged {
public:
    PluggedFile(Board& board, std::string serial) : board_(board), serial_(std::move(serial)) {}
    void Plug() override
    {
        // A file-class device comes back at a path of its own each time.
        peer_.reset();
        peer_ = std::make_unique<sim::FilePeer>();
        ASSERT_TRUE(peer_->Create());
        seen_.clear();
        slot_ = board_.Add(1, peer_->path, "ROOT\\VEXAFILE\\" + serial_, serial_);
        hasSlot_ = true;
    }
    void Unplug() override
    {
        board_.SetPresent(slot_, false);
        peer_->Close();
    }
    // The device hangs up but stays listed at its path, where it can be
    // opened again.
    void HangUp()
    {
        ASSERT_TRUE(peer_->HangUp());
        seen_.clear();
    }
    bool LastFrameIs(const Bytes& frame) override
    {
        Drain();
        return !seen_.empty() && seen_.back() == frame;
    }
    size_t FramesSeen() override
    {
        Drain();
        return seen_.size();
    }
    void SendIn(const Bytes& frame) override
    {
        ASSERT_TRUE(peer_->Send(frame.data(), static_cast<uint32_t>(frame.size()), 2000));
    }
    Bytes LastTiming() override { return Bytes(); }
    bool WasOpened() override
    {
        // The peer sees no open; the first frame tells.
        return FramesSeen() != 0;
    }

private:
    void Drain()
    {
        uint8_t buffer[600];
        for (;;) {
            const int32_t n = peer_->Receive(buffer, sizeof buffer, 0);
            if (n < 0) return;
            seen_.emplace_back(buffer, buffer + n);
        }
    }

    Board& board_;
    const std::string serial_;
    size_t slot_ = 0;
    bool hasSlot_ = false;
    std::unique_ptr<sim::FilePeer> peer_;
    std::vector<Bytes> seen_;
};

VexaStatus StatusOf(VexaHandle handle)
{
    VexaStatus status;
    std::memset(&status, 0xA5, sizeof status);
    status.size = sizeof status;
    EXPECT_EQ(Vexa_GetStatus(handle, &status), 1);
    return status;
}

class ReconnectTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(CLibContext::OpenCount(), 0) << "a previous test left a handle open";
        Board::current = &board;
        os::InstallInterfaceSource(Board::Source());
    }
    void TearDown() override
    {
        Vexa_Close(handle);
        os::InstallInterfaceSource(nullptr);
        Board::current = nullptr;
        EXPECT_EQ(CLibContext::Current(), nullptr);
    }

    // Keeps the interface until after TearDown has closed the handle, which
    // still holds its device until then.
    template <typename T>
    T& Keep(std::unique_ptr<T> plugged)
    {
        T& kept = *plugged;
        devices.push_back(std::move(plugged));
        return kept;
    }

    bool WaitState(uint32_t state, int limitMs)
    {
        return WaitUntil([&] { return StatusOf(handle).state == state; }, limitMs);
    }

    sim::Installed installed;
    sim::FileInstalled files;
    Board board;
    std::vector<std::unique_ptr<Plugged>> devices;
    VexaHandle handle = nullptr;
};

// --- The status of a handle ----------------------------------------------------------

TEST(StatusLayout, FieldsSitWhereTheFirstVersionPutsThem)
{
    static_assert(sizeof(VexaStatus) == VEXA_STATUS_SIZE_V1, "size of the first version");
    static_assert(offsetof(VexaStatus, size) == 0, "size first");
    static_assert(offsetof(VexaStatus, state) == 4, "state");
    static_assert(offsetof(VexaStatus, identifier) == 8, "identifier");
    static_assert(sizeof(VexaStatus::identifier) == VEXA_ID_MAX_BYTES, "identifier bound");
    static_assert(offsetof(VexaStatus, frames_written) == 56, "counters 8-aligned");
    static_assert(offsetof(VexaStatus, frames_sent) == 64, "frames_sent");
    static_assert(offsetof(VexaStatus, frames_replaced) == 72, "frames_replaced");
    static_assert(offsetof(VexaStatus, frames_received) == 80, "frames_received");
    static_assert(offsetof(VexaStatus, frames_overwritten) == 88, "frames_overwritten");
    static_assert(offsetof(VexaStatus, writes_failed) == 96, "writes_failed");
    static_assert(offsetof(VexaStatus, reads_failed) == 104, "reads_failed");
    static_assert(offsetof(VexaStatus, reconnections) == 112, "reconnections");
    static_assert(offsetof(VexaStatus, last_sent_ms) == 120, "last_sent_ms");
    static_assert(offsetof(VexaStatus, last_received_ms) == 124, "last_received_ms");
    SUCCEED();
}

TEST_F(ReconnectTest, StatusRefusesWhatItCannotFillAndFillsOnlyWhatFits)
{
    PluggedUsb& usb = Keep(std::make_unique<PluggedUsb>(board, "\\\\?\\sim#status#usb#1", "3141"));
    usb.Plug();
    handle = Vexa_OpenIDA("3141");
    ASSERT_NE(handle, nullptr);

    struct Case {
        const char* name;
        bool nullHandle;
        bool nullStatus;
        uint32_t size;
        int want;
    } cases[] = {
        {"null handle", true, false, sizeof(VexaStatus), 0},
        {"null status", false, true, sizeof(VexaStatus), 0},
        {"size 0", false, false, 0, 0},
        {"one byte short of the first version", false, false, VEXA_STATUS_SIZE_V1 - 1, 0},
        {"the first version", false, false, VEXA_STATUS_SIZE_V1, 1},
        {"a later, longer version", false, false, VEXA_STATUS_SIZE_V1 + 16, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        unsigned char room[VEXA_STATUS_SIZE_V1 + 32];
        std::memset(room, 0xA5, sizeof room);
        auto* status = reinterpret_cast<VexaStatus*>(room);
        status->size = c.size;
        EXPECT_EQ(Vexa_GetStatus(c.nullHandle ? nullptr : handle, c.nullStatus ? nullptr : status), c.want);
        EXPECT_EQ(status->size, c.size) << "the size field stays the caller's";
        // Nothing past the first version (nor, when refused, past the size field) is written.
        const size_t untouchedFrom = c.want == 1 ? VEXA_STATUS_SIZE_V1 : sizeof(uint32_t);
        for (size_t i = untouchedFrom; i < sizeof room; ++i) {
            ASSERT_EQ(room[i], 0xA5) << "byte " << i;
        }
        if (c.want == 1) {
            EXPECT_EQ(status->state, VEXA_STATE_RUNNING);
            EXPECT_STREQ(status->identifier, "3141");
            for (size_t i = std::strlen("3141"); i < VEXA_ID_MAX_BYTES; ++i) EXPECT_EQ(status->identifier[i], 0);
            EXPECT_EQ(status->reconnections, 0u);
        }
    }
}

TEST_F(ReconnectTest, CountersFollowTheFramesBothWays)
{
    PluggedUsb& usb = Keep(std::make_unique<PluggedUsb>(board, "\\\\?\\sim#status#usb#2", "2718"));
    usb.Plug();
    handle = Vexa_OpenIDA("2718");
    ASSERT_NE(handle, nullptr);

    const Bytes frame = MakeFrame(513, 3);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(Vexa_Write(handle, frame.data(), 513, 1000), 1);
    ASSERT_TRUE(WaitUntil([&] { return usb.FramesSeen() == 3; }));
    ASSERT_TRUE(WaitUntil([&] { return StatusOf(handle).frames_sent == 3; }));

    // The first frame goes straight to the read the handle keeps waiting, the
    // second waits in the engine, and the third, with no read taking the
    // second, overwrites it.
    usb.SendIn(MakeFrame(513, 10));
    usb.SendIn(MakeFrame(513, 11));
    ASSERT_TRUE(WaitUntil([&] { return StatusOf(handle).frames_received == 2; }));
    EXPECT_EQ(StatusOf(handle).frames_overwritten, 0u);
    uint8_t buffer[513];
    usb.SendIn(MakeFrame(513, 12));
    // The counters are separate: the overwrite is counted just after the
    // third frame's arrival, so it is waited for, not sampled.
    ASSERT_TRUE(WaitUntil([&] { return StatusOf(handle).frames_received == 3; }));
    EXPECT_TRUE(WaitUntil([&] { return StatusOf(handle).frames_overwritten == 1; }));
    EXPECT_EQ(Vexa_Read(handle, buffer, sizeof buffer, 1000), 513);

    // A write the device fails.
    usb.Device().PlanNext(sim::Kind::Write, {os::UsbResult::GeneralFailure});
    ASSERT_EQ(Vexa_Write(handle, frame.data(), 513, 1000), 1);
    ASSERT_TRUE(WaitUntil([&] { return StatusOf(handle).writes_failed == 1; }));

    const VexaStatus s = StatusOf(handle);
    EXPECT_EQ(s.state, VEXA_STATE_RUNNING);
    EXPECT_EQ(s.frames_written, 4u);
    EXPECT_EQ(s.frames_sent, 3u);
    EXPECT_EQ(s.frames_replaced, 0u);
    EXPECT_EQ(s.frames_received, 3u);
    EXPECT_EQ(s.reads_failed, 0u);
    EXPECT_EQ(s.reconnections, 0u);
    EXPECT_NE(s.last_sent_ms, 0u);
    EXPECT_NE(s.last_received_ms, 0u);
    EXPECT_LE(static_cast<uint32_t>(s.last_received_ms - s.last_sent_ms), 5000u);
}

// --- Going and coming back -----------------------------------------------------------

struct ClassCase {
    const char* name;
    bool usb;
};

const ClassCase kClasses[] = {
    {"USB", true},
    {"file class", false},
};

std::unique_ptr<Plugged> MakePlugged(Board& board, bool usb, int n, const std::string& id)
{
    if (usb) return std::make_unique<PluggedUsb>(board, "\\\\?\\sim#reconnect#usb#" + std::to_string(n), id);
    return std::make_unique<PluggedFile>(board, id);
}

TEST_F(ReconnectTest, TheHandleWaitsForItsInterfaceAndTakesItBackAlone)
{
    int n = 0;
    for (const ClassCase& c : kClasses) {
        SCOPED_TRACE(c.name);
        const std::string id = c.usb ? "1701" : "F1701";
        const std::string otherId = c.usb ? "1702" : "F1702";
        Plugged& mine = Keep(MakePlugged(board, c.usb, ++n, id));
        Plugged& other = Keep(MakePlugged(board, c.usb, ++n, otherId));
        mine.Plug();
        handle = Vexa_OpenIDA(id.c_str());
        ASSERT_NE(handle, nullptr);
        ASSERT_EQ(Vexa_SetTiming(handle, 10, 20, 30), 1);
        const Bytes first = MakeFrame(513, 1);
        ASSERT_EQ(Vexa_Write(handle, first.data(), 513, 1000), 1);
        ASSERT_TRUE(WaitUntil([&] { return mine.LastFrameIs(first); }));
        // Its write's end is known before the unplug, which would otherwise
        // end that write as failed although the device has the bytes.
        ASSERT_TRUE(WaitUntil([&] { return StatusOf(handle).frames_sent == 1u; }));

        mine.Unplug();
        ASSERT_TRUE(WaitState(VEXA_STATE_DISCONNECTED, kNoticeMs)) << "the loss was not noticed";
        // Writes are taken (and kept, the newest for the return), reads time out.
        const Bytes away1 = MakeFrame(513, 2);
        const Bytes away2 = MakeFrame(200, 3);
        const auto writeStart = Clock::now();
        EXPECT_EQ(Vexa_Write(handle, away1.data(), 513, 1000), 1);
        EXPECT_EQ(Vexa_Write(handle, away2.data(), 200, 1000), 1);
        EXPECT_LT(MsSince(writeStart), kPromptMs);
        uint8_t buffer[513];
        EXPECT_EQ(Vexa_Read(handle, buffer, sizeof buffer, 50), 0);
        ASSERT_EQ(Vexa_SetTiming(handle, 40, 50, 60), 1);
        VexaStatus s = StatusOf(handle);
        EXPECT_EQ(s.state, VEXA_STATE_DISCONNECTED);
        EXPECT_STREQ(s.identifier, id.c_str());
        EXPECT_EQ(s.frames_written, 3u);
        EXPECT_EQ(s.frames_replaced, 1u);
        EXPECT_EQ(s.reconnections, 0u);

        // Another interface is not taken for it.
        other.Plug();
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
        EXPECT_EQ(StatusOf(handle).state, VEXA_STATE_DISCONNECTED);
        EXPECT_FALSE(other.WasOpened());

        // Its own comes back: timing values and the latest frame without a call.
        const auto replug = Clock::now();
        mine.Plug();
        ASSERT_TRUE(WaitUntil([&] { return mine.LastFrameIs(away2); }, kReturnMs)) << "the latest frame did not come";
        const long tookMs = MsSince(replug);
        std::printf("[ %s ] replug to first frame at the interface: %ld ms\n", c.name, tookMs);
        RecordProperty(std::string("replug_to_frame_ms_") + (c.usb ? "usb" : "file"), static_cast<int>(tookMs));
        EXPECT_EQ(mine.FramesSeen(), 1u) << "only the latest frame is sent again";
        if (c.usb) {
            EXPECT_EQ(mine.LastTiming(), (Bytes{40, 50, 60, 0}));
        }
        ASSERT_TRUE(WaitState(VEXA_STATE_RUNNING, kReturnMs));

        // Frames flow, and input resumes into the read that the handle kept.
        const Bytes after = MakeFrame(513, 4);
        ASSERT_EQ(Vexa_Write(handle, after.data(), 513, 1000), 1);
        EXPECT_TRUE(WaitUntil([&] { return mine.LastFrameIs(after); }, kReturnMs));
        const Bytes in = MakeFrame(513, 5);
        mine.SendIn(in);
        ASSERT_EQ(Vexa_Read(handle, buffer, sizeof buffer, 2000), 513);
        EXPECT_EQ(Bytes(buffer, buffer + 513), in);

        // A frame is counted as sent when the worker learns that its write
        // ended, which may come after the device has the bytes.
        EXPECT_TRUE(WaitUntil([&] { return StatusOf(handle).frames_sent >= 3u; }, kReturnMs));
        s = StatusOf(handle);
        EXPECT_EQ(s.state, VEXA_STATE_RUNNING);
        EXPECT_EQ(s.reconnections, 1u);
        EXPECT_EQ(s.frames_written, 4u);
        EXPECT_GE(s.reads_failed, 1u);
        EXPECT_FALSE(other.WasOpened());

        Vexa_Close(handle);
        handle = nullptr;
    }
}

TEST_F(ReconnectTest, ClosingAHandleThatWaitsIsPrompt)
{
    int n = 10;
    for (const ClassCase& c : kClasses) {
        SCOPED_TRACE(c.name);
        const std::string id = c.usb ? "1801" : "F1801";
        Plugged& mine = Keep(MakePlugged(board, c.usb, ++n, id));
        mine.Plug();
        handle = Vexa_OpenIDA(id.c_str());
        ASSERT_NE(handle, nullptr);
        mine.Unplug();
        ASSERT_TRUE(WaitState(VEXA_STATE_DISCONNECTED, kNoticeMs));
        const auto start = Clock::now();
        Vexa_Close(handle);
        handle = nullptr;
        EXPECT_LT(MsSince(start), kPromptMs);
        EXPECT_EQ(CLibContext::Current(), nullptr);
        // Coming back later opens nothing.
        mine.Plug();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_FALSE(mine.WasOpened());
    }
}

TEST_F(ReconnectTest, AHundredUnplugsAndReplugsKeepItWorking)
{
    constexpr int kCycles = 100;
    PluggedUsb& usb = Keep(std::make_unique<PluggedUsb>(board, "\\\\?\\sim#reconnect#usb#cycles", "1901"));
    usb.Plug();
    handle = Vexa_OpenIDA("1901");
    ASSERT_NE(handle, nullptr);
    long worstMs = 0;
    for (int i = 0; i < kCycles; ++i) {
        SCOPED_TRACE(i);
        usb.Unplug();
        ASSERT_TRUE(WaitState(VEXA_STATE_DISCONNECTED, kNoticeMs));
        const Bytes frame = MakeFrame(513, static_cast<uint8_t>(i));
        ASSERT_EQ(Vexa_Write(handle, frame.data(), 513, 1000), 1);
        const auto replug = Clock::now();
        usb.Plug();
        ASSERT_TRUE(WaitUntil([&] { return usb.LastFrameIs(frame); }, kReturnMs));
        const long tookMs = MsSince(replug);
        if (tookMs > worstMs) worstMs = tookMs;
        ASSERT_TRUE(WaitState(VEXA_STATE_RUNNING, kReturnMs));
        EXPECT_EQ(StatusOf(handle).reconnections, static_cast<uint64_t>(i + 1));
    }
    std::printf("%d cycles: replug to first frame at most %ld ms\n", kCycles, worstMs);
    const Bytes last = MakeFrame(513, 0xEE);
    ASSERT_EQ(Vexa_Write(handle, last.data(), 513, 1000), 1);
    EXPECT_TRUE(WaitUntil([&] { return usb.LastFrameIs(last); }));
}

// --- Whose interface it is ---------------------------------------------------------

// A file-class node whose device hangs up while the node stays listed at its
// path: input has ended for good on that connection, so the handle counts as
// lost and opens the path anew.
TEST_F(ReconnectTest, AHangUpOfANodeThatStaysListedOpensItAgainAtItsPath)
{
    PluggedFile& node = Keep(std::make_unique<PluggedFile>(board, "F2001"));
    node.Plug();
    handle = Vexa_OpenIDA("F2001");
    ASSERT_NE(handle, nullptr);
    const Bytes latest = MakeFrame(513, 1);
    ASSERT_EQ(Vexa_Write(handle, latest.data(), 513, 1000), 1);
    ASSERT_TRUE(WaitUntil([&] { return node.LastFrameIs(latest); }));

    node.HangUp();
    // Opened again at the same path: the latest frame comes again.
    ASSERT_TRUE(WaitUntil([&] { return node.LastFrameIs(latest); }, kNoticeMs)) << "the node was not opened again";
    const Bytes in = MakeFrame(513, 2);
    node.SendIn(in);
    uint8_t buffer[513];
    ASSERT_EQ(Vexa_Read(handle, buffer, sizeof buffer, kNoticeMs), 513) << "input ended for good";
    EXPECT_EQ(Bytes(buffer, buffer + 513), in);
    const VexaStatus s = StatusOf(handle);
    EXPECT_EQ(s.state, VEXA_STATE_RUNNING);
    EXPECT_EQ(s.reconnections, 1u);
}

// Two interfaces of one class share an identifier (two makers' serials alike);
// the other one is listed first. A failed write on the handle's own interface
// never moves the handle: its frames keep going to its own.
TEST_F(ReconnectTest, AHandleStaysOnItsOwnInterfaceAmongOthersWithItsIdentifier)
{
    struct Case {
        const char* name;
        bool otherHeld;  // by another handle
    } cases[] = {
        {"the other interface free", false},
        {"the other interface held by another handle", true},
    };
    int n = 30;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string base = "\\\\?\\sim#reconnect#same#";
        PluggedUsb& other = Keep(std::make_unique<PluggedUsb>(board, base + std::to_string(++n), "7777"));
        PluggedUsb& mine = Keep(std::make_unique<PluggedUsb>(board, base + std::to_string(++n), "7777"));
        mine.Plug();
        handle = Vexa_OpenIDA("7777");
        ASSERT_NE(handle, nullptr);
        ASSERT_TRUE(mine.WasOpened());
        other.Plug();  // listed ahead of mine from now on
        VexaHandle otherHandle = nullptr;
        if (c.otherHeld) {
            otherHandle = Vexa_OpenIDA("7777");
            ASSERT_NE(otherHandle, nullptr);
            ASSERT_TRUE(other.WasOpened());
        }

        mine.Device().PlanNext(sim::Kind::Write, {os::UsbResult::GeneralFailure});
        const Bytes failing = MakeFrame(513, 1);
        ASSERT_EQ(Vexa_Write(handle, failing.data(), 513, 1000), 1);
        CReconnector& reconnector = CLibContext::Current()->reconnector;
        // Watched from the failure on, until its looks find it in place and quiet.
        ASSERT_TRUE(
            WaitUntil([&] { return reconnector.IsRunning() || StatusOf(handle).reconnections != 0; }, kNoticeMs));
        EXPECT_TRUE(WaitUntil([&] { return !reconnector.IsRunning(); }, 4 * kNoticeMs)) << "still watched";

        const size_t mineBefore = mine.FramesSeen();
        const size_t otherBefore = other.FramesSeen();
        Bytes frame;
        for (int i = 0; i < 5; ++i) {
            frame = MakeFrame(513, static_cast<uint8_t>(10 + i));
            ASSERT_EQ(Vexa_Write(handle, frame.data(), 513, 1000), 1);
        }
        EXPECT_TRUE(WaitUntil([&] { return mine.LastFrameIs(frame); })) << "the frames did not reach its interface";
        EXPECT_GT(mine.FramesSeen(), mineBefore);
        EXPECT_EQ(other.FramesSeen(), otherBefore) << "frames went to the other interface";
        const VexaStatus s = StatusOf(handle);
        EXPECT_EQ(s.state, VEXA_STATE_RUNNING);
        EXPECT_EQ(s.reconnections, 0u);
        if (!c.otherHeld) {
            EXPECT_FALSE(other.WasOpened());
        }

        Vexa_Close(otherHandle);
        Vexa_Close(handle);
        handle = nullptr;
        // Off the lists for the next case.
        mine.Unplug();
        other.Unplug();
    }
}

// A USB interface and a file-class interface share an identifier. While the
// USB interface is away the handle waits for it, taking nothing of the other
// class, and it goes back to the USB interface when that returns.
TEST_F(ReconnectTest, AnInterfaceOfTheOtherClassWithTheSameIdentifierIsNeverTaken)
{
    PluggedUsb& usb = Keep(std::make_unique<PluggedUsb>(board, "\\\\?\\sim#reconnect#class#9999", "9999"));
    PluggedFile& file = Keep(std::make_unique<PluggedFile>(board, "9999"));
    usb.Plug();
    file.Plug();
    handle = Vexa_OpenIDA("9999");  // the USB class is walked first
    ASSERT_NE(handle, nullptr);
    ASSERT_TRUE(usb.WasOpened());
    ASSERT_EQ(Vexa_SetTiming(handle, 10, 20, 30), 1);
    const Bytes first = MakeFrame(513, 1);
    ASSERT_EQ(Vexa_Write(handle, first.data(), 513, 1000), 1);
    ASSERT_TRUE(WaitUntil([&] { return usb.LastFrameIs(first); }));
    ASSERT_TRUE(WaitUntil([&] { return StatusOf(handle).frames_sent == 1u; }));

    usb.Unplug();
    ASSERT_TRUE(WaitUntil(
        [&] {
            const VexaStatus s = StatusOf(handle);
            return s.state == VEXA_STATE_DISCONNECTED || s.reconnections != 0;
        },
        kNoticeMs));
    const Bytes away = MakeFrame(513, 2);
    ASSERT_EQ(Vexa_Write(handle, away.data(), 513, 1000), 1);
    ASSERT_EQ(Vexa_SetTiming(handle, 40, 50, 60), 1);
    // Three looks at least.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    EXPECT_EQ(StatusOf(handle).state, VEXA_STATE_DISCONNECTED);
    EXPECT_EQ(file.FramesSeen(), 0u) << "frames went to the interface of the other class";

    usb.Plug();
    ASSERT_TRUE(WaitUntil([&] { return usb.LastFrameIs(away); }, kReturnMs)) << "the latest frame did not come";
    EXPECT_EQ(usb.LastTiming(), (Bytes{40, 50, 60, 0}));
    ASSERT_TRUE(WaitState(VEXA_STATE_RUNNING, kReturnMs));
    const Bytes after = MakeFrame(513, 3);
    ASSERT_EQ(Vexa_Write(handle, after.data(), 513, 1000), 1);
    EXPECT_TRUE(WaitUntil([&] { return usb.LastFrameIs(after); }, kReturnMs));
    const Bytes in = MakeFrame(513, 4);
    usb.SendIn(in);
    uint8_t buffer[513];
    ASSERT_EQ(Vexa_Read(handle, buffer, sizeof buffer, 2000), 513);
    EXPECT_EQ(Bytes(buffer, buffer + 513), in);
    EXPECT_EQ(StatusOf(handle).reconnections, 1u);
    EXPECT_EQ(file.FramesSeen(), 0u);
}

// --- Opens and closes beside a look ------------------------------------------------

// A look whose walk of the lists stalls holds up no close (nor anything an
// open does besides its own walk).
TEST_F(ReconnectTest, AStalledLookHoldsUpNoClose)
{
    PluggedUsb& away = Keep(std::make_unique<PluggedUsb>(board, "\\\\?\\sim#reconnect#stall#1", "5001"));
    PluggedUsb& staying = Keep(std::make_unique<PluggedUsb>(board, "\\\\?\\sim#reconnect#stall#2", "5002"));
    away.Plug();
    staying.Plug();
    handle = Vexa_OpenIDA("5001");
    ASSERT_NE(handle, nullptr);
    VexaHandle other = Vexa_OpenIDA("5002");
    ASSERT_NE(other, nullptr);
    away.Unplug();
    ASSERT_TRUE(WaitState(VEXA_STATE_DISCONNECTED, kNoticeMs));

    // The next look stops in its walk.
    board.CloseGate();
    ASSERT_TRUE(WaitUntil([&] { return board.FetchesWaiting() > 0; }, kNoticeMs));
    std::atomic<bool> closed{false};
    std::thread closer([&] {
        Vexa_Close(other);
        closed.store(true);
    });
    EXPECT_TRUE(WaitUntil([&] { return closed.load(); }, kNoticeMs)) << "the close waited for the look";
    board.OpenGate();
    closer.join();
    EXPECT_FALSE(staying.Device().IsOpen());
    // The look goes on: the interface that went is taken back when it returns.
    away.Plug();
    EXPECT_TRUE(WaitState(VEXA_STATE_RUNNING, kNoticeMs));
}

}  // namespace
