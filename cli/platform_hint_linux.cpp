/*
 * Returns the Linux hint as one string literal, valid for the whole run and not to be freed.
 */
#include "platform_hint.h"

namespace vexacli {

const char* NoInterfaceHint()
{
    return "check that it is plugged in and that you may open it: install the udev rules "
           "(packaging/udev/70-vexa.rules, installed as /lib/udev/rules.d/70-vexa.rules by libvexa1; "
           "see FILES in `man vexa`), put in the interface's USB ids, reload udev and plug it in again";
}

}  // namespace vexacli
