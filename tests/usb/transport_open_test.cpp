// Opening, pipe lookup, the device release, control setup pass-through and
// the binding of the system's USB library.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "usb_harness.h"

namespace usbtest {
namespace {

// Each row arranges one fault on the fixture's device, opens a new transport and compares the
// result with what both the transport and the device say about being open. OpenResult keeps apart
// a missing device, a refused one and one that failed to start; a failing initialisation is
// reported as Failed, just like a failing open.
TEST_F(TransportTest, OpenReportsWhyADeviceCannotBeOpened)
{
    struct Case {
        const char* name;
        std::function<void(sim::SimDevice&)> arrange;
        const char* path;
        OpenResult want;
        bool wantOpen;
    } cases[] = {
        {"present", [](sim::SimDevice&) {}, kPath, OpenResult::Ok, true},
        {"no such path", [](sim::SimDevice&) {}, "\\\\?\\sim#interface#9999", OpenResult::NotPresent, false},
        {"empty path", [](sim::SimDevice&) {}, "", OpenResult::NotPresent, false},
        {"access denied", [](sim::SimDevice& d) { d.SetOpenResult(OpenResult::AccessDenied); }, kPath,
         OpenResult::AccessDenied, false},
        {"device refuses to open", [](sim::SimDevice& d) { d.SetOpenResult(OpenResult::Failed); }, kPath,
         OpenResult::Failed, false},
        {"interface cannot be initialised", [](sim::SimDevice& d) { d.SetInitializeFails(true); }, kPath,
         OpenResult::Failed, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            // The transport lives in an inner block so that its destructor has run before the
            // check after the block. The test never calls Close, so that check shows that
            // destruction alone closes the device.
            CWinUsbIo io(&engine, &dispatcher);
            sim::SimDevice& target = device;
            c.arrange(target);
            EXPECT_EQ(io.Open(c.path), c.want);
            EXPECT_EQ(io.IsOpen(), c.wantOpen);
            // A failed open leaves nothing open on the device's side either.
            EXPECT_EQ(device.IsOpen(), c.wantOpen);
            // ...and may be tried again.
            target.SetOpenResult(OpenResult::Ok);
            // The device belongs to the fixture and is shared by the rows, so clearing both faults
            // here also keeps one row's arrangement out of the next.
            target.SetInitializeFails(false);
            // Only rows that failed on the real path can succeed on a retry; the other paths still
            // name no device. Going through std::string compares the characters, where two plain
            // pointers would compare addresses.
            if (!c.wantOpen && std::string(c.path) == kPath) {
                EXPECT_EQ(io.Open(c.path), OpenResult::Ok);
            }
        }
        EXPECT_FALSE(device.IsOpen());
    }
}

// Once open, the transport answers Ok without looking at the path: even a path that names no
// device succeeds. The device's own count staying at 1 shows that neither later call reached it.
TEST_F(TransportTest, OpenOnAnOpenTransportOpensNothing)
{
    ASSERT_EQ(transport.Open(kPath), OpenResult::Ok);
    EXPECT_EQ(transport.Open(kPath), OpenResult::Ok);
    EXPECT_EQ(transport.Open("\\\\?\\sim#interface#9999"), OpenResult::Ok);
    EXPECT_EQ(device.Opens(), 1);
}

// Two transports share the engine and the dispatcher but not the device: the second is refused
// while the first holds it. The refusal leaves no trace, since the same object opens normally once
// the first has closed.
TEST_F(TransportTest, ADeviceOpenElsewhereIsAccessDenied)
{
    ASSERT_EQ(transport.Open(kPath), OpenResult::Ok);
    CWinUsbIo second(&engine, &dispatcher);
    EXPECT_EQ(second.Open(kPath), OpenResult::AccessDenied);
    transport.Close();
    EXPECT_EQ(second.Open(kPath), OpenResult::Ok);
}

TEST_F(TransportTest, UnpluggedDeviceIsNotPresent)
{
    device.Unplug();
    EXPECT_EQ(transport.Open(kPath), OpenResult::NotPresent);
}

TEST_F(TransportTest, WithoutUsbAccessEveryDeviceIsNotPresent)
{
    // As after a failed binding: no table at all.
    const os::UsbBinding bound = transport.api.binding;
    // With no table the transport must still answer every call made below, by an error value or a
    // Failed completion. The saved binding goes back at the end, so the fixture's teardown finds
    // the table it started with.
    transport.api.binding.ops = nullptr;
    EXPECT_EQ(transport.Open(kPath), OpenResult::NotPresent);
    EXPECT_FALSE(transport.IsOpen());
    EXPECT_EQ(device.Opens(), 0);
    uint8_t pipeId = 0xEE, endpoint = 0xDD;
    EXPECT_FALSE(transport.FindPipe(os::kUsbPipeInterrupt, true, 0, &pipeId, &endpoint));
    uint32_t release = 7;
    // This call returns 0 for success and 1 for failure, the reverse of the bool that FindPipe
    // returns.
    EXPECT_EQ(transport.GetDeviceRelease(&release), 1);
    auto r = MakeRequests(1);
    uint8_t buffer[sim::kPacketSize];
    Read(r[0], buffer);
    // The size is asserted without waiting because a transfer that cannot be started completes
    // inside the submitting call.
    ASSERT_EQ(log.Size(), 1u);
    EXPECT_EQ(log.Entries()[0].status, TransferStatus::Failed);
    // Close runs while the table is still absent, so it is also tested on a transport that never
    // opened.
    transport.Close();
    transport.api.binding = bound;
}

// Without the fixture no simulation is installed here. The result is the same whether the system's
// library is there and finds no such path or cannot be loaded at all.
TEST(TransportWithoutSimulation, OpenOfAMissingDeviceIsNotPresent)
{
    // The system's own USB access (or its absence) answers here.
    RecordingHandler engine;
    LThreadDispatcher dispatcher(nullptr);
    CWinUsbIo io(&engine, &dispatcher);
    EXPECT_EQ(io.Open("\\\\?\\vexa-no-such-device#0#{00000000-0000-0000-0000-000000000000}"), OpenResult::NotPresent);
    EXPECT_FALSE(io.IsOpen());
}

// A pipe is chosen by type and direction, and skip counts only pipes that match both. For
// interrupt in with skip 1, 0x81 is bulk and is passed over, 0x83 matches and uses up the skip,
// 0x04 is an out pipe, and 0x85 is returned. The top bit of an endpoint address marks the in
// direction.
TEST_F(TransportTest, FindPipeReturnsTheAskedForPipeAndSetsItsPolicies)
{
    const std::vector<os::UsbPipeInfo> pipes = {
        {os::kUsbPipeBulk, 0x81},      {os::kUsbPipeInterrupt, 0x83}, {os::kUsbPipeInterrupt, 0x04},
        {os::kUsbPipeInterrupt, 0x85}, {os::kUsbPipeInterrupt, 0x06},
    };
    struct Case {
        const char* name;
        uint8_t type;
        bool in;
        uint8_t skip;
        bool found;
        uint8_t want;
    } cases[] = {
        {"first interrupt in", os::kUsbPipeInterrupt, true, 0, true, 0x83},
        {"second interrupt in", os::kUsbPipeInterrupt, true, 1, true, 0x85},
        {"third interrupt in", os::kUsbPipeInterrupt, true, 2, false, 0},
        {"first interrupt out", os::kUsbPipeInterrupt, false, 0, true, 0x04},
        {"second interrupt out", os::kUsbPipeInterrupt, false, 1, true, 0x06},
        {"bulk in", os::kUsbPipeBulk, true, 0, true, 0x81},
        {"bulk out", os::kUsbPipeBulk, false, 0, false, 0},
        {"isochronous", os::kUsbPipeIsochronous, true, 0, false, 0},
    };
    device.SetPipes(pipes);
    ASSERT_EQ(transport.Open(kPath), OpenResult::Ok);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The device keeps adding to one list of policies over all rows, so the size before the
        // call marks where this row's entries begin.
        const size_t policiesBefore = device.Policies().size();
        uint8_t pipeId = 0xEE, endpoint = 0xDD;
        EXPECT_EQ(transport.FindPipe(c.type, c.in, c.skip, &pipeId, &endpoint), c.found);
        const auto policies = device.Policies();
        if (c.found) {
            EXPECT_EQ(pipeId, c.want);
            EXPECT_EQ(endpoint, c.want);
            ASSERT_EQ(policies.size(), policiesBefore + 2);
            // A found pipe gets exactly two policies, in this order, and both are set on the pipe
            // that was returned.
            EXPECT_EQ(policies[policiesBefore], std::make_pair(c.want, os::kUsbPolicyAutoClearStall));
            EXPECT_EQ(policies[policiesBefore + 1], std::make_pair(c.want, os::kUsbPolicyAutoFlush));
        } else {
            // The preset values 0xEE and 0xDD match no pipe in the table, so a write to either
            // output on failure would show. A failed lookup must not touch the device's policies
            // either.
            EXPECT_EQ(pipeId, 0xEE);
            EXPECT_EQ(endpoint, 0xDD);
            EXPECT_EQ(policies.size(), policiesBefore);
        }
    }
}

// A closed transport finds no pipe and leaves the output alone. The later lookups use the pipes
// the simulated device has by default, on which the other transfer tests rely.
TEST_F(TransportTest, FindPipeOnTheDefaultDeviceAndWhenClosed)
{
    uint8_t pipeId = 0xEE, endpoint = 0xDD;
    EXPECT_FALSE(transport.FindPipe(os::kUsbPipeInterrupt, true, 0, &pipeId, &endpoint));
    EXPECT_EQ(pipeId, 0xEE);
    ASSERT_EQ(transport.Open(kPath), OpenResult::Ok);
    ASSERT_TRUE(transport.FindPipe(os::kUsbPipeInterrupt, true, 0, &pipeId, &endpoint));
    EXPECT_EQ(pipeId, sim::kInEndpoint);
    ASSERT_TRUE(transport.FindPipe(os::kUsbPipeInterrupt, false, 0, &pipeId, &endpoint));
    EXPECT_EQ(endpoint, sim::kOutEndpoint);
}

// The release is handed over as the raw 16-bit field: 0x0123 comes back as 0x0123, not as a
// decimal 123. The values include both ends of the range, and 0 is a valid release, so only the
// return value tells success from failure.
TEST_F(TransportTest, GetDeviceReleaseReadsBcdDevice)
{
    uint32_t release = 0xDEAD;
    EXPECT_EQ(transport.GetDeviceRelease(&release), 1) << "closed";
    EXPECT_EQ(release, 0xDEADu);
    ASSERT_EQ(transport.Open(kPath), OpenResult::Ok);
    for (uint16_t bcd : std::initializer_list<uint16_t>{0x0000, 0x0123, 0x1000, 0xFFFF}) {
        // The release changes while the transport stays open, so each call has to read the
        // descriptor again; a value remembered from opening would fail from the second round on.
        device.SetRelease(bcd);
        EXPECT_EQ(transport.GetDeviceRelease(&release), 0);
        EXPECT_EQ(release, bcd);
    }
    device.SetDescriptorFails(true);
    // The marker is put back because the loop has overwritten it; an unchanged marker shows that a
    // failed read stores nothing.
    release = 0xDEAD;
    EXPECT_EQ(transport.GetDeviceRelease(&release), 1) << "unreadable";
    EXPECT_EQ(release, 0xDEADu);
}

TEST_F(TransportTest, ControlSetupBytesAndDataPassThroughUnchanged)
{
    struct Case {
        const char* name;
        UsbSetupPacket setup;
        std::vector<uint8_t> data;    // host-to-device data stage
        std::vector<uint8_t> answer;  // device-to-host data stage
    } cases[] = {
        {"vendor out to endpoint", {0x42, 0x03, 0x0000, 0x0002, 4}, {100, 101, 102, 0}, {}},
        {"vendor in from endpoint", {0xC2, 0x00, 0x0000, 0x0081, 6}, {}, {1, 0, 2, 0, 3, 0}},
        {"every bit set", {0xFF, 0xFF, 0xFFFF, 0xFFFF, 0xFFFF}, {}, {0xAA}},
        {"distinct bytes", {0x40, 0x12, 0x3456, 0x789A, 0x0002}, {0xBC, 0xDE}, {}},
        {"no data stage", {0x41, 0x01, 0x8001, 0x0100, 0}, {}, {}},
    };
    ASSERT_EQ(transport.Open(kPath), OpenResult::Ok);
    auto r = MakeRequests(1);
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        uint8_t buffer[64] = {};
        if (!c.data.empty()) std::memcpy(buffer, c.data.data(), c.data.size());
        // The top bit of the request type gives the direction of the data stage: 0xC2 is device to
        // host, 0x42 is host to device.
        const bool in = (c.setup.requestType & 0x80) != 0;
        // The length passed on is that of the data at hand, not the one in the setup packet. In
        // the row with every bit set the packet says 0xFFFF while the transfer has one byte, so
        // rewriting the packet's length would be noticed.
        const uint32_t length = in ? static_cast<uint32_t>(c.answer.size()) : static_cast<uint32_t>(c.data.size());
        if (in) device.AnswerControl(c.answer);
        Control(r[0], c.setup, buffer, length);
        // The log grows by one entry per row, so row i is entry i. Waiting here also makes it
        // right to use the single request again in the next row.
        ASSERT_TRUE(log.WaitFor(i + 1));
        const Completed got = log.Entries()[i];
        EXPECT_EQ(got.status, TransferStatus::Ok);
        EXPECT_EQ(got.transferred, length);

        const auto controls = device.Controls();
        ASSERT_EQ(controls.size(), i + 1);
        EXPECT_EQ(std::memcmp(controls[i].setup, &c.setup, 8), 0);
        const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&c.setup);
        // The setup packet is compared as memory, so its struct must have no padding and keep the
        // low byte first. The row with distinct bytes must read 40 12 56 34 9A 78 02 00, where any
        // swapped pair would show.
        const uint8_t wire[8] = {c.setup.requestType,
                                 c.setup.request,
                                 static_cast<uint8_t>(c.setup.value),
                                 static_cast<uint8_t>(c.setup.value >> 8),
                                 static_cast<uint8_t>(c.setup.index),
                                 static_cast<uint8_t>(c.setup.index >> 8),
                                 static_cast<uint8_t>(c.setup.length),
                                 static_cast<uint8_t>(c.setup.length >> 8)};
        EXPECT_EQ(std::memcmp(bytes, wire, 8), 0) << "little-endian layout";
        // For device-to-host rows the expected data is empty: the device must not be handed the
        // contents of the receive buffer as if they were sent.
        EXPECT_EQ(controls[i].data, c.data);
        if (in) {
            EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + c.answer.size()), c.answer);
        }
    }
}

// A library lacking any one of the entry points counts as not loaded.
TEST(UsbBinding, EveryEntryPointIsRequired)
{
    // The lookup is a lambda without captures, so what it needs from the test has to be static.
    // The address of token serves both as a module and as a found entry point, as only being
    // non-null matters.
    static const char* missing = nullptr;
    static int token = 0;
    const os::UsbSymbolLookup lookup = [](void*, const char* name) -> void* {
        if (missing != nullptr && std::strcmp(name, missing) == 0) return nullptr;
        return &token;
    };
    void* entries[os::kUsbEntryPointCount];
    missing = nullptr;
    EXPECT_TRUE(os::BindUsbEntryPoints(lookup, &token, entries));
    for (void* e : entries) EXPECT_EQ(e, &token);
    // The lookup ignores its module and would still find each name, so this refusal must come from
    // the binding function itself.
    EXPECT_FALSE(os::BindUsbEntryPoints(lookup, nullptr, entries)) << "no module";
    // One name at a time is made to be missing, so a name that was looked up but not checked for
    // null would be caught.
    for (const char* name : os::kUsbEntryPointNames) {
        SCOPED_TRACE(name);
        missing = name;
        EXPECT_FALSE(os::BindUsbEntryPoints(lookup, &token, entries));
    }
    missing = nullptr;
}

TEST(UsbBinding, EntryPointsAreLookedUpInBindingOrder)
{
    static std::vector<std::string> asked;
    // The list is static and outlives the test, so it is cleared in case the test is run again in
    // the same process.
    asked.clear();
    const os::UsbSymbolLookup lookup = [](void* module, const char* name) -> void* {
        asked.push_back(name);
        // Returning the module gives a non-null answer for each name, so the binding has no cause
        // to stop before the last one.
        return module;
    };
    int module = 0;
    void* entries[os::kUsbEntryPointCount];
    ASSERT_TRUE(os::BindUsbEntryPoints(lookup, &module, entries));
    const std::vector<std::string> want = {
        "WinUsb_Initialize", "WinUsb_Free",      "WinUsb_GetDescriptor",   "WinUsb_QueryPipe", "WinUsb_SetPipePolicy",
        "WinUsb_ReadPipe",   "WinUsb_WritePipe", "WinUsb_ControlTransfer", "WinUsb_AbortPipe"};
    // Comparing whole lists also catches a name that is asked for twice or left out.
    EXPECT_EQ(asked, want);
}

}  // namespace
}  // namespace usbtest
