// The bridge's recording (--record FILE): every frame its routes hand to
// their interfaces, with its time, into a new show file whose universes are
// the interfaces (by identifier), so that --play or a [[show]] plays it back
// to them (`vexa play` maps sACN and Art-Net universes only). A frame equal
// to the interface's last one is not written again. A write that fails (a
// full disk) ends the recording with a log line; the interfaces' output goes
// on as before. On the I/O thread.
#pragma once
#include <chrono>
#include <string>
#include <vector>

#include "common/frame.h"
#include "program/platform.h"
#include "program/show_file.h"
#include "program/routes.h"
#include "show/show_writer.h"

namespace bridge {
namespace program {

class BridgeRecorder {
public:
    explicit BridgeRecorder(Routes& routes) : routes_(routes), sink_(file_), writer_(&sink_) {}

    // Makes the file (an existing one is refused) and starts the show.
    bool Start(const std::string& path, std::string* error);
    // Route `index` handed `frame` to its interface.
    void Shown(size_t index, const Frame& frame);
    // Closes the blocks of a quiet show in time (every tick).
    void Tick();
    // Ends the show and logs what it holds.
    void Finish();

private:
    show::Ticks Now() const;
    void Check(show::WriteResult result);

    Routes& routes_;
    AppendFile file_;
    ShowFileSink sink_;
    show::ShowWriter writer_;
    std::string path_;
    bool recording_ = false;
    std::chrono::steady_clock::time_point start_;
    std::vector<size_t> universeOf_;  // per route, its interface's universe in the show
    std::vector<Frame> last_;         // per universe, the frame written last
};

}  // namespace program
}  // namespace bridge
