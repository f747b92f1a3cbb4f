// Bad input through the public calls: null handles and buffers, lengths
// around the frame bound and the largest there is, time-outs 0, 1 and without
// limit, and identifiers that are empty, far too long, not valid UTF-16 or not
// valid in the 8-bit set, both asked for and reported by an interface. Every
// result is the documented one, and every buffer is allocated at exactly the
// size the call may touch, so a byte read or written past it shows under
// AddressSanitizer.
#define VEXA_STATIC  // linked with the library's objects, not through the DLL
#include "vexa.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "api/lib_context.h"
#include "common/fake_interfaces.h"
#include "common/wait.h"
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

constexpr uint32_t kLargest = 0xFFFFFFFFu;

// Exactly n bytes on the heap (at least one, so that a pointer exists).
std::unique_ptr<uint8_t[]> Exact(const Bytes& bytes, size_t n)
{
    std::unique_ptr<uint8_t[]> block(new uint8_t[n == 0 ? 1 : n]);
    for (size_t i = 0; i < n; ++i) block[i] = i < bytes.size() ? bytes[i] : 0xEE;
    return block;
}

const std::string kUsbPath = "\\\\?\\sim#bad#usb#2468";

common::FakeSystem attached;

// One simulated USB interface, "2468", and file-class interfaces whose
// serials are what a device or its driver might report at worst.
class BadInputTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(CLibContext::OpenCount(), 0) << "a previous test left a handle open";
        attached = common::FakeSystem();
        common::currentFakeSystem = &attached;
        attached.classes[0].members = {{u"\\\\?\\sim#bad#usb#2468", u"USB\\VID_0000&PID_0000\\2468", false, u""}};
        os::InstallInterfaceSource(common::FakeSource());
    }
    void TearDown() override
    {
        Vexa_Close(handle);
        os::InstallInterfaceSource(nullptr);
        common::currentFakeSystem = nullptr;
        EXPECT_EQ(CLibContext::Current(), nullptr);
    }
    void Open()
    {
        handle = Vexa_OpenIDA("2468");
        ASSERT_NE(handle, nullptr);
    }

    sim::Installed installed;
    sim::SimDevice device{kUsbPath};
    VexaHandle handle = nullptr;
};

// --- Vexa_Write -------------------------------------------------------------------------

struct WriteCase {
    const char* name;
    bool nullData;
    uint32_t length;
    size_t given;  // bytes of data that exist behind the pointer
    uint32_t timeout;
    int result;
    size_t sent;  // length of the frame the device receives; 0: none
};

// The frame a row sends is MakeFrame(given, row); a one-byte frame for a
// length of 0 repeats the previous frame's start code, which every frame
// here has as 0x55.
const WriteCase kWriteCases[] = {
    {"length 1", false, 1, 1, 1, 1, 1},
    {"null data, length 1", true, 1, 0, 0, 0, 0},
    {"null data, the largest length", true, kLargest, 0, kLargest, 0, 0},
    {"null data, length 0: the start code again", true, 0, 0, 0, 1, 1},
    {"length 0 with data: the start code again", false, 0, 0, 0, 1, 1},
    {"length 513", false, 513, 513, kLargest, 1, 513},
    {"length 514: the first 513 bytes", false, 514, 513, 0, 1, 513},
    {"the largest length: the first 513 bytes", false, kLargest, 513, 1, 1, 513},
};

TEST_F(BadInputTest, WritesTakeWhatTheLengthAllowsAndNoMore)
{
    Open();
    uint8_t seed = 1;
    for (const WriteCase& c : kWriteCases) {
        SCOPED_TRACE(c.name);
        const Bytes frame = MakeFrame(c.given, seed++, 0x55);
        const std::unique_ptr<uint8_t[]> data = Exact(frame, c.given);
        const size_t before = device.Writes().size();
        EXPECT_EQ(Vexa_Write(handle, c.nullData ? nullptr : data.get(), c.length, c.timeout), c.result);
        if (c.sent == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            EXPECT_EQ(device.Writes().size(), before) << "a refused write reached the device";
            continue;
        }
        ASSERT_TRUE(WaitUntil([&] { return device.Writes().size() == before + 1; }));
        const Bytes expected = c.given == 0 ? Bytes{0x55} : Bytes(frame.begin(), frame.begin() + c.sent);
        EXPECT_EQ(device.Writes().back(), Stream(expected));
    }
}

TEST_F(BadInputTest, AWriteThatCannotWaitChangesNothing)
{
    device.SetCompletion(sim::Completion::Held);
    Open();
    const Bytes first = MakeFrame(40, 1);
    const Bytes second = MakeFrame(41, 2);
    const Bytes third = MakeFrame(42, 3);
    // The first is on its way and held there, the second waits in the buffer.
    ASSERT_EQ(Vexa_Write(handle, first.data(), 40, 0), 1);
    ASSERT_TRUE(WaitUntil([&] { return device.Pending(sim::Kind::Write) == 1; }));
    ASSERT_EQ(Vexa_Write(handle, second.data(), 41, 0), 1);

    const uint32_t shortWaits[] = {0, 1};
    for (uint32_t timeout : shortWaits) {
        SCOPED_TRACE(timeout);
        EXPECT_EQ(Vexa_Write(handle, third.data(), 42, timeout), 0);
    }
    // Without limit: it returns once the device gives the buffer back.
    std::thread completer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        device.CompleteHeld();
    });
    EXPECT_EQ(Vexa_Write(handle, third.data(), 42, VEXA_INFINITE), 1);
    completer.join();
    ASSERT_TRUE(WaitUntil([&] {
        device.CompleteHeld();
        return device.Writes().size() == 3;
    }));
    // The refused calls left the waiting frame as it was.
    EXPECT_EQ(device.Writes()[1], Stream(second));
    EXPECT_EQ(device.Writes()[2], Stream(third));
}

// --- Vexa_Read --------------------------------------------------------------------------

struct ReadCase {
    const char* name;
    bool nullBuffer;
    uint32_t length;
    size_t buffer;  // bytes that exist behind the pointer
    int result;
    bool consumed;  // the frame is gone afterwards
};

const ReadCase kReadCases[] = {
    {"null buffer with a length: the frame stays", true, 5, 0, 0, false},
    {"null buffer, the largest length: the frame stays", true, kLargest, 0, 0, false},
    {"null buffer, length 0: the frame is given up", true, 0, 0, 0, true},
    {"length 0 with a buffer: the frame is given up", false, 0, 0, 0, true},
    {"length 1: the start code", false, 1, 1, 1, true},
    {"length 513", false, 513, 513, 513, true},
    {"length 514: the frame's 513", false, 514, 513, 513, true},
    {"the largest length: the frame's 513", false, kLargest, 513, 513, true},
};

TEST_F(BadInputTest, ReadsWriteWhatTheFrameHoldsAndNoMore)
{
    Open();
    uint8_t seed = 1;
    for (const ReadCase& c : kReadCases) {
        SCOPED_TRACE(c.name);
        const Bytes frame = MakeFrame(513, seed++);
        FeedFullFrame(device, frame);
        // A call that refuses its arguments does not wait: the frame is made
        // to be there already.
        Settle();
        const std::unique_ptr<uint8_t[]> buffer = Exact({}, c.buffer);
        EXPECT_EQ(Vexa_Read(handle, c.nullBuffer ? nullptr : buffer.get(), c.length, 5000), c.result);
        for (size_t i = 0; i < static_cast<size_t>(c.result); ++i) ASSERT_EQ(buffer[i], frame[i]) << "byte " << i;
        // A frame still held is the one fed; a consumed one left nothing.
        Bytes again(513);
        EXPECT_EQ(Vexa_Read(handle, again.data(), 513, 0), c.consumed ? 0 : 513);
        if (!c.consumed) {
            EXPECT_EQ(again, frame);
        }
    }
}

TEST_F(BadInputTest, AShortFrameIsCopiedWholeIntoABufferOfItsOwnSize)
{
    Open();
    const Bytes shortFrame = MakeFrame(25, 9, 0x10);
    // A short frame ends when the next one starts.
    FeedFullFrame(device, shortFrame);
    FeedFullFrame(device, MakeFrame(513, 10));
    const std::unique_ptr<uint8_t[]> buffer = Exact({}, shortFrame.size());
    ASSERT_EQ(Vexa_Read(handle, buffer.get(), kLargest, 5000), 25);
    EXPECT_EQ(Bytes(buffer.get(), buffer.get() + 25), shortFrame);
}

TEST_F(BadInputTest, ReadTimeOutsEndTheWaitAsDocumented)
{
    Open();
    Bytes buffer(513, 0xEE);
    const uint32_t shortWaits[] = {0, 1};
    for (uint32_t timeout : shortWaits) {
        SCOPED_TRACE(timeout);
        EXPECT_EQ(Vexa_Read(handle, buffer.data(), 513, timeout), 0);
        EXPECT_EQ(buffer[0], 0xEE) << "nothing is written without a frame";
    }
    const Bytes frame = MakeFrame(513, 4);
    std::thread feeder([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        FeedFullFrame(device, frame);
    });
    EXPECT_EQ(Vexa_Read(handle, buffer.data(), 513, VEXA_INFINITE), 513);
    feeder.join();
    EXPECT_EQ(buffer, frame);
}

// --- Identifiers asked for --------------------------------------------------------------

using WideText = std::basic_string<VexaChar16>;

WideText Wide(const std::u16string& text) { return WideText(text.begin(), text.end()); }

// Identifiers that name nothing attached: each open gives null, opens no
// device and starts no worker, whatever the text holds. Those built on
// "2468" check that a broken part is not dropped to leave a match.
struct WideIdCase {
    const char* name;
    std::u16string id;
};

const WideIdCase kWideIds[] = {
    {"empty", u""},
    {"1000 units", std::u16string(1000, u'2')},
    {"1000 units starting with a match", u"2468" + std::u16string(996, u'0')},
    {"a lone high surrogate", std::u16string(1, char16_t(0xD800))},
    {"a lone low surrogate", std::u16string(1, char16_t(0xDC00))},
    {"a match and a lone high surrogate", u"2468" + std::u16string(1, char16_t(0xDBFF))},
    {"a lone low surrogate inside a match", u"24" + std::u16string(1, char16_t(0xDFFF)) + u"68"},
    {"a reversed pair", std::u16string{char16_t(0xDC00), char16_t(0xD800)}},
};

struct NarrowIdCase {
    const char* name;
    std::string id;
};

const NarrowIdCase kNarrowIds[] = {
    {"empty", ""},
    {"1000 bytes", std::string(1000, '2')},
    {"1000 bytes starting with a match", "2468" + std::string(996, '0')},
    {"bytes 0xFF 0xFE", "\xFF\xFE"},
    {"a match and a stray byte", "2468\xFF"},
    {"a cut sequence", "2468\xE2\x82"},
    {"an overlong slash", "\xC0\xAF"},
    {"an encoded surrogate", "\xED\xA0\x80"},
    {"a stray continuation inside a match", "24\x80"
                                            "68"},
};

TEST_F(BadInputTest, IdentifiersThatNameNothingOpenNothing)
{
    auto expectNothing = [&](VexaHandle opened) {
        EXPECT_EQ(opened, nullptr);
        Vexa_Close(opened);
        EXPECT_EQ(CLibContext::Current(), nullptr) << "a worker was started";
        EXPECT_EQ(device.Opens(), 0);
    };
    for (const WideIdCase& c : kWideIds) {
        SCOPED_TRACE(c.name);
        expectNothing(Vexa_OpenIDW(Wide(c.id).c_str()));
    }
    for (const NarrowIdCase& c : kNarrowIds) {
        SCOPED_TRACE(c.name);
        expectNothing(Vexa_OpenIDA(c.id.c_str()));
    }
    // And the interface is still there to open.
    Open();
}

// --- Identifiers reported ---------------------------------------------------------------

// Serials as a device may report them: broken UTF-16 and far too long. What
// the enumeration hands out is valid text in both forms, the same identifier,
// and within the documented buffer sizes, which are all that exist here.
struct SerialCase {
    const char* name;
    std::u16string serial;
    std::u16string identifier;  // empty: the device path's checksum
};

const SerialCase kSerials[] = {
    {"a lone high surrogate", u"Z" + std::u16string(1, char16_t(0xD800)), u"Z\uFFFD"},
    {"a lone low surrogate first", std::u16string(1, char16_t(0xDC00)) + u"7", u"\uFFFD7"},
    {"a reversed pair", std::u16string{char16_t(0xDC00), char16_t(0xD800)}, u"\uFFFD\uFFFD"},
    {"1000 units", std::u16string(1000, u'9'), u""},
    {"16 units", std::u16string(16, u'8'), u""},
    // 45 bytes of UTF-8 and the terminator: the narrow buffer exactly.
    {"15 three-byte characters", std::u16string(15, u'\u20AC'), std::u16string(15, u'\u20AC')},
};

std::string Utf8(const std::u16string& units)
{
    const LStringRef s = LStringFromUtf16(units.data(), static_cast<uint32_t>(units.size()));
    return std::string(s.Data(), s.Length());
}

TEST_F(BadInputTest, ReportedIdentifiersAreValidBoundedAndAgree)
{
    attached.classes[0].members.clear();
    const std::u16string path = u"\\\\?\\sim#bad#file#odd";
    for (const SerialCase& c : kSerials) {
        SCOPED_TRACE(c.name);
        attached.classes[1].members = {{path, u"ROOT\\VEXAFILE\\0000", true, c.serial}};
        std::u16string expected = c.identifier;
        if (expected.empty()) {
            const std::string crc = CrcIdentifier(Utf8(path).c_str(), static_cast<uint32_t>(Utf8(path).size())).Data();
            expected.assign(crc.begin(), crc.end());
        }

        VexaEnum* walk = VexaEnum_New();
        ASSERT_NE(walk, nullptr);
        std::unique_ptr<VexaChar16[]> wide(new VexaChar16[VEXA_ID_MAX_UNITS]);
        std::unique_ptr<char[]> narrow(new char[VEXA_ID_MAX_BYTES]);
        ASSERT_EQ(VexaEnum_NextW(walk, wide.get()), 1);
        VexaEnum_Delete(walk);
        walk = VexaEnum_New();
        ASSERT_NE(walk, nullptr);
        ASSERT_EQ(VexaEnum_NextA(walk, narrow.get()), 1);
        EXPECT_EQ(VexaEnum_NextA(walk, narrow.get()), 0);
        VexaEnum_Delete(walk);

        const std::u16string got(wide.get(), wide.get() + std::char_traits<VexaChar16>::length(wide.get()));
        EXPECT_EQ(got, expected);
        EXPECT_EQ(std::string(narrow.get()), Utf8(expected));
    }
}

}  // namespace
