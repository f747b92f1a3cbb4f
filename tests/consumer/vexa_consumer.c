/* A program outside VexaLib's tree that uses the library as an application
 * would: built only against the installed files (vexa.h, the library, vexa.pc
 * or the CMake package), in C, so that it also shows that vexa.h is valid C.
 *
 * It lists the interfaces, opens the first one by its identifier, sets the
 * timing, sends frames, reads once with a short time-out and closes; then it
 * reads its standard input until 'q' or the end (the emulated interface's
 * host talks to its program that way). Every result is checked against what
 * vexa.h promises; the exit status is 0 only when all of them hold.
 *   vexa_consumer [expected-identifier]
 */
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <vexa.h>

#define FRAMES 25

/* The structures' layout is fixed: the same on every compiler and system, on
 * 32-bit and 64-bit Windows alike. */
_Static_assert(sizeof(VexaInterfaceInfo) == VEXA_INTERFACE_INFO_SIZE_V1, "VexaInterfaceInfo: 704 bytes");
_Static_assert(offsetof(VexaInterfaceInfo, identifier) == 16, "VexaInterfaceInfo.identifier");
_Static_assert(offsetof(VexaInterfaceInfo, serial) == 64, "VexaInterfaceInfo.serial");
_Static_assert(offsetof(VexaInterfaceInfo, device_path) == 192, "VexaInterfaceInfo.device_path");
_Static_assert(sizeof(VexaStatus) == VEXA_STATUS_SIZE_V1, "VexaStatus: 128 bytes");
_Static_assert(offsetof(VexaStatus, identifier) == 8, "VexaStatus.identifier");
_Static_assert(offsetof(VexaStatus, frames_written) == 56, "VexaStatus.frames_written");
_Static_assert(offsetof(VexaStatus, reconnections) == 112, "VexaStatus.reconnections");
_Static_assert(offsetof(VexaStatus, last_received_ms) == 124, "VexaStatus.last_received_ms");

static int failures = 0;

static void Check(int ok, const char* what)
{
    printf("%s: %s\n", ok ? "ok  " : "FAIL", what);
    if (!ok) ++failures;
}

/* The UTF-16 identifier as ASCII, '?' for anything else. */
static void Narrow(const VexaChar16* wide, char* out, size_t size)
{
    size_t i = 0;
    for (; i + 1 < size && wide[i] != 0; ++i) out[i] = wide[i] < 0x80 ? (char)wide[i] : '?';
    out[i] = '\0';
}

int main(int argc, char** argv)
{
    const char* expected = argc > 1 ? argv[1] : NULL;
    char first[VEXA_ID_MAX_BYTES] = "";
    char id[VEXA_ID_MAX_BYTES];
    VexaChar16 wide[VEXA_ID_MAX_UNITS];
    char narrowed[VEXA_ID_MAX_UNITS];
    int count = 0;
    int found = 0;

    VexaEnum* list = VexaEnum_New();
    Check(list != NULL, "VexaEnum_New gives an enumerator");
    while (list != NULL && VexaEnum_NextA(list, id)) {
        printf("interface %d: %s\n", count, id);
        if (count == 0) strcpy(first, id);
        if (expected != NULL && strcmp(id, expected) == 0) found = 1;
        ++count;
    }
    VexaEnum_Delete(list);
    Check(count > 0, "at least one interface is listed");
    if (expected != NULL) Check(found, "the expected identifier is listed");

    list = VexaEnum_New();
    Check(list != NULL && VexaEnum_NextW(list, wide) == 1, "VexaEnum_NextW gives the first interface");
    Narrow(wide, narrowed, sizeof narrowed);
    Check(strcmp(narrowed, first) == 0, "VexaEnum_NextW and VexaEnum_NextA agree");
    VexaEnum_Delete(list);

    /* The structures as this compiler lays them out, filled by the library. */
    VexaInterfaceInfo info;
    memset(&info, 0, sizeof info);
    info.size = sizeof info;
    list = VexaEnum_New();
    Check(list != NULL && VexaEnum_NextInfo(list, &info) == 1, "VexaEnum_NextInfo describes the first interface");
    VexaEnum_Delete(list);
    Check(info.size == sizeof info && strcmp(info.identifier, first) == 0,
          "VexaEnum_NextInfo gives the identifier VexaEnum_NextA gives");

    Check(Vexa_OpenIDA("no such interface") == NULL, "an unknown identifier opens nothing");

    VexaHandle device = Vexa_OpenIDA(first);
    Check(device != NULL, "Vexa_OpenIDA opens the first interface");
    if (device != NULL) {
        uint8_t frame[513];
        uint8_t input[513];
        int written = 0;
        Check(Vexa_SetTiming(device, 100, 100, 100) == 1, "Vexa_SetTiming returns 1");
        for (int n = 0; n < FRAMES; ++n) {
            frame[0] = 0;
            for (int slot = 1; slot < 513; ++slot) frame[slot] = (uint8_t)(slot + n);
            written += Vexa_Write(device, frame, sizeof frame, 1000);
        }
        printf("frames accepted: %d of %d\n", written, FRAMES);
        Check(written == FRAMES, "Vexa_Write accepts every frame");
        VexaStatus status;
        memset(&status, 0, sizeof status);
        status.size = sizeof status;
        Check(Vexa_GetStatus(device, &status) == 1, "Vexa_GetStatus fills the status");
        Check(status.size == sizeof status && status.state == VEXA_STATE_RUNNING &&
                  strcmp(status.identifier, first) == 0 && status.frames_written == (uint64_t)written,
              "the status names the interface and counts the frames written");
        Check(Vexa_Read(device, input, sizeof input, 50) == 0, "Vexa_Read with nothing received returns 0");
        Check(Vexa_Write(NULL, frame, sizeof frame, 0) == 0, "Vexa_Write with a null handle returns 0");
        Vexa_Close(device);
    }

    int c;
    while ((c = getchar()) != EOF && c != 'q') {
    }
    printf("%s: %d check(s) failed\n", failures == 0 ? "PASS" : "FAIL", failures);
    return failures == 0 ? 0 : 1;
}
