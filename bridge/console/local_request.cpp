/*
 * Turns parsed JSON bodies into typed requests to hold slots, release them or switch the blackout.
 * The set and release parsers fill a local request while they check, and assign it to the caller's
 * only after the last check, so a refused body leaves the caller's request as it was. Keys go
 * through ParseSlotKey, which gives 1-based ranges. On failure the first problem found is written
 * to the error text and parsing stops there.
 */
#include "console/local_request.h"

#include <bitset>

#include <nlohmann/json.hpp>

#include "common/frame.h"

namespace bridge {
namespace console {

namespace {

using nlohmann::json;

// The key as the client wrote it, for an error message: bounded, so that an
// error never echoes a whole body.
std::string Shown(const std::string& key) { return "\"" + (key.size() <= 24 ? key : key.substr(0, 24) + "...") + "\""; }

// Gives false back so that a caller can store the reason and leave in one return statement.
bool Fail(std::string* error, const std::string& reason)
{
    *error = reason;
    return false;
}

bool ParseMode(const json& body, SlotMode* mode, std::string* error)
{
    const auto it = body.find("mode");
    if (it == body.end()) return Fail(error, "missing field \"mode\"");
    // The type test comes first because get<std::string> throws on a value that is not a string; a
    // mode of 5 is refused here instead.
    if (it->is_string() && it->get<std::string>() == "park") {
        *mode = SlotMode::Park;
    } else if (it->is_string() && it->get<std::string>() == "htp") {
        *mode = SlotMode::Htp;
    } else {
        return Fail(error, "mode must be \"park\" or \"htp\"");
    }
    return true;
}

bool ParseRange(const std::string& key, SlotRange* range, std::string* error)
{
    if (ParseSlotKey(key, range)) return true;
    return Fail(error, "slot " + Shown(key) + " is not a slot 1-512 or a range A-B within 1-512");
}

}  // namespace

bool ParseLocalSet(const json& body, LocalSetRequest* request, std::string* error)
{
    if (!body.is_object()) return Fail(error, "the body must be a JSON object");
    LocalSetRequest parsed;
    if (!ParseMode(body, &parsed.mode, error)) return false;
    const auto slots = body.find("slots");
    if (slots == body.end()) return Fail(error, "missing field \"slots\"");
    if (!slots->is_object()) return Fail(error, "\"slots\" must be an object of slot: value");
    std::bitset<kDmxSlots> named;
    for (auto it = slots->begin(); it != slots->end(); ++it) {
        SlotValue entry;
        if (!ParseRange(it.key(), &entry.range, error)) return false;
        const json& value = it.value();
        // A negative number is held as signed and 1.0 as floating point, so both fail the type
        // test. The limit is checked at 64 bits before the cast below, which would turn 256 into
        // 0.
        if (!value.is_number_unsigned() || value.get<uint64_t>() > 255)
            return Fail(error, "the value of slot " + Shown(it.key()) + " must be an integer 0-255");
        entry.value = static_cast<uint8_t>(value.get<uint64_t>());
        // Different keys can cover the same slot, so slots are marked one by one rather than keys
        // compared: "10-20" and "15" are refused at slot 15, "5" and "5-5" at slot 5. The bitset
        // counts from 0, hence slot - 1.
        for (unsigned slot = entry.range.first; slot <= entry.range.last; ++slot) {
            if (named.test(slot - 1)) return Fail(error, "slot " + std::to_string(slot) + " is named twice");
            named.set(slot - 1);
        }
        parsed.slots.push_back(entry);
    }
    *request = std::move(parsed);
    return true;
}

bool ParseLocalRelease(const json& body, bool slotsOptional, LocalReleaseRequest* request, std::string* error)
{
    if (!body.is_object()) return Fail(error, "the body must be a JSON object");
    LocalReleaseRequest parsed;
    const auto slots = body.find("slots");
    // A left-out list keeps the default all = true. An empty array is different: it gets all =
    // false and no ranges, so it names nothing to release.
    if (slots == body.end()) {
        if (!slotsOptional) return Fail(error, "missing field \"slots\"");
        *request = parsed;
        return true;
    }
    if (!slots->is_array()) return Fail(error, "\"slots\" must be an array of slots and ranges");
    parsed.all = false;
    for (const json& key : *slots) {
        if (!key.is_string()) return Fail(error, "\"slots\" must be an array of slots and ranges");
        // Overlapping ranges are accepted here, unlike in ParseLocalSet, since a release carries
        // no values that could conflict.
        SlotRange range;
        if (!ParseRange(key.get<std::string>(), &range, error)) return false;
        parsed.slots.push_back(range);
    }
    *request = std::move(parsed);
    return true;
}

bool ParseBlackout(const json& body, bool* on, std::string* error)
{
    if (!body.is_object()) return Fail(error, "the body must be a JSON object");
    const auto it = body.find("on");
    if (it == body.end()) return Fail(error, "missing field \"on\"");
    if (!it->is_boolean()) return Fail(error, "\"on\" must be true or false");
    *on = it->get<bool>();
    return true;
}

}  // namespace console
}  // namespace bridge
