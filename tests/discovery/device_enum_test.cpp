// The enumerator's walk over two made-up snapshots: first class first, each in
// member order, one failure ending a class, and the identifiers handed out.
#include "discovery/device_enum.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/fake_interfaces.h"
#include "discovery/identifier.h"
#include "os/os_seams.h"
#include "util/textconv.h"

namespace {

using common::FakeInterface;
using common::FakeSystem;

// Enumerators built directly in these tests get this source's address, and the fake source works
// on whichever FakeSystem the fixture has made current. A test sets the members of class 0 (USB)
// and class 1 (file) in `system`, walks an enumerator over them, then reads the logs of snapshots
// taken, members fetched and snapshots released. Releases are logged when the enumerator is
// destroyed, so that has to happen before the release log is checked.
const os::InterfaceSource& kFakeSource = *common::FakeSource();

// The expected checksum identifiers come from these paths as UTF-8: the second gives 21576 and the
// third 59966, written 00021576 and 00059966. Changing a character in either path means working
// those values out again.
const char16_t kUsbPathA[] = u"\\\\?\\usb#vid_0000&pid_0000#2468#{c7c60c86-7f33-443b-9908-2e0cc526c6f5}";
const char16_t kUsbPathB[] = u"\\\\?\\usb#vid_0000&pid_0000&mi_00#7&2a3b&0&0000#{c7c60c86-7f33-443b-9908-2e0cc526c6f5}";
const char16_t kFilePath[] = u"\\\\?\\root#vexafile#0000#{b2c19fe0-85e0-11d5-923e-9bcb7afa785c}";

// The instance ID ends in 2468, a four-digit number, so that is the identifier and the path's
// checksum is not used.
FakeInterface UsbA() { return {kUsbPathA, u"USB\\VID_0000&PID_0000\\2468", false, u""}; }
// The last component, 7&2A3B&0&0000, is no four-digit number, so the identifier is the path's
// checksum, 00021576.
FakeInterface UsbB() { return {kUsbPathB, u"USB\\VID_0000&PID_0000&MI_00\\7&2A3B&0&0000", false, u""}; }
FakeInterface FileSerial(const std::u16string& serial) { return {kFilePath, u"ROOT\\VEXAFILE\\0000", true, serial}; }
// Without a serial the identifier falls back to the checksum, 00059966. The path is the one
// FileSerial uses, so two of these in one class would yield equal identifiers.
FakeInterface FileNoSerial() { return {kFilePath, u"ROOT\\VEXAFILE\\0000", false, u""}; }

std::string Utf8(const std::u16string& units)
{
    const LStringRef s = LStringFromUtf16(units.data(), static_cast<uint32_t>(units.size()));
    return std::string(s.Data(), s.Length());
}

// GoogleTest builds a fresh fixture for each test, so the logs in `system` start empty. The global
// pointer is cleared in TearDown because `system` dies with the fixture. Enumerators local to a
// test body are destroyed before TearDown runs, while the pointer is still set, so their releases
// are still recorded.
class DeviceEnumTest : public ::testing::Test {
protected:
    void SetUp() override { common::currentFakeSystem = &system; }
    void TearDown() override { common::currentFakeSystem = nullptr; }
    FakeSystem system;
};

// Walks to the end with NextW; at most `limit` steps so that a walk that never
// ends fails instead of hanging.
std::vector<std::u16string> WalkW(CDeviceEnum& e, uint32_t limit = 64)
{
    std::vector<std::u16string> ids;
    for (uint32_t i = 0; i < limit; ++i) {
        char16_t buffer[kIdentifierMaxUnits];
        if (DeviceEnumNextW(&e, buffer) == 0) break;
        // The text is read up to its first zero unit, so this relies on NextW having terminated
        // the buffer whenever it returns nonzero.
        ids.emplace_back(buffer);
    }
    return ids;
}

TEST_F(DeviceEnumTest, WalksFirstClassFirstInMemberOrder)
{
    struct Case {
        const char* name;
        std::vector<FakeInterface> first;
        std::vector<FakeInterface> second;
        std::vector<std::u16string> expected;
    };
    // The last case lists UsbB before UsbA and expects 00021576 before 2468: the order is that of
    // the members, not a sorted one.
    const Case cases[] = {
        {"nothing attached", {}, {}, {}},
        {"two first-class, one second-class", {UsbA(), UsbB()}, {FileSerial(u"1234")}, {u"2468", u"00021576", u"1234"}},
        {"second class only", {}, {FileSerial(u"77"), FileNoSerial()}, {u"77", u"00059966"}},
        {"first class only", {UsbB(), UsbA()}, {}, {u"00021576", u"2468"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One fixture serves all the cases, so the logs of the previous case must be wiped.
        // Assigning keeps the object's address, and currentFakeSystem stays valid.
        system = FakeSystem();
        system.classes[0].members = c.first;
        system.classes[1].members = c.second;
        {
            // The inner scope destroys the enumerator before the release log is compared below.
            CDeviceEnum e(&kFakeSource);
            EXPECT_EQ(WalkW(e), c.expected);
            // Exhausted stays exhausted, and the buffer is left alone.
            for (int again = 0; again < 3; ++again) {
                char16_t buffer[kIdentifierMaxUnits] = {u'x', 0};
                EXPECT_EQ(DeviceEnumNextW(&e, buffer), 0);
                EXPECT_EQ(buffer[0], u'x');
                char narrow[kIdentifierMaxUtf8Bytes] = {'y', 0};
                EXPECT_EQ(DeviceEnumNextA(&e, narrow), 0);
                EXPECT_EQ(narrow[0], 'y');
            }
            // The walk rests on the second class once it is exhausted, even when neither class had
            // a member.
            EXPECT_EQ(e.CurrentClass(), InterfaceClass::File);
        }
        // Snapshots: first class taken first, released in reverse order.
        EXPECT_EQ(system.taken, (std::vector<int>{0, 1}));
        EXPECT_EQ(system.released, (std::vector<int>{1, 0}));
    }
}

// Identifiers are at most 15 units when they come from a serial, but UTF-8 needs more room:
// fifteen euro signs take 45 bytes and a terminator. The 40-unit serial is refused, so that case
// compares the checksum instead.
TEST_F(DeviceEnumTest, NextAGivesTheSameIdentifierAsNextWInUtf8)
{
    struct Case {
        const char* name;
        FakeInterface iface;
        bool first;
    };
    const Case cases[] = {
        {"instance number", UsbA(), true},
        {"checksum", UsbB(), true},
        {"serial", FileSerial(u"1234"), false},
        {"serial of 15 units", FileSerial(u"ABCDEFGHIJKLMNO"), false},
        {"serial with non-ASCII", FileSerial(u"S\u00E9rie-\u20AC"), false},
        {"serial of 15 three-byte characters",
         FileSerial(u"\u20AC\u20AC\u20AC\u20AC\u20AC\u20AC\u20AC\u20AC\u20AC\u20AC\u20AC\u20AC\u20AC\u20AC\u20AC"),
         false},
        {"serial with a surrogate pair", FileSerial(u"A\U0001F600"), false},
        {"serial too long", FileSerial(u"0123456789012345678901234567890123456789"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        system = FakeSystem();
        system.classes[c.first ? 0 : 1].members = {c.iface};
        // Each call moves its enumerator on by one member, so the two widths need an enumerator
        // each to describe the same interface.
        CDeviceEnum wideWalk(&kFakeSource);
        CDeviceEnum narrowWalk(&kFakeSource);
        // Both buffers are exactly the promised size, fenced by canaries.
        struct {
            char16_t units[kIdentifierMaxUnits];
            char16_t canary;
        } wide;
        struct {
            char bytes[kIdentifierMaxUtf8Bytes];
            char canary;
        } narrow;
        wide.canary = 0x5A5A;
        narrow.canary = 0x5A;
        // A failed call would leave the buffer without an identifier, so the test stops here
        // rather than read uninitialised memory below.
        ASSERT_EQ(DeviceEnumNextW(&wideWalk, wide.units), 1);
        ASSERT_EQ(DeviceEnumNextA(&narrowWalk, narrow.bytes), 1);
        EXPECT_EQ(wide.canary, 0x5A5A);
        EXPECT_EQ(narrow.canary, 0x5A);
        EXPECT_EQ(std::string(narrow.bytes), Utf8(wide.units));
        EXPECT_LT(std::u16string(wide.units).size(), kIdentifierMaxUnits);
        // And both equal the identifier itself.
        EXPECT_EQ(std::string(narrow.bytes), std::string(narrowWalk.GetIdentifier().Data()));
    }
}

// The failFrom number is the index of the first member whose fetch fails, and UINT32_MAX means
// none does. With 1 for the first class, member 0 gives 2468, the fetch of member 1 fails, and the
// walk moves on to 1234 and 00059966 without returning 00021576.
TEST_F(DeviceEnumTest, AFailureEndsAClassForGood)
{
    struct Case {
        const char* name;
        bool refuseFirst;
        bool refuseSecond;
        uint32_t firstFailFrom;
        uint32_t secondFailFrom;
        std::vector<std::u16string> expected;
    };
    const Case cases[] = {
        {"first class refused", true, false, UINT32_MAX, UINT32_MAX, {u"1234", u"00059966"}},
        {"second class refused", false, true, UINT32_MAX, UINT32_MAX, {u"2468", u"00021576"}},
        {"both refused", true, true, UINT32_MAX, UINT32_MAX, {}},
        {"first class fails at its second member", false, false, 1, UINT32_MAX, {u"2468", u"1234", u"00059966"}},
        {"first class fails at once", false, false, 0, UINT32_MAX, {u"1234", u"00059966"}},
        {"second class fails at its second member", false, false, UINT32_MAX, 1, {u"2468", u"00021576", u"1234"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        system = FakeSystem();
        system.classes[0] = {c.refuseFirst, {UsbA(), UsbB()}, c.firstFailFrom};
        system.classes[1] = {c.refuseSecond, {FileSerial(u"1234"), FileNoSerial()}, c.secondFailFrom};
        {
            CDeviceEnum e(&kFakeSource);
            EXPECT_EQ(WalkW(e), c.expected);
            // The first class's failure would now be over, but the walk never
            // goes back to it; the second class is asked for the same member again.
            system.classes[0].failFrom = UINT32_MAX;
            // Fetches logged from here on belong to the extra call below. Each entry's `first` is
            // the class index, so a 0 among them would mean that the walk had gone back to the
            // first class.
            const size_t fetchesBefore = system.fetches.size();
            char16_t buffer[kIdentifierMaxUnits];
            EXPECT_EQ(DeviceEnumNextW(&e, buffer), 0);
            for (size_t i = fetchesBefore; i < system.fetches.size(); ++i) {
                EXPECT_EQ(system.fetches[i].first, 1) << "fetch " << i;
            }
        }
        // Only snapshots that were given are released, second class first.
        std::vector<int> released;
        if (!c.refuseSecond) released.push_back(1);
        if (!c.refuseFirst) released.push_back(0);
        EXPECT_EQ(system.released, released);
        // A refused class is never asked for members.
        for (const auto& fetch : system.fetches) {
            EXPECT_FALSE(system.classes[fetch.first].refuse) << "class " << fetch.first;
        }
    }
}

// A failed fetch leaves the member index where it was: when the system can
// read the member again, the walk goes on with it.
TEST_F(DeviceEnumTest, AFailedMemberIsTriedAgain)
{
    // The failure is placed in the second class because the walk does not return to the first.
    // Index 0 gives 11 and the fetch of index 1 fails; once the failure is lifted, the same index
    // gives 22, and then 33 follows.
    system.classes[1] = {false, {FileSerial(u"11"), FileSerial(u"22"), FileSerial(u"33")}, 1};
    CDeviceEnum e(&kFakeSource);
    EXPECT_EQ(WalkW(e), (std::vector<std::u16string>{u"11"}));
    system.classes[1].failFrom = UINT32_MAX;
    EXPECT_EQ(WalkW(e), (std::vector<std::u16string>{u"22", u"33"}));
}

TEST_F(DeviceEnumTest, DevicePathAndIdentifierFollowTheCurrentInterface)
{
    system.classes[0].members = {UsbA(), UsbB()};
    system.classes[1].members = {FileSerial(u"9")};
    struct Step {
        std::u16string path;
        const char* identifier;
        InterfaceClass driven;
    };
    const Step steps[] = {
        {kUsbPathA, "2468", InterfaceClass::Usb},
        {kUsbPathB, "00021576", InterfaceClass::Usb},
        {kFilePath, "9", InterfaceClass::File},
    };
    CDeviceEnum e(&kFakeSource);
    for (const Step& s : steps) {
        SCOPED_TRACE(s.identifier);
        // DevicePath, GetIdentifier and CurrentClass describe the member that the latest
        // successful Next reached, so they are read after it.
        ASSERT_TRUE(e.Next());
        EXPECT_EQ(std::string(e.DevicePath().Data()), Utf8(s.path));
        EXPECT_STREQ(e.GetIdentifier().Data(), s.identifier);
        EXPECT_EQ(e.CurrentClass(), s.driven);
    }
    EXPECT_FALSE(e.Next());
    EXPECT_FALSE(e.Next());
}

// The calls the exports make: an enumerator from the installed source, null
// handles and buffers refused.
TEST_F(DeviceEnumTest, ExportHelpersUseTheInstalledSource)
{
    system.classes[0].members = {UsbA()};
    system.classes[1].members = {FileSerial(u"ABC")};
    os::InstallInterfaceSource(&kFakeSource);
    CDeviceEnum* e = DeviceEnumNew();
    // The source is withdrawn as soon as the enumerator exists. The walk below still returns the
    // fake's members, so an enumerator has to keep the source it was created with.
    os::InstallInterfaceSource(nullptr);
    ASSERT_NE(e, nullptr);
    char16_t wide[kIdentifierMaxUnits];
    char narrow[kIdentifierMaxUtf8Bytes];
    // A refused null buffer must not use up a member: the next valid call still gives 2468, the
    // first one.
    EXPECT_EQ(DeviceEnumNextW(e, nullptr), 0);
    EXPECT_EQ(DeviceEnumNextA(e, nullptr), 0);
    ASSERT_EQ(DeviceEnumNextW(e, wide), 1);
    EXPECT_EQ(std::u16string(wide), u"2468");
    // Both widths share one position, so NextA continues after the member NextW returned and gives
    // the second class's ABC.
    ASSERT_EQ(DeviceEnumNextA(e, narrow), 1);
    EXPECT_STREQ(narrow, "ABC");
    EXPECT_EQ(DeviceEnumNextA(e, narrow), 0);
    DeviceEnumDelete(e);
    EXPECT_EQ(system.released, (std::vector<int>{1, 0}));
    DeviceEnumDelete(nullptr);
    EXPECT_EQ(DeviceEnumNextW(nullptr, wide), 0);
    EXPECT_EQ(DeviceEnumNextA(nullptr, narrow), 0);
}

// Whatever the system lists here (nothing on Linux until its backend reads the
// device database), the walk ends and every identifier fits the buffer.
TEST(DeviceEnumSystem, WalkEndsAndIdentifiersFitTheBuffer)
{
    CDeviceEnum* e = DeviceEnumNew();
    ASSERT_NE(e, nullptr);
    int steps = 0;
    struct {
        char16_t units[kIdentifierMaxUnits];
        char16_t canary;
    } wide;
    wide.canary = 0x5A5A;
    // The step limit is tested first, so a walk that does not end stops after 4096 calls and fails
    // the check after the loop.
    while (steps < 4096 && DeviceEnumNextW(e, wide.units) == 1) {
        ++steps;
        EXPECT_LT(std::u16string(wide.units).size(), kIdentifierMaxUnits);
        EXPECT_EQ(wide.canary, 0x5A5A);
    }
    EXPECT_LT(steps, 4096);
    EXPECT_EQ(DeviceEnumNextW(e, wide.units), 0);
    DeviceEnumDelete(e);
}

}  // namespace
