/*
 * Lists the attached interfaces, opens one of them and prints what went wrong on standard error.
 * Open takes a fresh list first, so that no interface at all and an unknown identifier each get
 * their own message, and only then asks for a handle. The handle stays in the object until the
 * destructor closes it.
 */
#include "interface.h"

#include <cstdio>

#include "exit_codes.h"
#include "platform_hint.h"

namespace vexacli {

std::vector<VexaInterfaceInfo> ListInterfaces()
{
    std::vector<VexaInterfaceInfo> found;
    VexaEnum* walk = VexaEnum_New();
    if (walk == nullptr) return found;
    for (;;) {
        VexaInterfaceInfo info{};
        // size is filled in before each call, on a record zeroed anew for each entry.
        info.size = sizeof info;
        if (VexaEnum_NextInfo(walk, &info) == 0) break;
        found.push_back(info);
    }
    VexaEnum_Delete(walk);
    return found;
}

OpenInterface::~OpenInterface()
{
    if (handle_ != nullptr) Vexa_Close(handle_);
}

void PrintError(const std::string& what, const std::string& hint)
{
    std::fprintf(stderr, "vexa: %s\n", what.c_str());
    if (!hint.empty()) std::fprintf(stderr, "  %s\n", hint.c_str());
}

void PrintNoInterface() { PrintError("no interface found", NoInterfaceHint()); }

int OpenInterface::Open(const std::string& id)
{
    const std::vector<VexaInterfaceInfo> attached = ListInterfaces();
    bool known = false;
    for (const VexaInterfaceInfo& info : attached) known = known || id == info.identifier;
    if (attached.empty()) {
        PrintNoInterface();
        return kExitNoInterface;
    }
    // An empty id passes here whatever known says, as it asks for the first interface.
    if (!id.empty() && !known) {
        std::string ids;
        for (const VexaInterfaceInfo& info : attached) ids += std::string(ids.empty() ? "" : ", ") + info.identifier;
        PrintError("no interface with identifier '" + id + "'", "attached: " + ids + " (see `vexa list`)");
        return kExitNoInterface;
    }
    // The interface may have gone or been taken since the list was made, so a null handle is still
    // possible.
    handle_ = id.empty() ? Vexa_Open() : Vexa_OpenIDA(id.c_str());
    if (handle_ == nullptr) {
        PrintError("the interface " + (id.empty() ? std::string(attached[0].identifier) : id) + " could not be opened",
                   "is another program using it? On Linux check the permissions of its device node "
                   "(the udev rules, see FILES in `man vexa`)");
        return kExitFailed;
    }
    VexaStatus status{};
    status.size = sizeof status;
    // Without a status, id_ is the argument, which is empty when none was given.
    id_ = Vexa_GetStatus(handle_, &status) != 0 ? std::string(status.identifier) : id;
    return kExitOk;
}

}  // namespace vexacli
