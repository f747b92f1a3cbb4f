// Result vocabularies every layer shares, from the system calls up to the
// engines and their holder. They live at the lowest layer so that the system
// backends can speak them too.
#pragma once
#include <cstdint>

// How opening a device or an engine ended. Engines and their holder never
// report NotPresent: for them a device that is not there has Failed.
enum class OpenResult : int32_t {
    Ok = 0,
    Failed = 1,
    NotPresent = 2,  // also: no USB access on this system
    AccessDenied = 3,
};

// How a transfer or a control request ended, once it has.
enum class TransferStatus : uint32_t {
    Ok = 0,
    Failed = 1,
    GeneralFailure = 2,  // the device reported a failure of its own
};
