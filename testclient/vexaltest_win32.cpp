// VexaLTest for Windows: one window; a click closes the device or opens it
// again, and while it is open a zero frame leaves every 40 ms.
#include <windows.h>

#include <cstdint>

#include "vexa.h"

namespace {

HINSTANCE instance = nullptr;
VexaHandle device = nullptr;
const uint8_t frame[513] = {};  // start code 0 and 512 slots at 0

constexpr UINT_PTR kFrameTimer = 1;

void Open(HWND window)
{
    device = Vexa_Open();
    if (device != nullptr) {
        Vexa_SetTiming(device, 100, 100, 100);
        SetTimer(window, kFrameTimer, 40, nullptr);
    } else {
        // The window stays open with no device; the next click tries again.
        MessageBoxA(nullptr, "No Vexa", nullptr, MB_OK);
    }
}

void Close(HWND window)
{
    if (device == nullptr) return;
    KillTimer(window, kFrameTimer);
    Vexa_Close(device);
    device = nullptr;
}

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_CREATE: Open(window); break;
    case WM_TIMER:
        // A frame that is not accepted is not retried: the next tick sends the next one.
        if (device != nullptr) Vexa_Write(device, frame, sizeof frame, 10);
        return 0;
    case WM_LBUTTONDOWN:
        if (device == nullptr) {
            Open(window);
        } else {
            Close(window);
        }
        return 0;
    case WM_PAINT: {
        PAINTSTRUCT paint;
        HDC dc = BeginPaint(window, &paint);
        FillRect(dc, &paint.rcPaint, reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_WINDOW + 1)));
        EndPaint(window, &paint);
        return 0;
    }
    case WM_DESTROY:
        Close(window);
        PostQuitMessage(0);
        break;
    default: break;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

}  // namespace

int WINAPI WinMain(HINSTANCE hInstance, HINSTANCE, LPSTR, int)
{
    instance = hInstance;

    WNDCLASSEXA windowClass = {};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = WindowProc;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = "VEXALTEST";
    RegisterClassExA(&windowClass);

    CreateWindowExA(0, "VEXALTEST", "VexaLTest", WS_OVERLAPPEDWINDOW | WS_VISIBLE, CW_USEDEFAULT, CW_USEDEFAULT, 200,
                    100, nullptr, nullptr, instance, nullptr);

    MSG message;
    while (GetMessageA(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
    return 0;
}
