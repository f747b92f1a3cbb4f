// How `vexa bridge --snapshot NAME -d ID` asks the bridge running with the
// same state file for a snapshot, with no listening socket: through two
// small files beside the state file, in the state folder that only the
// bridge's user may write to.
//
//   <state file>.snapshot-request   made by the asker: new or not at all
//                                   (never through a link, never over another
//                                   asker's), readable by its owner alone
//   <state file>.snapshot-answer    put in place whole by the bridge
//
// The request names the snapshot, the interface and a random ticket. The
// bridge looks for it at every tick (100 ms), removes it before anything
// else (a link there is removed unread), takes the snapshot and answers
// with the ticket and "ok" or the reason. The asker waits for the answer
// with its ticket and removes it; one request at a time: a second asker
// finds the name taken and is told to try again.
#pragma once
#include <functional>
#include <string>

namespace bridge {
namespace program {

std::string SnapshotRequestPath(const std::string& statePath);
std::string SnapshotAnswerPath(const std::string& statePath);

// The bridge's side: takes a waiting request, if any, and answers it with
// what `take(name, interfaceId, &error)` says. Quick when there is none (one
// look at the folder).
using SnapshotTake = std::function<bool(const std::string& name, const std::string& id, std::string* error)>;
void AnswerSnapshotRequest(const std::string& statePath, const SnapshotTake& take);

// The asker's side: asks and waits up to `waitMs` for the answer. False with
// `error` (a bad name, no bridge answering, the bridge's refusal).
bool AskForSnapshot(const std::string& statePath, const std::string& name, const std::string& id, long waitMs,
                    std::string* error);

}  // namespace program
}  // namespace bridge
