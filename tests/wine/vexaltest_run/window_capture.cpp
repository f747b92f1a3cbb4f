/*
 * Copies a window's rectangle from the screen into a memory bitmap, reads it back as 24-bit rows
 * and writes those behind the two bitmap headers. Because the source is the screen and not the
 * window itself, whatever covers the window is in the picture too. The file is created only once
 * all rows have been read, so an earlier failure leaves the path untouched.
 */
#include "window_capture.h"

#include <cstdint>
#include <vector>

namespace vexaltest_run {

namespace {

// Rows of a 24-bit bitmap are padded to whole 32-bit words.
DWORD RowBytes(LONG width) { return (static_cast<DWORD>(width) * 3 + 3) & ~DWORD{3}; }

bool WriteBitmapFile(const std::wstring& path, const BITMAPINFOHEADER& header, const std::vector<uint8_t>& pixels)
{
    BITMAPFILEHEADER file{};
    file.bfType = 0x4D42;  // "BM"
    // The pixels follow both headers directly, since a 24-bit bitmap needs no colour table: 14 +
    // 40 bytes give an offset of 54.
    file.bfOffBits = sizeof file + sizeof header;
    file.bfSize = file.bfOffBits + static_cast<DWORD>(pixels.size());
    HANDLE out = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (out == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    bool ok = WriteFile(out, &file, sizeof file, &written, nullptr) &&
              WriteFile(out, &header, sizeof header, &written, nullptr) &&
              WriteFile(out, pixels.data(), static_cast<DWORD>(pixels.size()), &written, nullptr);
    CloseHandle(out);
    return ok;
}

}  // namespace

bool SaveWindowPicture(HWND window, const std::wstring& path)
{
    RECT rect;
    if (!GetWindowRect(window, &rect)) return false;
    const LONG width = rect.right - rect.left;
    const LONG height = rect.bottom - rect.top;
    if (width <= 0 || height <= 0) return false;

    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
    HGDIOBJ previous = SelectObject(memory, bitmap);
    const bool copied = BitBlt(memory, 0, 0, width, height, screen, rect.left, rect.top, SRCCOPY | CAPTUREBLT);
    // GetDIBits requires that the bitmap is not selected into a device context, so it is taken out
    // before the read.
    SelectObject(memory, previous);

    BITMAPINFOHEADER header{};
    header.biSize = sizeof header;
    header.biWidth = width;
    header.biHeight = height;  // bottom-up, as bitmap files store rows
    header.biPlanes = 1;
    header.biBitCount = 24;
    header.biCompression = BI_RGB;
    // A width of 5 needs 15 bytes of colour and one of padding, so 16 for each row.
    std::vector<uint8_t> pixels(static_cast<size_t>(RowBytes(width)) * static_cast<size_t>(height));
    const bool read = copied && GetDIBits(memory, bitmap, 0, static_cast<UINT>(height), pixels.data(),
                                          reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS) == height;
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    header.biSizeImage = static_cast<DWORD>(pixels.size());
    return read && WriteBitmapFile(path, header, pixels);
}

}  // namespace vexaltest_run
