// The console's model of the bridge's shows: the status's records, and the
// players started and stopped on the I/O thread.
#include "program/console_model_impl.h"
#include "program/status_json.h"

namespace bridge {
namespace program {

// Without players set the answer is an empty array, "[]".
std::string ProgramConsoleModel::ShowsJson() const
{
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    if (shows_ != nullptr) {
        for (const ShowStatus& s : shows_->Status()) list.push_back(ShowRecord(s));
    }
    // Compact output; bytes that are not valid UTF-8 are replaced, where the default handler would
    // throw.
    return list.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

console::ShowResult ProgramConsoleModel::PlayShow(const std::string& name, int priority, int loop,
                                                  const std::string& by, std::string* error)
{
    // The null test comes first and guards the call after it. An unknown name is NotFound, so a
    // refusal by Play itself can only mean BadRequest.
    if (shows_ == nullptr || !shows_->Exists(name)) {
        *error = "no show " + name;
        return console::ShowResult::NotFound;
    }
    return shows_->Play(name, priority, loop, by, error) ? console::ShowResult::Ok : console::ShowResult::BadRequest;
}

console::ShowResult ProgramConsoleModel::StopShow(const std::string& name, const std::string& by, std::string* error)
{
    if (shows_ == nullptr || !shows_->Exists(name)) {
        *error = "no show " + name;
        return console::ShowResult::NotFound;
    }
    // The show is known to exist here, so false from Stop is reported as NotPlaying.
    return shows_->Stop(name, by, error) ? console::ShowResult::Ok : console::ShowResult::NotPlaying;
}

}  // namespace program
}  // namespace bridge
