// A picture of a window as the display shows it, saved as a .bmp file.
#pragma once
#include <windows.h>

#include <string>

namespace vexaltest_run {

// Copies the window's rectangle of the screen, frame included, into a 24-bit
// bitmap file; false when the window or the file cannot be had.
bool SaveWindowPicture(HWND window, const std::wstring& path);

}  // namespace vexaltest_run
