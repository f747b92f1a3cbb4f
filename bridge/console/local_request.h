// The bodies that change the console's state (PUT and DELETE of an
// interface's local layer, POST of the blackout, and the same fields in the
// WebSocket's messages), checked whole before anything is applied: a body
// that fails any check changes nothing. Pure.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "console/local_layer.h"
#include "console/slot_range.h"

namespace bridge {
namespace console {

struct SlotValue {
    SlotRange range;
    uint8_t value = 0;
};

struct LocalSetRequest {
    SlotMode mode = SlotMode::Park;
    std::vector<SlotValue> slots;  // no two ranges overlap
};

struct LocalReleaseRequest {
    bool all = true;
    std::vector<SlotRange> slots;  // when not all
};

// {"mode":"park"|"htp","slots":{"1":255,"10-20":128}}: keys as ParseSlotKey
// takes them, values integers 0-255, no slot named twice. Other fields are
// not read. False with the reason in `error` otherwise.
bool ParseLocalSet(const nlohmann::json& body, LocalSetRequest* request, std::string* error);
// {"slots":["1","10-20"]}; without "slots" every slot when `slotsOptional`
// (the WebSocket's release), else a missing field.
bool ParseLocalRelease(const nlohmann::json& body, bool slotsOptional, LocalReleaseRequest* request,
                       std::string* error);
// {"on":true|false}.
bool ParseBlackout(const nlohmann::json& body, bool* on, std::string* error);

}  // namespace console
}  // namespace bridge
