// What the simulated interface received during a run, in words: the timing
// values, the frames with their length, count and rate, each open and close.
#pragma once
#include <string>
#include <vector>

#include "vexaltest_log.h"

namespace vexaltest_run {

struct Summary {
    std::string text;       // lines for a person to read
    bool complete = false;  // timing and 513-byte frames arrived in every open period
};

Summary Summarise(const std::vector<winetest::LoggedEvent>& events);

}  // namespace vexaltest_run
