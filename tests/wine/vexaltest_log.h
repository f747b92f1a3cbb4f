// What a simulated interface in another process received, read back from the
// log that the simulated winusb.dll keeps in its cross-process mode
// (simwinusb/cross_process.h), and the frame that an OUT transfer carries.
#pragma once
#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace winetest {

struct LoggedEvent {
    uint64_t ms = 0;
    std::string what;            // "open", "free", "out", "control", "plug", "plug-failed"
    uint8_t pipe = 0;            // out
    std::vector<uint8_t> setup;  // control: the 8 setup bytes
    std::vector<uint8_t> data;   // out: the transfer; control: host-to-device data
};

inline std::vector<uint8_t> FromHex(const std::string& hex)
{
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<uint8_t>(std::strtoul(hex.substr(i, 2).c_str(), nullptr, 16)));
    }
    return bytes;
}

inline LoggedEvent ParseEvent(const std::string& line)
{
    LoggedEvent event;
    std::vector<std::string> fields;
    for (size_t start = 0; start <= line.size();) {
        size_t end = line.find(' ', start);
        if (end == std::string::npos) end = line.size();
        fields.push_back(line.substr(start, end - start));
        start = end + 1;
    }
    event.ms = std::strtoull(fields[0].c_str(), nullptr, 10);
    if (fields.size() > 1) event.what = fields[1];
    if (event.what == "out" && fields.size() > 3) {
        const std::vector<uint8_t> pipe = FromHex(fields[2]);
        event.pipe = pipe.empty() ? 0 : pipe[0];
        event.data = FromHex(fields[3]);
    } else if (event.what == "control" && fields.size() > 3) {
        event.setup = FromHex(fields[2]);
        event.data = FromHex(fields[3]);
    }
    return event;
}

// The complete lines of the log so far; none when there is no log yet. The
// writer may be in the middle of a line: that one is left for the next read.
inline std::vector<LoggedEvent> ReadLog(const std::wstring& path)
{
    std::vector<LoggedEvent> events;
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return events;
    std::string text;
    char buffer[65536];
    DWORD got = 0;
    while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) text.append(buffer, got);
    CloseHandle(file);
    for (size_t start = 0;;) {
        const size_t end = text.find('\n', start);
        if (end == std::string::npos) break;
        if (end > start) events.push_back(ParseEvent(text.substr(start, end - start)));
        start = end + 1;
    }
    return events;
}

inline std::vector<LoggedEvent> OfKind(const std::vector<LoggedEvent>& events, const std::string& what)
{
    std::vector<LoggedEvent> out;
    for (const LoggedEvent& e : events) {
        if (e.what == what) out.push_back(e);
    }
    return out;
}

// The frame bytes an OUT packet stream carries: every 64-byte packet starts
// with a header byte, then groups of a flag byte and up to eight frame bytes.
inline std::vector<uint8_t> FrameOfStream(const std::vector<uint8_t>& stream)
{
    std::vector<uint8_t> frame;
    for (size_t i = 0; i < stream.size(); ++i) {
        const size_t inPacket = i % 64;
        if (inPacket == 0 || (inPacket - 1) % 9 == 0) continue;
        frame.push_back(stream[i]);
    }
    return frame;
}

}  // namespace winetest
