// The status model as a JSON value (nlohmann-json): the record of the status
// file, of `--status-json` and of the web console's status, each field in
// the order the record has always had (ordered_json).
#pragma once
#include <nlohmann/json.hpp>
#include <string>

#include "program/status_model.h"

namespace bridge {
namespace program {

nlohmann::ordered_json StatusRecord(const BridgeStatus& status);
// One show's record (the "shows" of StatusRecord).
nlohmann::ordered_json ShowRecord(const ShowStatus& show);

// The model back from a record; false with `error` (which field, and why)
// when it is no such record. A field that is missing keeps the model's
// default, so that a record of a bridge of another version still reads; a
// field of the wrong type refuses the whole record.
bool StatusFromRecord(const nlohmann::ordered_json& record, BridgeStatus* status, std::string* error);

}  // namespace program
}  // namespace bridge
