// Discovery through the system's own device lists: interfaces registered with
// SetupAPI in the Wine prefix, found by the real backend in the enumerator's
// walk with the identifiers their instance IDs, serial numbers or device paths
// give.
#include <windows.h>

#include <gtest/gtest.h>

#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "discovery/device_enum.h"
#include "discovery/identifier.h"
#include "setupapi_registry.h"
#include "util/textconv.h"

namespace winetest {
namespace {

std::string Utf8(const std::wstring& text)
{
    // The cast relies on wchar_t being 16 bits wide, as it is on Windows.
    const LStringRef s =
        LStringFromUtf16(reinterpret_cast<const char16_t*>(text.c_str()), static_cast<uint32_t>(text.size()));
    return std::string(s.Data(), s.Length());
}

// Compares two paths with only the letters A to Z folded to lower case. Any other byte, including
// those of non-ASCII characters, has to match exactly.
bool SamePath(const std::string& a, const std::string& b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i];
        char y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// Holds copies of the texts, so an entry stays usable after the walk has moved on and ended.
struct Found {
    std::string path;
    std::string identifier;
    uint32_t list;
};

std::vector<Found> Walk()
{
    std::vector<Found> found;
    CDeviceEnum walk;
    // The limit ends the test if Next never reports the end of the lists.
    for (int guard = 0; guard < 1000 && walk.Next(); ++guard) {
        found.push_back(
            {walk.DevicePath().Data(), walk.GetIdentifier().Data(), static_cast<uint32_t>(walk.CurrentClass())});
    }
    return found;
}

TEST(DiscoveryWine, RegisteredInterfacesAreFoundWithTheirIdentifiers)
{
    // Serial values as the registry holds them: with and without their
    // terminator (REG_SZ data need not end in one).
    const wchar_t serial1234[] = L"1234";                   // terminated
    // sizeof gives 8 bytes here but 10 for the terminated serial above; both must yield four
    // characters.
    const wchar_t serial5678[] = {L'5', L'6', L'7', L'8'};  // not terminated
    const wchar_t serialLong[] = L"SERIAL-NUMBER-0123456789";
    const wchar_t serialEmpty[] = L"";
    struct Case {
        const char* name;
        std::wstring instanceId;
        uint32_t list;
        // When false, the interface is registered but not present, and the walk must not return
        // it.
        bool linked;
        const wchar_t* serial;
        DWORD serialBytes;
        const char* identifier;  // null: the checksum of the device path
    };
    // The usable sources are an instance number such as 2468 in the first class and a serial in
    // the second. Instance 0999, a serial of 24 characters, an empty one and a missing one all
    // fall back to the checksum.
    const Case cases[] = {
        {"first class, instance number", L"ROOT\\VEXADISCA\\2468", 0, true, nullptr, 0, "2468"},
        {"first class, instance 0999", L"ROOT\\VEXADISCB\\0999", 0, true, nullptr, 0, nullptr},
        {"second class, serial", L"ROOT\\VEXADISCC\\0000", 1, true, serial1234, sizeof(serial1234), "1234"},
        {"second class, serial without terminator", L"ROOT\\VEXADISCD\\0000", 1, true, serial5678, sizeof(serial5678),
         "5678"},
        {"second class, serial too long", L"ROOT\\VEXADISCE\\0000", 1, true, serialLong, sizeof(serialLong), nullptr},
        {"second class, empty serial", L"ROOT\\VEXADISCF\\0000", 1, true, serialEmpty, sizeof(serialEmpty), nullptr},
        {"second class, no serial", L"ROOT\\VEXADISCG\\0000", 1, true, nullptr, 0, nullptr},
        {"second class, not present", L"ROOT\\VEXADISCH\\1111", 1, false, serial1234, sizeof(serial1234), nullptr},
    };
    // Kept until the end of the test because the paths are read from it after the walk. Its
    // indexes match those of the cases, which is why a failed registration stops the test.
    std::vector<std::unique_ptr<RegisteredInterface>> registered;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        registered.push_back(std::make_unique<RegisteredInterface>(
            c.instanceId, c.list, c.linked, reinterpret_cast<const BYTE*>(c.serial), c.serialBytes));
        ASSERT_TRUE(registered.back()->ok);
    }

    const std::vector<Found> found = Walk();

    // Every interface of the first class comes before any of the second.
    bool inSecond = false;
    for (const Found& f : found) {
        if (f.list == 1) inSecond = true;
        EXPECT_FALSE(inSecond && f.list == 0) << f.path;
    }
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const std::string path = Utf8(registered[i]->path);
        // Counted rather than just noted, so an interface returned twice fails as well. Entries
        // the system has of its own match no path and are skipped.
        int matches = 0;
        for (const Found& f : found) {
            // Device paths name the same interface whatever the letter case.
            if (!SamePath(f.path, path)) continue;
            ++matches;
            EXPECT_EQ(f.list, c.list);
            const auto pathLength = static_cast<uint32_t>(f.path.size());
            // Uses the path as the walk returned it, not the registered one: the two may differ in
            // letter case, which would change the checksum.
            const std::string expected =
                c.identifier != nullptr ? c.identifier : CrcIdentifier(f.path.data(), pathLength).Data();
            EXPECT_EQ(f.identifier, expected);
            if (c.identifier == nullptr) {
                EXPECT_EQ(f.identifier.size(), 8u);
            }
        }
        EXPECT_EQ(matches, c.linked ? 1 : 0) << path;
    }
}

// The exports' helpers over the same lists: the UTF-16 and UTF-8 forms agree.
TEST(DiscoveryWine, NextWAndNextAAgreeOverTheSystemLists)
{
    // The accented letter is one UTF-16 unit but two UTF-8 bytes, so the two forms differ in
    // length for this identifier.
    const wchar_t serial[] = L"S\u00E9rie-9";
    RegisteredInterface usb(L"ROOT\\VEXADISCI\\4321", 0, true, nullptr, 0);
    RegisteredInterface file(L"ROOT\\VEXADISCJ\\0000", 1, true, reinterpret_cast<const BYTE*>(serial), sizeof(serial));
    ASSERT_TRUE(usb.ok);
    ASSERT_TRUE(file.ok);
    // Each enumerator keeps its own position, so both can go through the same lists from the
    // start.
    CDeviceEnum* wide = DeviceEnumNew();
    CDeviceEnum* narrow = DeviceEnumNew();
    ASSERT_NE(wide, nullptr);
    ASSERT_NE(narrow, nullptr);
    std::vector<std::string> wideIds;
    std::vector<std::string> narrowIds;
    char16_t units[kIdentifierMaxUnits];
    char bytes[kIdentifierMaxUtf8Bytes];
    for (int guard = 0; guard < 1000 && DeviceEnumNextW(wide, units) == 1; ++guard) {
        // Turned into UTF-8 so that both lists can be compared as the same type.
        wideIds.push_back(LStringFromUtf16(units).Data());
    }
    for (int guard = 0; guard < 1000 && DeviceEnumNextA(narrow, bytes) == 1; ++guard) narrowIds.push_back(bytes);
    // Shows that the loops stopped at the end of the lists and not at their limit, and that asking
    // again after the end still gives 0.
    EXPECT_EQ(DeviceEnumNextW(wide, units), 0);
    EXPECT_EQ(DeviceEnumNextA(narrow, bytes), 0);
    DeviceEnumDelete(wide);
    DeviceEnumDelete(narrow);
    // Compares the order as well as the identifiers.
    EXPECT_EQ(wideIds, narrowIds);
    auto has = [&](const std::string& id) {
        for (const std::string& s : wideIds) {
            if (s == id) return true;
        }
        return false;
    };
    // Two empty lists would also be equal, so the registered entries are looked for by name: one
    // identifier comes from an instance number, the other from a serial.
    EXPECT_TRUE(has("4321"));
    EXPECT_TRUE(has("S\xC3\xA9rie-9"));
}

}  // namespace
}  // namespace winetest
