// The eleven exports as an application calls them, over a made-up list of
// attached interfaces whose USB ones are simulated devices: enumeration order
// and identifier texts, opening by identifier in both text forms, the null
// cases, and frames and timing values reaching the device.
#define VEXA_STATIC  // linked with the library's objects, not through the DLL
#include "vexa.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "api/lib_context.h"
#include "common/fake_interfaces.h"
#include "common/recorder.h"
#include "discovery/identifier.h"
#include "os/os_seams.h"
#include "sim/sim_usb.h"
#include "util/lstring.h"
#include "util/textconv.h"
#include "api_fixture.h"

namespace {

using apitest::Bytes;
using apitest::FeedFullFrame;
using apitest::MakeFrame;
using apitest::Stream;

using WideText = std::basic_string<VexaChar16>;

// Copies unit by unit, because the public character type need not be char16_t. A surrogate pair
// passes through as its two units.
WideText Wide(const std::u16string& text) { return WideText(text.begin(), text.end()); }

// Uses the library's own conversion to get the 8-bit text that belongs to a UTF-16 one.
std::string Utf8(const std::u16string& units)
{
    const LStringRef s = LStringFromUtf16(units.data(), static_cast<uint32_t>(units.size()));
    return std::string(s.Data(), s.Length());
}

// Widens each byte to one unit, which is right for ASCII only. That is enough for the paths and
// checksum texts given to it here.
std::u16string Utf16(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// --- The attached interfaces ------------------------------------------------------

// Per class, the interfaces present, in the system's order.
common::FakeSystem attached;

// Two USB interfaces (one with a numbered instance ID, one whose identifier is
// its path's checksum) and three of the file class: a plain serial, a serial
// beyond the identifier bound and one with text outside ASCII.
const std::string kUsbPathA = "\\\\?\\sim#exports#usb#2468";
const std::string kUsbPathB = "\\\\?\\sim#exports#usb#mi_00";
const std::string kFilePath = "\\\\?\\sim#exports#file#7777";
const std::string kFileLongPath = "\\\\?\\sim#exports#file#long";
const std::string kFileWidePath = "\\\\?\\sim#exports#file#wide";
// Six UTF-16 units, because the fourth character needs a surrogate pair, and eleven UTF-8 bytes: 1
// + 2 + 3 + 4 + 1. The last "1" is a character of its own, since \U takes exactly eight digits.
const std::u16string kWideSerial = u"Z\u00e9\u20ac\U0001F4A11";

// The expected text comes from the library's own checksum function, so the tests show which path
// was used and not that the checksum itself is computed correctly.
std::string CrcOf(const std::string& path)
{
    return CrcIdentifier(path.c_str(), static_cast<uint32_t>(path.size())).Data();
}

// What the enumeration must report, in order.
const std::vector<std::u16string>& ExpectedIdentifiers()
{
    // The USB class comes first, then the file class, each in the order SetUp lists its members.
    // The 20-character serial is too long for an identifier, so the checksum of its path takes its
    // place.
    static const std::vector<std::u16string> ids = {
        u"2468", Utf16(CrcOf(kUsbPathB)), u"7777", Utf16(CrcOf(kFileLongPath)), kWideSerial,
    };
    return ids;
}

class ExportsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(CLibContext::OpenCount(), 0) << "a previous test left a handle open";
        // Built anew for each test, because some tests empty the member lists.
        attached = common::FakeSystem();
        common::currentFakeSystem = &attached;
        // The member paths equal those of deviceA and deviceB, which is how an interface found by
        // enumeration leads to a simulated device.
        attached.classes[0].members = {
            {Utf16(kUsbPathA), u"USB\\VID_0000&PID_0000\\2468", false, u""},
            {Utf16(kUsbPathB), u"USB\\VID_0000&PID_0000&MI_00\\7&2A3B&0&0000", false, u""},
        };
        // Here the serial text is the identifier and not the instance number at the end of the ID:
        // the first entry is found as 7777, not 0000.
        attached.classes[1].members = {
            {Utf16(kFilePath), u"ROOT\\VEXAFILE\\0000", true, u"7777"},
            {Utf16(kFileLongPath), u"ROOT\\VEXAFILE\\0001", true, u"ABCDEFGHIJKLMNOPQRST"},
            {Utf16(kFileWidePath), u"ROOT\\VEXAFILE\\0002", true, kWideSerial},
        };
        os::InstallInterfaceSource(common::FakeSource());
    }
    void TearDown() override
    {
        // Also runs when an assertion ended the test early, so that no handle is carried into the
        // next test. Tests that close the handle themselves set it to null, so it is not closed
        // twice.
        Vexa_Close(handle);
        os::InstallInterfaceSource(nullptr);
        common::currentFakeSystem = nullptr;
        EXPECT_EQ(CLibContext::Current(), nullptr);
    }

    sim::Installed installed;
    sim::SimDevice deviceA{kUsbPathA};
    sim::SimDevice deviceB{kUsbPathB};
    VexaHandle handle = nullptr;
};

// --- Enumeration ---------------------------------------------------------------------

constexpr VexaChar16 kUnitSentinel = 0x5A5A;
constexpr char kByteSentinel = 0x5A;

TEST_F(ExportsTest, EnumerationListsEveryIdentifierInOrderWithinTheBounds)
{
    // Each Next call moves its enumerator on, so the two text forms need a walk each to see the
    // same interface in the same round.
    VexaEnum* wideWalk = VexaEnum_New();
    VexaEnum* narrowWalk = VexaEnum_New();
    ASSERT_NE(wideWalk, nullptr);
    ASSERT_NE(narrowWalk, nullptr);
    for (const std::u16string& expected : ExpectedIdentifiers()) {
        SCOPED_TRACE(Utf8(expected));
        // Twice the promised room, so that a write past the bound shows.
        VexaChar16 wide[2 * VEXA_ID_MAX_UNITS];
        char narrow[2 * VEXA_ID_MAX_BYTES];
        std::fill(std::begin(wide), std::end(wide), kUnitSentinel);
        std::fill(std::begin(narrow), std::end(narrow), kByteSentinel);
        ASSERT_EQ(VexaEnum_NextW(wideWalk, wide), 1);
        ASSERT_EQ(VexaEnum_NextA(narrowWalk, narrow), 1);

        // The comparison reads up to the terminator. As the buffer was filled with a nonzero
        // value, the text matches only if the call wrote that terminator itself.
        EXPECT_EQ(WideText(wide), Wide(expected));
        EXPECT_EQ(std::string(narrow), Utf8(expected)) << "the 8-bit form is the UTF-8 of the UTF-16 one";
        // The bound includes the terminator, so everything from this index on must still hold the
        // fill value.
        for (size_t i = VEXA_ID_MAX_UNITS; i < 2 * VEXA_ID_MAX_UNITS; ++i) EXPECT_EQ(wide[i], kUnitSentinel) << i;
        for (size_t i = VEXA_ID_MAX_BYTES; i < 2 * VEXA_ID_MAX_BYTES; ++i) EXPECT_EQ(narrow[i], kByteSentinel) << i;
    }
    // The end, reported again on later calls, leaves the buffers alone.
    for (int again = 0; again < 2; ++again) {
        VexaChar16 wide[VEXA_ID_MAX_UNITS];
        char narrow[VEXA_ID_MAX_BYTES];
        std::fill(std::begin(wide), std::end(wide), kUnitSentinel);
        std::fill(std::begin(narrow), std::end(narrow), kByteSentinel);
        EXPECT_EQ(VexaEnum_NextW(wideWalk, wide), 0);
        EXPECT_EQ(VexaEnum_NextA(narrowWalk, narrow), 0);
        EXPECT_EQ(wide[0], kUnitSentinel);
        EXPECT_EQ(narrow[0], kByteSentinel);
    }
    VexaEnum_Delete(wideWalk);
    VexaEnum_Delete(narrowWalk);
    // Enumerating opens nothing.
    EXPECT_EQ(deviceA.Opens(), 0);
    EXPECT_EQ(CLibContext::Current(), nullptr);
}

TEST_F(ExportsTest, EnumerationWithNothingAttachedEndsAtOnce)
{
    // Emptied before the enumerator is created, so the walk has nothing to report from its first
    // call on.
    attached.classes[0].members.clear();
    attached.classes[1].members.clear();
    VexaEnum* walk = VexaEnum_New();
    ASSERT_NE(walk, nullptr);
    // Sets only the first element and zeroes the rest, which is enough because only element 0 is
    // checked afterwards.
    VexaChar16 wide[VEXA_ID_MAX_UNITS] = {kUnitSentinel};
    char narrow[VEXA_ID_MAX_BYTES] = {kByteSentinel};
    EXPECT_EQ(VexaEnum_NextW(walk, wide), 0);
    EXPECT_EQ(VexaEnum_NextA(walk, narrow), 0);
    EXPECT_EQ(wide[0], kUnitSentinel);
    EXPECT_EQ(narrow[0], kByteSentinel);
    VexaEnum_Delete(walk);
}

TEST_F(ExportsTest, NullEnumeratorsAndBuffersAreRefused)
{
    VexaChar16 wide[VEXA_ID_MAX_UNITS] = {kUnitSentinel};
    char narrow[VEXA_ID_MAX_BYTES] = {kByteSentinel};
    EXPECT_EQ(VexaEnum_NextW(nullptr, wide), 0);
    EXPECT_EQ(VexaEnum_NextA(nullptr, narrow), 0);
    EXPECT_EQ(wide[0], kUnitSentinel);
    EXPECT_EQ(narrow[0], kByteSentinel);
    VexaEnum_Delete(nullptr);

    VexaEnum* walk = VexaEnum_New();
    ASSERT_NE(walk, nullptr);
    // Interfaces are attached and the walk is fresh, so the 0 comes from the null buffer and not
    // from reaching the end.
    EXPECT_EQ(VexaEnum_NextW(walk, nullptr), 0);
    EXPECT_EQ(VexaEnum_NextA(walk, nullptr), 0);
    VexaEnum_Delete(walk);
}

// --- Opening by identifier ------------------------------------------------------------

enum class Opens { A, B, Nothing };

// The open member is a plain function pointer, so the lambdas in the table cannot capture
// anything. Texts made at run time are fetched through functions instead.
struct OpenCase {
    const char* name;
    VexaHandle (*open)();
    Opens opens;
};

// Identifiers that depend on the device path are made at run time.
const WideText& WideCrcB()
{
    static const WideText text = Wide(Utf16(CrcOf(kUsbPathB)));
    return text;
}
const std::string& NarrowCrcB()
{
    static const std::string text = CrcOf(kUsbPathB);
    return text;
}

// A temporary made by Wide lives until the end of the full expression, so its c_str() stays valid
// for the whole call. The near misses 02468, 246 and 24680 show that the entire text must match,
// not its number or a part of it. An empty text is an identifier that matches nothing, unlike
// null, which picks the first interface.
const OpenCase kOpenCases[] = {
    {"Vexa_Open: the first interface", [] { return Vexa_Open(); }, Opens::A},
    {"UTF-16 null: the first interface", [] { return Vexa_OpenIDW(nullptr); }, Opens::A},
    {"8-bit null: the first interface", [] { return Vexa_OpenIDA(nullptr); }, Opens::A},
    {"UTF-16 instance number", [] { return Vexa_OpenIDW(Wide(u"2468").c_str()); }, Opens::A},
    {"8-bit instance number", [] { return Vexa_OpenIDA("2468"); }, Opens::A},
    {"UTF-16 checksum of the second path", [] { return Vexa_OpenIDW(WideCrcB().c_str()); }, Opens::B},
    {"8-bit checksum of the second path", [] { return Vexa_OpenIDA(NarrowCrcB().c_str()); }, Opens::B},
    {"UTF-16 unknown", [] { return Vexa_OpenIDW(Wide(u"1234").c_str()); }, Opens::Nothing},
    {"8-bit unknown", [] { return Vexa_OpenIDA("1234"); }, Opens::Nothing},
    {"UTF-16 leading zero", [] { return Vexa_OpenIDW(Wide(u"02468").c_str()); }, Opens::Nothing},
    {"8-bit leading zero", [] { return Vexa_OpenIDA("02468"); }, Opens::Nothing},
    {"UTF-16 prefix", [] { return Vexa_OpenIDW(Wide(u"246").c_str()); }, Opens::Nothing},
    {"8-bit longer", [] { return Vexa_OpenIDA("24680"); }, Opens::Nothing},
    {"UTF-16 empty", [] { return Vexa_OpenIDW(Wide(u"").c_str()); }, Opens::Nothing},
    {"8-bit empty", [] { return Vexa_OpenIDA(""); }, Opens::Nothing},
    // Matches, but there is no file to open: null, and the USB interfaces
    // that come earlier are not opened instead.
    {"UTF-16 file-class serial that cannot be opened", [] { return Vexa_OpenIDW(Wide(u"7777").c_str()); },
     Opens::Nothing},
    {"8-bit file-class serial that cannot be opened", [] { return Vexa_OpenIDA("7777"); }, Opens::Nothing},
};

TEST_F(ExportsTest, OpeningByIdentifierOpensTheMatchingInterfaceOnly)
{
    for (const OpenCase& c : kOpenCases) {
        SCOPED_TRACE(c.name);
        // The devices live through the whole table and their open counts add up, so each row
        // checks the difference. A row for B expects 0 more opens on A and 1 more on B.
        const int opensA = deviceA.Opens();
        const int opensB = deviceB.Opens();
        // Kept in the fixture's member so that TearDown closes it if an assertion below leaves the
        // test.
        handle = c.open();
        if (c.opens == Opens::Nothing) {
            EXPECT_EQ(handle, nullptr);
            // No context was left behind, so no worker runs.
            EXPECT_EQ(CLibContext::Current(), nullptr);
            EXPECT_EQ(CLibContext::OpenCount(), 0);
        } else {
            ASSERT_NE(handle, nullptr);
            EXPECT_EQ(CLibContext::OpenCount(), 1);
            ASSERT_NE(CLibContext::Current(), nullptr);
            EXPECT_TRUE(CLibContext::Current()->dispatcher->IsRunning());
        }
        EXPECT_EQ(deviceA.Opens() - opensA, c.opens == Opens::A ? 1 : 0);
        EXPECT_EQ(deviceB.Opens() - opensB, c.opens == Opens::B ? 1 : 0);
        EXPECT_EQ(deviceA.IsOpen(), c.opens == Opens::A);
        EXPECT_EQ(deviceB.IsOpen(), c.opens == Opens::B);

        // In the rows that open nothing this closes a null handle, which has to be harmless.
        Vexa_Close(handle);
        handle = nullptr;
        EXPECT_FALSE(deviceA.IsOpen());
        EXPECT_FALSE(deviceB.IsOpen());
        EXPECT_EQ(CLibContext::Current(), nullptr);
    }
}

// Covers the three ways to ask for the first interface when there is none. Each returns null
// before any context is made.
TEST_F(ExportsTest, OpeningWithNothingAttachedStartsNothing)
{
    attached.classes[0].members.clear();
    attached.classes[1].members.clear();
    EXPECT_EQ(Vexa_Open(), nullptr);
    EXPECT_EQ(Vexa_OpenIDW(nullptr), nullptr);
    EXPECT_EQ(Vexa_OpenIDA(nullptr), nullptr);
    EXPECT_EQ(CLibContext::Current(), nullptr);
    EXPECT_EQ(deviceA.Opens(), 0);
}

TEST_F(ExportsTest, AFirstInterfaceThatCannotBeOpenedIsNotPassedOver)
{
    // The second interface could be opened, so its count of 0 shows that the first interface is
    // chosen by position and not by whether it opens.
    deviceA.SetOpenResult(OpenResult::AccessDenied);
    EXPECT_EQ(Vexa_Open(), nullptr);
    EXPECT_EQ(deviceB.Opens(), 0);
    EXPECT_EQ(CLibContext::Current(), nullptr);
}

// --- Null handles and the data calls ------------------------------------------------------

TEST_F(ExportsTest, NullHandlesAreRefused)
{
    // Serves as a witness: calls with a null handle must not fall back on the one handle that is
    // open.
    handle = Vexa_Open();
    ASSERT_NE(handle, nullptr);
    uint8_t bytes[8] = {};
    struct NullCase {
        const char* name;
        int (*call)(uint8_t* bytes);
    };
    // The buffer and length are valid, so the null handle alone accounts for the 0 results.
    const NullCase cases[] = {
        {"write", [](uint8_t* b) { return Vexa_Write(nullptr, b, 8, 0); }},
        {"read", [](uint8_t* b) { return Vexa_Read(nullptr, b, 8, 0); }},
        {"timing", [](uint8_t*) { return Vexa_SetTiming(nullptr, 1, 2, 3); }},
    };
    for (const NullCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.call(bytes), 0);
    }
    Vexa_Close(nullptr);
    // The open handle and its worker are untouched.
    EXPECT_EQ(CLibContext::OpenCount(), 1);
    EXPECT_TRUE(deviceA.IsOpen());
    EXPECT_TRUE(deviceA.Writes().empty());
    EXPECT_TRUE(deviceA.Controls().empty());
}

TEST_F(ExportsTest, FramesAndTimingReachTheDevice)
{
    handle = Vexa_OpenIDA("2468");
    ASSERT_NE(handle, nullptr);

    // The refused call must send nothing; the wait for exactly one recorded write below would not
    // be met if it did.
    EXPECT_EQ(Vexa_Write(handle, nullptr, 5, 0), 0) << "null data with a length";
    const Bytes frame = MakeFrame(513, 11);
    ASSERT_EQ(Vexa_Write(handle, frame.data(), static_cast<uint32_t>(frame.size()), 5000), 1);
    // Vexa_Write can return before the device has recorded the packets, hence the wait.
    ASSERT_TRUE(WaitUntil([&] { return deviceA.Writes().size() == 1; }));
    EXPECT_EQ(deviceA.Writes()[0], Stream(frame));

    const Bytes given = MakeFrame(513, 29);
    FeedFullFrame(deviceA, given);
    // Larger than the frame and filled with a marker: the result is the frame's 513 bytes, not the
    // buffer's 600, and the byte at index 513 must be left as it was.
    Bytes received(600, 0xEE);
    ASSERT_EQ(Vexa_Read(handle, received.data(), static_cast<uint32_t>(received.size()), 5000), 513);
    EXPECT_EQ(Bytes(received.begin(), received.begin() + 513), given);
    EXPECT_EQ(received[513], 0xEE);

    EXPECT_EQ(Vexa_SetTiming(handle, 100, 100, 100), 1);
    // As with the write, the test waits for the device to record the control transfer before
    // looking at it.
    ASSERT_TRUE(WaitUntil([&] { return deviceA.Controls().size() == 1; }));
    EXPECT_EQ(deviceA.Controls()[0].setup[0], 0x42);
    EXPECT_EQ(deviceA.Controls()[0].setup[1], 0x03);
    // 100 is 0x64, so each of the three values arrives as one byte, followed by a zero byte.
    EXPECT_EQ(deviceA.Controls()[0].data, (Bytes{0x64, 0x64, 0x64, 0x00}));
}

}  // namespace
