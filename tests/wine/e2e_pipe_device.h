// A device of the second class played by the test: the server end of a
// message-mode named pipe, reached through the interface's device path by an
// object-manager link \??\<path name> -> \Device\NamedPipe\<pipe>. The server
// writes one message at a time and has no output buffer, so each write stays
// pending until the library's read has taken it: every read of the library
// then returns exactly one frame.
#pragma once
#include <windows.h>
#include <winternl.h>

#include <cstdint>
#include <string>
#include <vector>

namespace winetest {

// Object-manager links live while their handle is open: closing it, or the
// process ending, removes the link again.
class ObjectLink {
public:
    ObjectLink(const std::wstring& name, const std::wstring& target)
    {
        using CreateFn = LONG(NTAPI*)(HANDLE*, ACCESS_MASK, OBJECT_ATTRIBUTES*, UNICODE_STRING*);
        const auto create = reinterpret_cast<CreateFn>(
            reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtCreateSymbolicLinkObject")));
        if (create == nullptr) return;
        UNICODE_STRING linkName = Counted(name);
        UNICODE_STRING linkTarget = Counted(target);
        OBJECT_ATTRIBUTES attributes;
        InitializeObjectAttributes(&attributes, &linkName, OBJ_CASE_INSENSITIVE, nullptr, nullptr);
        const ACCESS_MASK allAccess = STANDARD_RIGHTS_REQUIRED | 0x1;  // SYMBOLIC_LINK_ALL_ACCESS
        if (create(&handle_, allAccess, &attributes, &linkTarget) < 0) handle_ = nullptr;
    }
    ~ObjectLink()
    {
        if (handle_ != nullptr) CloseHandle(handle_);
    }
    ObjectLink(const ObjectLink&) = delete;
    ObjectLink& operator=(const ObjectLink&) = delete;

    bool ok() const { return handle_ != nullptr; }

private:
    static UNICODE_STRING Counted(const std::wstring& text)
    {
        UNICODE_STRING s;
        s.Length = static_cast<USHORT>(text.size() * sizeof(wchar_t));
        s.MaximumLength = s.Length;
        s.Buffer = const_cast<wchar_t*>(text.c_str());
        return s;
    }

    HANDLE handle_ = nullptr;
};

class PipeDevice {
public:
    // devicePath: \\?\<name>, as SetupAPI reports the interface.
    explicit PipeDevice(const std::wstring& devicePath)
        : pipeName_(L"vexa-e2e-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(++Serial())),
          link_(L"\\??\\" + devicePath.substr(devicePath.size() < 4 ? 0 : 4), L"\\Device\\NamedPipe\\" + pipeName_)
    {
        connectIo_.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        readIo_.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        writeIo_.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        pipe_ = CreateNamedPipeW((L"\\\\.\\pipe\\" + pipeName_).c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                 PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 1, 0, 4096, 0, nullptr);
        if (pipe_ == INVALID_HANDLE_VALUE || !link_.ok() || connectIo_.hEvent == nullptr || readIo_.hEvent == nullptr ||
            writeIo_.hEvent == nullptr) {
            return;
        }
        // The connection is waited for later: the library opens the path.
        if (ConnectNamedPipe(pipe_, &connectIo_)) {
            connected_ = true;
        } else {
            const DWORD error = GetLastError();
            connected_ = error == ERROR_PIPE_CONNECTED;
            if (error != ERROR_IO_PENDING && !connected_) return;
        }
        ok = true;
    }

    ~PipeDevice()
    {
        if (pipe_ != INVALID_HANDLE_VALUE) {
            // Nothing of this object may be written by the system afterwards.
            CancelIoEx(pipe_, nullptr);
            DWORD ignored = 0;
            if (!connected_) GetOverlappedResult(pipe_, &connectIo_, &ignored, TRUE);
            DisconnectNamedPipe(pipe_);
            CloseHandle(pipe_);
        }
        for (HANDLE event : {connectIo_.hEvent, readIo_.hEvent, writeIo_.hEvent}) {
            if (event != nullptr) CloseHandle(event);
        }
    }
    PipeDevice(const PipeDevice&) = delete;
    PipeDevice& operator=(const PipeDevice&) = delete;

    // True once the library has opened the device path.
    bool WaitConnected(DWORD limitMs)
    {
        if (connected_) return true;
        DWORD ignored = 0;
        if (WaitForSingleObject(connectIo_.hEvent, limitMs) != WAIT_OBJECT_0) return false;
        connected_ = GetOverlappedResult(pipe_, &connectIo_, &ignored, FALSE) != FALSE;
        return connected_;
    }

    // One message the library wrote; false when none arrived in time.
    bool ReadMessage(std::vector<uint8_t>* message, DWORD limitMs)
    {
        uint8_t buffer[1024];
        DWORD count = 0;
        if (!Finish(ReadFile(pipe_, buffer, sizeof buffer, nullptr, &readIo_), &readIo_, limitMs, &count)) {
            return false;
        }
        message->assign(buffer, buffer + count);
        return true;
    }

    // Bytes the library wrote that no ReadMessage has taken yet.
    DWORD Waiting() const
    {
        DWORD available = 0;
        return PeekNamedPipe(pipe_, nullptr, 0, nullptr, &available, nullptr) ? available : 0;
    }

    // One message to the library; true once its read has taken it.
    bool WriteMessage(const std::vector<uint8_t>& message, DWORD limitMs)
    {
        DWORD count = 0;
        const BOOL started = WriteFile(pipe_, message.data(), static_cast<DWORD>(message.size()), nullptr, &writeIo_);
        return Finish(started, &writeIo_, limitMs, &count) && count == message.size();
    }

    bool ok = false;

private:
    static int& Serial()
    {
        static int serial = 0;
        return serial;
    }

    // Waits for an overlapped operation; one that does not end in time is
    // cancelled and collected, so its buffer is free again on return.
    bool Finish(BOOL started, OVERLAPPED* io, DWORD limitMs, DWORD* count)
    {
        if (!started && GetLastError() != ERROR_IO_PENDING) return false;
        if (WaitForSingleObject(io->hEvent, limitMs) == WAIT_OBJECT_0) {
            return GetOverlappedResult(pipe_, io, count, FALSE) != FALSE;
        }
        CancelIoEx(pipe_, io);
        GetOverlappedResult(pipe_, io, count, TRUE);
        return false;
    }

    std::wstring pipeName_;
    ObjectLink link_;
    HANDLE pipe_ = INVALID_HANDLE_VALUE;
    OVERLAPPED connectIo_{};
    OVERLAPPED readIo_{};
    OVERLAPPED writeIo_{};
    bool connected_ = false;
};

}  // namespace winetest
