// The log of what the host did, for a test in another process. Each line is
// written with one append, so a reader never sees two lines mixed and sees
// at most the last one incomplete.
#include <windows.h>

#include <cstdio>
#include <mutex>
#include <string>

#include "cross_process.h"

namespace simwinusb {

namespace {

struct Log {
    std::mutex mutex;
    HANDLE file = INVALID_HANDLE_VALUE;
};

Log& TheLog()
{
    static Log* log = new Log();  // never destroyed: transfers may still end while the process unloads
    return *log;
}

void AppendHex(std::string& line, const UCHAR* data, ULONG length)
{
    static const char digits[] = "0123456789abcdef";
    for (ULONG i = 0; i < length; ++i) {
        line += digits[data[i] >> 4];
        line += digits[data[i] & 15];
    }
}

std::string Stamp(const char* what)
{
    char head[64];
    std::snprintf(head, sizeof head, "%llu %s", static_cast<unsigned long long>(GetTickCount64()), what);
    return head;
}

void Append(std::string line)
{
    line += '\n';
    std::lock_guard<std::mutex> guard(TheLog().mutex);
    if (TheLog().file == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    WriteFile(TheLog().file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}

bool Enabled()
{
    std::lock_guard<std::mutex> guard(TheLog().mutex);
    return TheLog().file != INVALID_HANDLE_VALUE;
}

}  // namespace

bool OpenLog(const wchar_t* path)
{
    std::lock_guard<std::mutex> guard(TheLog().mutex);
    if (TheLog().file != INVALID_HANDLE_VALUE) return true;
    // Append-only access: every write lands at the end, whoever else appends.
    TheLog().file = CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    return TheLog().file != INVALID_HANDLE_VALUE;
}

void LogEvent(const char* what)
{
    if (Enabled()) Append(Stamp(what));
}

void LogWrite(UCHAR pipe, const UCHAR* data, ULONG length)
{
    if (!Enabled()) return;
    std::string line = Stamp("out ");
    AppendHex(line, &pipe, 1);
    line += ' ';
    if (data != nullptr) AppendHex(line, data, length);
    Append(std::move(line));
}

void LogControl(const UCHAR setup[8], const UCHAR* data, ULONG length)
{
    if (!Enabled()) return;
    std::string line = Stamp("control ");
    AppendHex(line, setup, 8);
    line += ' ';
    // Only a host-to-device transfer carries data from the host.
    if (data != nullptr && (setup[0] & 0x80) == 0) AppendHex(line, data, length);
    Append(std::move(line));
}

}  // namespace simwinusb
