// The exit statuses of the vexa program, the same for every command.
#pragma once

namespace vexacli {

enum ExitCode : int {
    kExitOk = 0,           // done
    kExitUsage = 1,        // the command line was wrong
    kExitNoInterface = 2,  // no interface, or none with the identifier given
    kExitFailed = 3,       // the interface was there but did not do what was asked
    kExitWriteFailed = 4,  // a file could not be made or written (a full disk)
};

}  // namespace vexacli
