/*
 * VexaLib: USB DMX512 lighting interfaces.
 *
 * The whole public interface of the library: eleven functions with plain,
 * undecorated C names, usable from C and C++, and the extensions in their own
 * section after them. A DMX512 frame is 1 to 513
 * bytes: a start code followed by up to 512 slot values.
 *
 * Calling order: optionally list the attached interfaces (VexaEnum_New,
 * VexaEnum_NextW, VexaEnum_NextA or VexaEnum_NextInfo until it returns 0,
 * VexaEnum_Delete); open
 * one (Vexa_Open, Vexa_OpenIDW or Vexa_OpenIDA); any number of
 * Vexa_SetTiming, Vexa_Write and Vexa_Read; Vexa_Close.
 *
 * Errors are results, never exceptions: a null handle, 0 or a count. No call
 * throws, logs or reads any configuration.
 *
 * Threads:
 *  - Open and close calls (Vexa_Open, Vexa_OpenIDW, Vexa_OpenIDA, Vexa_Close)
 *    may come from any threads at once, on any handles: the library runs them
 *    one at a time.
 *  - Data calls (Vexa_Write, Vexa_Read, Vexa_SetTiming) may come from any
 *    thread and may run on other handles while a handle is opened or closed.
 *    On one handle at most one Vexa_Write and one Vexa_Read run at a time (a
 *    write and a read may overlap each other).
 *  - Vexa_Close may overlap the data calls on the handle it closes. Each such
 *    call either ends as it would without the close or returns 0: a call
 *    waiting inside the handle, even with VEXA_INFINITE, and a Vexa_SetTiming
 *    in its pause, return 0 promptly once the close has begun, and a call
 *    that arrives after that returns 0 at once. The handle is freed only after
 *    every call inside it has returned.
 *  - Once Vexa_Close has returned the handle is gone: any later call with it,
 *    a second Vexa_Close included, is the caller's error (its memory may by
 *    then belong to a handle opened since).
 *  - The last Vexa_Close stops and joins the library's worker thread; it must
 *    not be called from a thread the library runs.
 *  - An enumerator is used by one thread at a time; enumerators share nothing
 *    with each other or with open devices, and take no library lock.
 */
#ifndef VEXA_H
#define VEXA_H

#include <stdint.h>
#ifndef __cplusplus
#include <uchar.h>
#endif

#if defined(_WIN32)
/* VEXA_BUILD_DLL: the library itself. VEXA_STATIC: code linked with the
 * library's objects directly instead of through VexaLib.dll. */
#if defined(VEXA_BUILD_DLL)
#define VEXA_API __declspec(dllexport)
#elif defined(VEXA_STATIC)
#define VEXA_API
#else
#define VEXA_API __declspec(dllimport)
#endif
/* The calls use the C calling convention, named here so that a program
 * whose own default is another one (stdcall through /Gz or -mrtd on x86)
 * still calls them as the library expects, by their undecorated names. On
 * x64 there is one convention and the name changes nothing. */
#define VEXA_CALL __cdecl
#else
#define VEXA_API __attribute__((visibility("default")))
#define VEXA_CALL
#endif

#ifdef __cplusplus
#define VEXA_NOEXCEPT noexcept
extern "C" {
#else
#define VEXA_NOEXCEPT
#endif

/* One UTF-16 code unit: the system's wide character on Windows. */
#if defined(_WIN32)
typedef wchar_t VexaChar16;
#else
typedef char16_t VexaChar16;
#endif

/* An open interface. Opaque: created by the open calls, freed by Vexa_Close. */
typedef struct VexaDevice* VexaHandle;
/* A walk over the attached interfaces. Opaque: created by VexaEnum_New, freed
 * by VexaEnum_Delete. */
typedef struct VexaEnum VexaEnum;

/* Buffer sizes for one identifier with its terminator: VexaEnum_NextW writes
 * at most VEXA_ID_MAX_UNITS UTF-16 code units, VexaEnum_NextA at most
 * VEXA_ID_MAX_BYTES bytes. Identifiers are usually 4 or 8 decimal digits.
 * An interface whose instance number or serial number gives no identifier
 * is named by an 8-digit checksum of where it is attached: on Windows its
 * device path; on Linux, for a USB device, its sysfs device path (the
 * controller and the chain of ports, e.g.
 * /devices/pci0000:00/0000:00:14.0/usb1/1-1/1-1.4), not its device node,
 * whose device number changes at every plug-in. Such an identifier stays the
 * same when the interface is plugged into the same port again and across
 * restarts, and differs on another port. */
#define VEXA_ID_MAX_UNITS 16
#define VEXA_ID_MAX_BYTES 46

/* Time-out that waits without limit. */
#define VEXA_INFINITE 0xFFFFFFFFu

/* ---- Enumeration ---------------------------------------------------------- */

/* A new enumerator over the interfaces attached now (interfaces that arrive
 * later are not seen by it). Null only when memory is short. */
VEXA_API VexaEnum* VEXA_CALL VexaEnum_New(void) VEXA_NOEXCEPT;

/* Steps to the next interface and writes its identifier, UTF-16 with a 0
 * terminator, into buffer, which must hold VEXA_ID_MAX_UNITS code units.
 * Interfaces driven over USB come first, then those driven through their
 * device path, each class in the system's order. Returns 1 when an interface
 * was found; 0 when none is left, or enumerator or buffer is null, and the
 * buffer is then untouched. */
VEXA_API int VEXA_CALL VexaEnum_NextW(VexaEnum* enumerator, VexaChar16* buffer) VEXA_NOEXCEPT;

/* As VexaEnum_NextW, the identifier written as UTF-8 with a 0 terminator into
 * buffer, which must hold VEXA_ID_MAX_BYTES bytes. For the same interface it is
 * the same text as VexaEnum_NextW reports. */
VEXA_API int VEXA_CALL VexaEnum_NextA(VexaEnum* enumerator, char* buffer) VEXA_NOEXCEPT;

/* Ends an enumerator; null is ignored. */
VEXA_API void VEXA_CALL VexaEnum_Delete(VexaEnum* enumerator) VEXA_NOEXCEPT;

/* ---- Opening and closing -------------------------------------------------- */

/* Opens the first attached interface (as Vexa_OpenIDW(NULL)). Null when there
 * is none or it cannot be opened. */
VEXA_API VexaHandle VEXA_CALL Vexa_Open(void) VEXA_NOEXCEPT;

/* Opens the first interface, in enumeration order, whose identifier equals id
 * (a 0-terminated UTF-16 text, compared exactly: case and leading zeros
 * count); null id opens the first interface. Returns null when no interface
 * matches or the matching one cannot be opened; later interfaces are not tried
 * then. An open that finds no interface starts no thread. */
VEXA_API VexaHandle VEXA_CALL Vexa_OpenIDW(const VexaChar16* id) VEXA_NOEXCEPT;

/* As Vexa_OpenIDW, id being 0-terminated text in the system's 8-bit character
 * set ("ANSI" code page on Windows, the locale's charset elsewhere). Null id
 * opens the first interface, as for Vexa_OpenIDW. */
VEXA_API VexaHandle VEXA_CALL Vexa_OpenIDA(const char* id) VEXA_NOEXCEPT;

/* Closes the device and frees the handle; null is ignored. Frames still queued
 * are dropped. Calls inside the handle on other threads (a Vexa_Write or
 * Vexa_Read waiting, even with VEXA_INFINITE, a Vexa_SetTiming pausing) end
 * promptly and return 0, and the handle is freed only after the last of them
 * has returned. The last close stops the library's worker thread before it
 * returns. Any call with the handle after Vexa_Close has returned, another
 * Vexa_Close included, is the caller's error. */
VEXA_API void VEXA_CALL Vexa_Close(VexaHandle handle) VEXA_NOEXCEPT;

/* ---- Data ----------------------------------------------------------------- */

/* Hands one frame to the device. Waits up to timeout_ms (0: only looks;
 * VEXA_INFINITE: without limit) until the library has taken the previous
 * frame, then copies min(length, 513) bytes of data. The frame is length bytes
 * clamped to 1..513: length 0 sends one byte repeating the previous start code
 * (0 at first), more than 513 sends the first 513 bytes. Returns 1 when the
 * frame was accepted (not yet sent: at most one frame is on its way and one
 * more waits); 0 for a null handle, null data with a non-zero length, when
 * the wait ended without the buffer coming back, or when the handle is being
 * closed (Vexa_Close on another thread ends the wait), and nothing changed
 * then. On Windows a thread with pending window messages gets 0 at once unless
 * the buffer is already free. */
VEXA_API int VEXA_CALL Vexa_Write(VexaHandle handle, const uint8_t* data, uint32_t length,
                                  uint32_t timeout_ms) VEXA_NOEXCEPT;

/* Waits up to timeout_ms for a received frame, copies min(length, frame
 * length) bytes of it into buffer and returns that count; the frame is then
 * consumed (length 0 gives it up and returns 0). Returns 0 for a null handle,
 * a null buffer with a non-zero length, when no frame arrived in time, or when
 * the handle is being closed (Vexa_Close on another thread ends the wait); a
 * frame arriving later stays for the next call. On Windows a thread with
 * pending window messages gets 0 at once unless a frame is already there. */
VEXA_API int VEXA_CALL Vexa_Read(VexaHandle handle, uint8_t* buffer, uint32_t length,
                                 uint32_t timeout_ms) VEXA_NOEXCEPT;

/* Sends the three output timing values to the device, then pauses 100 ms so
 * that it can take them. The device receives each value as one byte: its low
 * 8 bits (the value modulo 256, a negative value taken in two's complement).
 * Values 0 to 255 arrive unchanged; any other value is neither refused nor
 * clamped but arrives truncated: 256 as 0, 300 as 44, -1 as 255, -256 as 0.
 * Returns 1 for any handle, whether or not the device took them; 0 at once
 * for a null handle or one being closed, and 0 when Vexa_Close on another
 * thread cut the pause short (the device may have taken the values or not).
 * Window messages do not cut the pause short. */
VEXA_API int VEXA_CALL Vexa_SetTiming(VexaHandle handle, int32_t value1, int32_t value2, int32_t value3) VEXA_NOEXCEPT;

/* ==== Extensions ============================================================
 *
 * Calls added after the eleven above, which keep their behaviour unchanged.
 * A structure one of these calls fills starts with a uint32_t size that the
 * caller sets to the size of the structure it knows (sizeof); the library
 * fills no more than that, so a structure may grow at its end in later
 * versions without breaking programs built against earlier ones. Texts in
 * such structures are UTF-8 with a 0 terminator, within the byte bound stated
 * for each field (terminator included); a text longer than its field is cut
 * only where a whole character ends, unless the field says otherwise. Fields use fixed-width types only, with
 * no padding between them, so a structure is laid out the same by every
 * compiler on every system.
 */

/* ---- Version -------------------------------------------------------------- */

/* The version of this header, the library's project version. */
#define VEXA_VERSION_MAJOR 1
#define VEXA_VERSION_MINOR 0
#define VEXA_VERSION_PATCH 0
#define VEXA_VERSION_STRING "1.0.0"
/* A version packed into one number: major in bits 16 to 23, minor in bits 8
 * to 15, patch in bits 0 to 7 (each 0 to 255), so later versions compare
 * greater. */
#define VEXA_MAKE_VERSION(major, minor, patch) ((((major)&0xFFu) << 16) | (((minor)&0xFFu) << 8) | ((patch)&0xFFu))
#define VEXA_VERSION VEXA_MAKE_VERSION(VEXA_VERSION_MAJOR, VEXA_VERSION_MINOR, VEXA_VERSION_PATCH)

/* The version of the library actually loaded, packed as VEXA_MAKE_VERSION
 * packs it; it equals VEXA_VERSION when program and library come from the
 * same release. Any thread, at any time, before any other call. */
VEXA_API uint32_t VEXA_CALL Vexa_GetVersion(void) VEXA_NOEXCEPT;

/* ---- Interface details ---------------------------------------------------- */

/* How an interface is driven (VexaInterfaceInfo.interface_class). */
#define VEXA_CLASS_USB 0u  /* through USB pipes */
#define VEXA_CLASS_FILE 1u /* through reads and writes on its device path */

/* VexaInterfaceInfo.flags */
/* vendor_id and product_id are known (both are 0 otherwise). */
#define VEXA_INFO_USB_IDS 0x1u
/* The serial number was longer than its field, which holds its start. */
#define VEXA_INFO_SERIAL_CUT 0x2u
/* The device path was longer than its field, which is then empty: a path cut
 * short would name another device or none. */
#define VEXA_INFO_PATH_TOO_LONG 0x4u

/* Field bounds in bytes, terminator included. A serial of ASCII characters
 * as long as a USB device can report (126) always fits whole. */
#define VEXA_SERIAL_MAX_BYTES 128
#define VEXA_PATH_MAX_BYTES 512

/* One interface as VexaEnum_NextInfo describes it. 704 bytes, aligned to 4. */
typedef struct VexaInterfaceInfo {
    uint32_t size;            /* set by the caller: sizeof(VexaInterfaceInfo) */
    uint32_t interface_class; /* VEXA_CLASS_USB or VEXA_CLASS_FILE */
    uint32_t flags;           /* VEXA_INFO_* */
    uint16_t vendor_id;       /* USB vendor id; 0 unless VEXA_INFO_USB_IDS */
    uint16_t product_id;      /* USB product id; 0 unless VEXA_INFO_USB_IDS */
    /* The identifier, the same text VexaEnum_NextA reports. */
    char identifier[VEXA_ID_MAX_BYTES];
    uint8_t reserved[2]; /* 0 */
    /* The interface's serial number (its driver's serial value where it has
     * one, else the USB device's serial number); empty when there is none. */
    char serial[VEXA_SERIAL_MAX_BYTES];
    /* The path the library opens the interface by: a device node such as
     * /dev/bus/usb/001/004 on Linux, a \\?\... device interface path on
     * Windows. */
    char device_path[VEXA_PATH_MAX_BYTES];
} VexaInterfaceInfo;

/* The size of the first version of VexaInterfaceInfo: the least size the
 * call accepts. */
#define VEXA_INTERFACE_INFO_SIZE_V1 704u

/* As VexaEnum_NextW, the same walk (same order, same end; the calls may be
 * mixed on one enumerator, each taking one step), describing the interface
 * reached in *info. info->size must be set by the caller: at least
 * VEXA_INTERFACE_INFO_SIZE_V1; the call fills the fields of the structure it
 * knows that lie within info->size, leaves size and any bytes beyond those
 * fields alone. Returns 1 when an interface was found; 0 when none is left,
 * when enumerator or info is null, or when info->size is smaller than
 * VEXA_INTERFACE_INFO_SIZE_V1, and *info is then untouched; in the last two
 * cases the walk does not move on either. */
VEXA_API int VEXA_CALL VexaEnum_NextInfo(VexaEnum* enumerator, VexaInterfaceInfo* info) VEXA_NOEXCEPT;


/* ---- Handle status -------------------------------------------------------- */

/* VexaStatus.state: the interface is open and frames flow. */
#define VEXA_STATE_RUNNING 1u
/* VexaStatus.state: the interface has gone (unplugged, or its transfers fail
 * as a device that has gone) and the handle waits for an interface with the
 * same identifier to come back, which it then opens by itself: it sends the
 * last timing values and the latest frame written again, and input resumes.
 * Meanwhile Vexa_Write accepts frames (the newest is kept for the interface's
 * return, older ones count as replaced), Vexa_Read times out and
 * Vexa_SetTiming returns 1 (its values are kept for the return). */
#define VEXA_STATE_DISCONNECTED 2u

/* What a handle is doing and what it did since it was opened. The counters
 * run from the open on, across reconnections, and never go back. Ticks are
 * the library's millisecond clock (timeGetTime on Windows, CLOCK_MONOTONIC in
 * milliseconds elsewhere, both cut to 32 bits, so they wrap after 49.7 days);
 * a tick means nothing while its counter is 0. */
typedef struct VexaStatus {
    /* Set by the caller: sizeof(VexaStatus). */
    uint32_t size;
    /* VEXA_STATE_RUNNING or VEXA_STATE_DISCONNECTED. */
    uint32_t state;
    /* The identifier the handle was opened with (the interface's identifier
     * when it was opened without one): UTF-8 with a 0 terminator, at most
     * VEXA_ID_MAX_BYTES bytes with it; the bytes after the terminator are 0. */
    char identifier[VEXA_ID_MAX_BYTES];
    /* 0. */
    uint8_t reserved[2];
    /* Frames accepted by Vexa_Write. */
    uint64_t frames_written;
    /* Transfers to the interface that it took, frames sent again after a
     * reconnection included. */
    uint64_t frames_sent;
    /* Frames accepted while the interface was away and replaced by a newer
     * frame before it came back. */
    uint64_t frames_replaced;
    /* Frames received from the interface. */
    uint64_t frames_received;
    /* Received frames dropped for a newer one before a Vexa_Read took them. */
    uint64_t frames_overwritten;
    /* Transfers to the interface that failed. */
    uint64_t writes_failed;
    /* Reads from the interface that failed, the end of a device's input
     * included. */
    uint64_t reads_failed;
    /* Times the handle opened its interface again by itself. */
    uint64_t reconnections;
    /* Tick of the last frame the interface took. */
    uint32_t last_sent_ms;
    /* Tick of the last frame received. */
    uint32_t last_received_ms;
} VexaStatus;

/* The size of the first VexaStatus: a size field smaller than this is refused. */
#define VEXA_STATUS_SIZE_V1 128u

/* Fills *status for handle, up to status->size bytes (fields that do not fit
 * whole are left alone, and so is the size field). Returns 1; 0 when handle is
 * null or not open (being closed, or closed), status is null or status->size
 * is smaller than VEXA_STATUS_SIZE_V1, and then *status is untouched. Takes no
 * lock that the library's thread holds for long, allocates nothing and does
 * not wait: cheap enough to call once per frame, from any thread, also while
 * other calls run on the handle. */
VEXA_API int VEXA_CALL Vexa_GetStatus(VexaHandle handle, VexaStatus* status) VEXA_NOEXCEPT;

/* ---- Pacing writes -------------------------------------------------------- */

/* Waits up to timeout_ms (0: only looks; VEXA_INFINITE: without limit) until
 * Vexa_Write would take a frame at once, and takes nothing: a program that
 * makes its frames on demand waits here, then makes the newest frame and
 * writes it with a timeout of 0, so the interface is handed frames at the
 * pace it takes them and never an older one than the program has. Returns 1
 * then; 0 for a null handle, when the wait ended without the buffer coming
 * back, or when the handle is being closed (Vexa_Close on another thread ends
 * the wait). Another thread's Vexa_Write may take the buffer first: the 1 is
 * what the buffer was, not a reservation. May run beside any call on the
 * handle. On Windows a thread with pending window messages gets 0 at once
 * unless the buffer is already free, as for Vexa_Write. */
VEXA_API int VEXA_CALL Vexa_WaitWritable(VexaHandle handle, uint32_t timeout_ms) VEXA_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* VEXA_H */
