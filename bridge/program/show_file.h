// A show file as the programs read and write it: read whole into memory (a
// show plays from memory), and written through the append-only file, each
// of the writer's blocks whole; its universes named and matched to mappings.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "program/config.h"
#include "program/platform.h"
#include "show/show_writer.h"

namespace bridge {
namespace program {

// The file's bytes; false with `error` (the system's words) when it cannot
// be read.
bool ReadShowFile(const std::string& path, std::vector<uint8_t>* out, std::string* error);

// "sACN 1", "Art-Net 0:0:1", "interface 2468": a show's universe in messages
// and the status.
std::string ShowUniverseName(const show::ShowUniverse& u);
// The show's universe is mapping `m`'s sACN universe or Art-Net
// Port-Address (an interface's universe is none).
bool SameUniverse(const Mapping& m, const show::ShowUniverse& u);

// The writer's sink: the file, with the system's words for a write that
// failed.
class ShowFileSink final : public show::ShowSink {
public:
    explicit ShowFileSink(AppendFile& file) : file_(file) {}
    bool Append(const uint8_t* bytes, size_t size) override { return file_.Append(bytes, size, &error_); }
    const std::string& Error() const { return error_; }

private:
    AppendFile& file_;
    std::string error_;
};

}  // namespace program
}  // namespace bridge
