// The program's only way to an interface: the public calls of vexa.h, with
// the handle closed when its owner goes, and the errors a person can act on.
#pragma once
#include <string>
#include <vector>

#include "vexa.h"

namespace vexacli {

// Every attached interface, as VexaEnum_NextInfo describes it.
std::vector<VexaInterfaceInfo> ListInterfaces();

// An open interface; closes it in its destructor.
class OpenInterface {
public:
    OpenInterface() = default;
    ~OpenInterface();
    OpenInterface(const OpenInterface&) = delete;
    OpenInterface& operator=(const OpenInterface&) = delete;

    // Opens the interface with the identifier (empty: the first one). On
    // failure prints the reason and what to try on standard error and returns
    // the exit status for it (kExitNoInterface or kExitFailed); kExitOk when
    // open.
    int Open(const std::string& id);

    VexaHandle Get() const { return handle_; }
    // The identifier it was opened with (its own when opened without one).
    const std::string& Id() const { return id_; }

private:
    VexaHandle handle_ = nullptr;
    std::string id_;
};

// What to print when no interface is attached, with what the system needs
// (on Linux the udev rules).
void PrintNoInterface();

// Prints "vexa: <what>" on standard error, and "  <hint>" under it when given.
void PrintError(const std::string& what, const std::string& hint = "");

}  // namespace vexacli
