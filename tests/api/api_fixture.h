// Helpers of the device-handle suites: the shared frame helpers
// (common/frames.h) and the open arguments for a path.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "common/frames.h"
#include "engines/dmx_requests.h"
#include "util/lstring.h"

namespace apitest {

using common::Bytes;
using common::FeedFullFrame;
using common::MakeFrame;
using common::Stream;

inline CDmxIoOpenArgs Args(uint32_t kind, const std::string& path)
{
    CDmxIoOpenArgs args;
    args.kind = kind;
    args.path = LStringRef(LString::Create(path.c_str(), 1000));
    return args;
}

}  // namespace apitest
