// The console's records as JSON, one shape each, shared by the HTTP routes
// and the WebSocket messages.
#pragma once
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "common/frame.h"
#include "console/console_model.h"
#include "console/local_layer.h"

namespace bridge {
namespace console {

// {"id":..,"class":..,..,"local":{"held":N,"blackout":bool}}; `layer` may be
// nullptr (held 0).
nlohmann::json InterfaceJson(const InterfaceRecord& record, const LocalLayer* layer, bool blackout);
// {"start_code":0,"slots":[...]} (no slots for a frame of size 0).
nlohmann::json FrameJson(const Frame& frame);
// {"blackout":bool,"slots":[{"slot":1,"mode":"park","value":255},...]}, held
// slots only, ascending.
nlohmann::json LayerJson(const LocalLayer& layer, bool blackout);
nlohmann::json NetworkJson(const NetworkView& view);
// {"error":"reason"} as text.
std::string ErrorJson(const std::string& reason);
// One line of JSON; text that is not UTF-8 is written with U+FFFD instead of
// failing.
std::string DumpJson(const nlohmann::json& value);

}  // namespace console
}  // namespace bridge
