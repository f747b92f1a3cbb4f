// vexa list: the attached interfaces.
#include <cstdio>
#include <string>

#include "commands.h"
#include "exit_codes.h"
#include "interface.h"
#include "json_text.h"

namespace vexacli {

namespace {

const char* ClassName(uint32_t interfaceClass)
{
    switch (interfaceClass) {
    case VEXA_CLASS_USB: return "usb";
    case VEXA_CLASS_FILE: return "file";
    default: return "unknown";
    }
}

// The ids count only when the flag is set; without it a dash fills the column. Ids 0x1234 and
// 0x00ab give 1234:00ab.
std::string UsbIds(const VexaInterfaceInfo& info)
{
    if ((info.flags & VEXA_INFO_USB_IDS) == 0) return "-";
    char text[16];
    std::snprintf(text, sizeof text, "%04x:%04x", info.vendor_id, info.product_id);
    return text;
}

}  // namespace

// With nothing attached, --json still prints a complete empty array before the message and the
// exit status, so a script can parse the output either way.
int RunList(const ListOptions& options)
{
    const std::vector<VexaInterfaceInfo> found = ListInterfaces();
    if (options.json) {
        std::printf("[");
        for (size_t i = 0; i < found.size(); ++i) {
            const VexaInterfaceInfo& info = found[i];
            const bool ids = (info.flags & VEXA_INFO_USB_IDS) != 0;
            // The ids are decimal here because JSON has no hexadecimal numbers, and null when
            // there are none. The temporary strings behind the c_str calls live until printf
            // returns, so they must stay inside this call.
            std::printf("%s\n  {\"id\": %s, \"class\": \"%s\", \"vendor_id\": %s, \"product_id\": %s, "
                        "\"serial\": %s, \"path\": %s}",
                        i == 0 ? "" : ",", JsonString(info.identifier).c_str(), ClassName(info.interface_class),
                        ids ? std::to_string(info.vendor_id).c_str() : "null",
                        ids ? std::to_string(info.product_id).c_str() : "null", JsonString(info.serial).c_str(),
                        JsonString(info.device_path).c_str());
        }
        // An empty list closes on the same line as []; otherwise the bracket gets a line of its
        // own.
        std::printf("%s]\n", found.empty() ? "" : "\n");
    } else if (!found.empty()) {
        std::printf("%-16s %-5s %-9s %-16s %s\n", "ID", "CLASS", "USB ID", "SERIAL", "PATH");
        for (const VexaInterfaceInfo& info : found) {
            // The widths are minimums: a longer identifier is not cut but pushes its row to the
            // right. Empty texts become dashes so that the columns can still be told apart.
            std::printf("%-16s %-5s %-9s %-16s %s\n", info.identifier, ClassName(info.interface_class),
                        UsbIds(info).c_str(), info.serial[0] != '\0' ? info.serial : "-",
                        info.device_path[0] != '\0' ? info.device_path : "-");
        }
    }
    if (found.empty()) {
        PrintNoInterface();
        return kExitNoInterface;
    }
    return kExitOk;
}

}  // namespace vexacli
