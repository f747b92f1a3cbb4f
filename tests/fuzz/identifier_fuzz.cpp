// Identifiers from whatever the system says about its interfaces: device
// paths, instance IDs and serial values of any length and content (0 units,
// lone surrogates, separators, digits), served through the interface-source
// seam from heap blocks of exactly their length. Two enumerators walk the same
// interfaces through the exports, one with VexaEnum_NextW into a block of
// exactly VEXA_ID_MAX_UNITS units and one with VexaEnum_NextA into a block of
// exactly VEXA_ID_MAX_BYTES bytes. Each identifier must be terminated within
// its buffer, well-formed, the same text in both forms, and the one the rules
// of discovery/identifier.h give, worked out here from the raw units.
//
// When the input asks for it, each identifier and a text of the input's own
// are then opened with Vexa_OpenIDW and Vexa_OpenIDA. USB access and file I/O
// are stand-ins that record the path they are asked to open and refuse it:
// every open must try exactly the first interface whose identifier is the
// text asked for, of the right class, and none when no identifier is that
// text.
//
// Input: a byte with the member counts of the two classes (0 to 3 each, bits
// 0-1 and 4-5; bit 7: open the identifiers, which is slower), then per member
// a byte of flags (bit 0: a serial value, bits 1 to 3: the path, instance ID
// and serial given one byte per unit instead of two) and the three texts,
// each a length byte (the path's doubled) and its units; the rest of the
// input, as UTF-16 units, is the text of the last open.
#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "api/lib_context.h"
#include "discovery/crc16.h"
#include "fuzz/fuzz_check.h"
#include "os/os_seams.h"
#include "vexa.h"

namespace {

struct Text {
    std::unique_ptr<char16_t[]> units;
    uint32_t length = 0;
};

struct Member {
    Text path;
    Text instanceId;
    Text serial;
    bool hasSerial = false;
};

std::vector<Member> members[os::kInterfaceClassCount];

int ClassIndex(const os::InterfaceClassGuid* guid)
{
    for (uint32_t i = 0; i < os::kInterfaceClassCount; ++i) {
        if (std::memcmp(guid, &os::kInterfaceClasses[i], sizeof *guid) == 0) return static_cast<int>(i);
    }
    return -1;
}

os::InterfaceSnapshot Take(const os::InterfaceClassGuid* guid)
{
    const int index = ClassIndex(guid);
    return index < 0 ? 0 : static_cast<os::InterfaceSnapshot>(index + 1);
}

bool Fetch(os::InterfaceSnapshot snapshot, uint32_t index, os::InterfaceEntry* entry)
{
    const std::vector<Member>& list = members[snapshot - 1];
    if (index >= list.size()) return false;
    const Member& m = list[index];
    entry->devicePath = m.path.units.get();
    entry->devicePathLength = m.path.length;
    entry->instanceId = m.instanceId.units.get();
    entry->instanceIdLength = m.instanceId.length;
    entry->serial = m.hasSerial ? m.serial.units.get() : nullptr;
    entry->serialLength = m.hasSerial ? m.serial.length : 0;
    return true;
}

void Release(os::InterfaceSnapshot) {}

const os::InterfaceSource kSource = {Take, Fetch, Release};

// The opens tried since the last look: class (0: USB, 1: file) and UTF-8 path.
std::vector<std::pair<uint32_t, std::string>> opens;

OpenResult UsbOpen(const char* path, os::UsbHandle* file)
{
    *file = 0;
    opens.emplace_back(0, path);
    return OpenResult::NotPresent;
}
void UsbCloseFile(os::UsbHandle) {}
bool UsbInitialize(os::UsbHandle, os::UsbHandle*) { return false; }
void UsbFree(os::UsbHandle) {}
bool UsbDescriptor(os::UsbHandle, uint8_t, uint8_t, uint16_t, uint8_t*, uint32_t, uint32_t*) { return false; }
bool UsbQueryPipe(os::UsbHandle, uint8_t, uint8_t, os::UsbPipeInfo*) { return false; }
bool UsbPolicy(os::UsbHandle, uint8_t, uint32_t, uint32_t, void*) { return false; }
os::UsbResult UsbPipe(os::UsbHandle, uint8_t, uint8_t*, uint32_t, uint32_t*, os::UsbOverlapped*)
{
    return os::UsbResult::Failure;
}
os::UsbResult UsbControl(os::UsbHandle, os::UsbSetup, uint8_t*, uint32_t, uint32_t*, os::UsbOverlapped*)
{
    return os::UsbResult::Failure;
}
bool UsbAbort(os::UsbHandle, uint8_t) { return false; }
os::UsbResult UsbCollect(os::UsbHandle, os::UsbOverlapped*, uint32_t*) { return os::UsbResult::Failure; }
const os::UsbOps kUsb = {UsbOpen,   UsbCloseFile, UsbInitialize, UsbFree,    UsbDescriptor, UsbQueryPipe,
                         UsbPolicy, UsbPipe,      UsbPipe,       UsbControl, UsbAbort,      UsbCollect};

OpenResult FileOpen(const char* utf8Path, const char16_t* utf16Path, os::FileHandle* file)
{
    *file = 0;
    // Both forms of the path name the same text.
    uint32_t units = 0;
    while (utf16Path[units] != 0) ++units;
    FUZZ_CHECK(fuzz::RefUtf8(utf16Path, units) == utf8Path);
    opens.emplace_back(1, utf8Path);
    return OpenResult::Failed;
}
void FileClose(os::FileHandle) {}
os::FileIoResult FileStartRead(os::FileIo*, os::FileHandle, void*, uint32_t) { return os::FileIoResult::Failed; }
os::FileIoResult FileStartWrite(os::FileIo*, os::FileHandle, const void*, uint32_t) { return os::FileIoResult::Failed; }
os::WaitHandle FileWaitHandle(const os::FileIo*) { return os::WaitHandle{}; }
os::FileIoResult FileCollect(os::FileIo*, uint32_t*) { return os::FileIoResult::Failed; }
void FileCancel(os::FileIo*) {}
const os::FileOps kFile = {FileOpen, FileClose, FileStartRead, FileStartWrite, FileWaitHandle, FileCollect, FileCancel};

// "ANSI" is UTF-8 where that locale exists; otherwise only ASCII texts are
// opened through the 8-bit call.
bool ansiIsUtf8 = false;

Text ReadText(fuzz::Reader& in, uint32_t length, bool narrow)
{
    std::u16string units;
    if (narrow) {
        for (uint8_t b : in.Bytes(length)) units.push_back(b);
    } else {
        units = in.Units(length);
    }
    Text text;
    text.length = static_cast<uint32_t>(units.size());
    text.units = fuzz::ExactCopy(units.data(), units.size(), units.size());
    return text;
}

// The units before the first 0 unit.
std::u16string UpToZero(const Text& text)
{
    uint32_t n = 0;
    while (n < text.length && text.units[n] != 0) ++n;
    return std::u16string(text.units.get(), n);
}

std::string Utf8(const std::u16string& units) { return fuzz::RefUtf8(units.data(), units.size()); }

uint16_t BitwiseCrc(const std::string& bytes)
{
    uint32_t crc = 0;
    for (const char c : bytes) {
        crc ^= static_cast<uint32_t>(static_cast<uint8_t>(c)) << 8;
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x8000u) != 0 ? ((crc << 1) ^ 0x1021u) & 0xFFFFu : crc << 1;
    }
    return static_cast<uint16_t>(crc);
}

// The identifier as the rules state it, in UTF-8.
std::string Expected(uint32_t list, const Member& m)
{
    if (list == 0) {
        const std::string id = Utf8(UpToZero(m.instanceId));
        const size_t cut = id.find_last_of("\\:");
        const std::string last = cut == std::string::npos ? id : id.substr(cut + 1);
        const bool digits = last.size() == 4 && last.find_first_not_of("0123456789") == std::string::npos;
        if (digits && last[0] != '0') return last;
    } else if (m.hasSerial) {
        const std::u16string serial = UpToZero(m.serial);
        if (!serial.empty() && serial.size() <= 15) return Utf8(serial);
    }
    char crc[16];
    std::snprintf(crc, sizeof crc, "%08u", static_cast<unsigned>(BitwiseCrc(Utf8(UpToZero(m.path)))));
    return crc;
}

// Opens `wanted` (UTF-16) with both calls and checks which interface each tried.
void CheckOpen(const std::u16string& wanted)
{
    const std::string utf8 = Utf8(wanted.substr(0, wanted.find(u'\0')));
    // The first interface whose identifier is that text, in walk order.
    std::vector<std::pair<uint32_t, std::string>> expected;
    for (uint32_t list = 0; list < os::kInterfaceClassCount && expected.empty(); ++list) {
        for (const Member& m : members[list]) {
            if (Expected(list, m) == utf8) {
                expected.emplace_back(list, Utf8(UpToZero(m.path)));
                break;
            }
        }
    }
    const auto w =
        fuzz::ExactCopy(reinterpret_cast<const VexaChar16*>(wanted.data()), wanted.size(), wanted.size() + 1);
    opens.clear();
    FUZZ_CHECK(Vexa_OpenIDW(w.get()) == nullptr);
    FUZZ_CHECK(opens == expected);

    const bool ascii = std::all_of(utf8.begin(), utf8.end(), [](char c) { return static_cast<uint8_t>(c) < 0x80; });
    if (!ascii && !ansiIsUtf8) return;
    const auto a = fuzz::ExactCopy(utf8.data(), utf8.size(), utf8.size() + 1);
    opens.clear();
    FUZZ_CHECK(Vexa_OpenIDA(a.get()) == nullptr);
    FUZZ_CHECK(opens == expected);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    ansiIsUtf8 = std::setlocale(LC_CTYPE, "C.UTF-8") != nullptr;
    // Nothing the fuzzer makes up is ever opened on the system.
    os::InstallUsbOps(&kUsb);
    os::InstallFileOps(&kFile);
    // The library's context stays for the whole run, as for an application
    // with another interface open: the opens tried do not start and stop a
    // worker each.
    FUZZ_CHECK(CLibContext::Acquire());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::Reader in(data, size);
    const uint8_t counts = in.Byte();
    for (uint32_t list = 0; list < os::kInterfaceClassCount; ++list) {
        members[list].clear();
        const uint32_t count = (counts >> (4 * list)) & 3u;
        for (uint32_t i = 0; i < count; ++i) {
            const uint8_t flags = in.Byte();
            Member m;
            m.hasSerial = (flags & 1) != 0;
            m.path = ReadText(in, 2u * in.Byte(), (flags & 2) != 0);
            m.instanceId = ReadText(in, in.Byte(), (flags & 4) != 0);
            m.serial = ReadText(in, in.Byte(), (flags & 8) != 0);
            // The checksum table against the bit-by-bit form.
            const std::string path = Utf8(UpToZero(m.path));
            FUZZ_CHECK(Crc16(path.data(), path.size()) == BitwiseCrc(path));
            members[list].push_back(std::move(m));
        }
    }

    os::InstallInterfaceSource(&kSource);
    VexaEnum* wide = VexaEnum_New();
    VexaEnum* narrow = VexaEnum_New();
    FUZZ_CHECK(wide != nullptr && narrow != nullptr);
    const std::unique_ptr<VexaChar16[]> w(new VexaChar16[VEXA_ID_MAX_UNITS]);
    const std::unique_ptr<char[]> a(new char[VEXA_ID_MAX_BYTES]);
    std::vector<std::u16string> identifiers;
    for (uint32_t list = 0; list < os::kInterfaceClassCount; ++list) {
        for (const Member& m : members[list]) {
            std::fill(w.get(), w.get() + VEXA_ID_MAX_UNITS, static_cast<VexaChar16>(0xBEEF));
            std::fill(a.get(), a.get() + VEXA_ID_MAX_BYTES, '\x7F');
            FUZZ_CHECK(VexaEnum_NextW(wide, w.get()) == 1);
            FUZZ_CHECK(VexaEnum_NextA(narrow, a.get()) == 1);

            uint32_t units = 0;
            while (units < VEXA_ID_MAX_UNITS && w[units] != 0) ++units;
            FUZZ_CHECK(units < VEXA_ID_MAX_UNITS);
            uint32_t bytes = 0;
            while (bytes < VEXA_ID_MAX_BYTES && a[bytes] != 0) ++bytes;
            FUZZ_CHECK(bytes < VEXA_ID_MAX_BYTES);

            const auto* unitsW = reinterpret_cast<const char16_t*>(w.get());
            FUZZ_CHECK(units != 0 && fuzz::IsValidUtf16(unitsW, units));
            FUZZ_CHECK(fuzz::IsValidUtf8(a.get(), bytes));
            // The two forms are one text.
            FUZZ_CHECK(fuzz::RefUtf8(unitsW, units) == std::string(a.get(), bytes));
            // And it is the one the rules give.
            FUZZ_CHECK(std::string(a.get(), bytes) == Expected(list, m));
            identifiers.emplace_back(unitsW, units);
        }
    }
    FUZZ_CHECK(VexaEnum_NextW(wide, w.get()) == 0);
    FUZZ_CHECK(VexaEnum_NextA(narrow, a.get()) == 0);
    VexaEnum_Delete(wide);
    VexaEnum_Delete(narrow);

    if ((counts & 0x80) != 0) {
        for (const std::u16string& id : identifiers) CheckOpen(id);
        CheckOpen(in.Units(in.Left() / 2));
    }
    os::InstallInterfaceSource(nullptr);
    return 0;
}
