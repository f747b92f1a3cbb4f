/*
 * Supplies the Windows hint, which is about plug and driver.
 */
#include "platform_hint.h"

namespace vexacli {

const char* NoInterfaceHint()
{
    return "check that it is plugged in and that its driver is installed (Device Manager lists it without a warning)";
}

}  // namespace vexacli
