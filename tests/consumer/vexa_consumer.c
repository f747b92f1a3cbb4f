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
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <vexa.h>

#define FRAMES 25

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
