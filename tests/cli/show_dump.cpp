// Prints a show file as its reader gives it, for the tests of vexa record
// and vexa play: one line per universe of the header, then per frame
//   frame MS UNIVERSE LENGTH START V1,V2,...   (MS: its time in milliseconds)
// a line "skipped MS" for each damaged block passed over, and one last line
// with how the show ended (end, torn, unfinished) or why it did not open.
//   vexa_show_dump FILE
#include <cstdio>
#include <vector>

#include "show/show_reader.h"

int main(int argc, char** argv)
{
    using namespace bridge::show;
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
        return 2;
    }
    std::FILE* in = std::fopen(argv[1], "rb");
    if (in == nullptr) {
        std::perror(argv[1]);
        return 2;
    }
    std::vector<uint8_t> bytes;
    uint8_t buffer[65536];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, in)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
    std::fclose(in);
    ShowReader reader;
    const OpenResult opened = reader.Open(bytes.data(), bytes.size());
    if (opened != OpenResult::Ok) {
        std::printf("refused %s\n", ToText(opened));
        return 0;
    }
    const double msPerTick = reader.Info().tickMicros / 1000.0;
    for (size_t u = 0; u < reader.Info().universeCount; ++u) {
        std::printf("universe %zu %u %u\n", u, static_cast<unsigned>(reader.Universe(u).kind),
                    reader.Universe(u).number);
    }
    double last = 0;
    for (;;) {
        ShowFrame f;
        const ReadResult r = reader.Next(&f);
        if (r == ReadResult::Skipped) {
            std::printf("skipped %.3f\n", last);
            continue;
        }
        if (r != ReadResult::Frame) {
            std::printf("%s\n", r == ReadResult::End ? "end" : r == ReadResult::EndTorn ? "torn" : "unfinished");
            break;
        }
        last = static_cast<double>(f.time) * msPerTick;
        std::printf("frame %.3f %zu %u", last, f.universe, f.frame->size);
        for (size_t i = 0; i < f.frame->size; ++i)
            std::printf("%s%u", i == 0 ? " " : i == 1 ? " " : ",", f.frame->bytes[i]);
        std::printf("\n");
    }
    return 0;
}
