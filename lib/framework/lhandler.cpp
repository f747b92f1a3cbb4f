#include "framework/lhandler.h"

#include <cstring>

const char* const kLHandler_Destructing = "LHandler_Destructing";
const char* const kLAsyncSignal_X = "LAsyncSignal_X";
const char* const kLAsyncTimer_Expire = "LAsyncTimer_Expire";
const char* const kLTimer_Expire = "LTimer_Expire";
const char* const kLAsyncEvent_Note = "LAsyncEvent_Note";
const char* const kCDmxIo_Close = "CDmxIo_Close";
const char* const kCDmxIoH_Close = "CDmxIoH_Close";

bool SameName(const char* a, const char* b)
{
    if (a == nullptr || b == nullptr) {
        const char* other = a == nullptr ? b : a;
        return other == nullptr || *other == '\0';
    }
    return std::strcmp(a, b) == 0;
}

void LMessage::Deliver() const
{
    if (sender == nullptr) return;
    const char* curName = name;
    LHandler* curSender = sender;
    LMessage current = *this;
    while (current.target != nullptr) {
        LHandler* asked = current.target;
        // NOLINTNEXTLINE(clang-analyzer-optin.cplusplus.VirtualCall): from ~LHandler, the base Route is the one meant
        current = asked->Route(current);
        if (current.sender == curSender && SameName(current.name, curName)) {
            // Back at its sender unchanged: the journey is over.
            if (asked == curSender) return;
        } else {
            curSender = current.sender;
            curName = current.name;
        }
        if (current.sender == nullptr) return;
    }
}

LHandler::~LHandler()
{
    // The derived destructors have run, so this handler's Route is the default one.
    LMessage{kLHandler_Destructing, this, parent_}.Deliver();
}

LMessage LHandler::Route(const LMessage& message)
{
    return {message.name, message.sender, parent_ != nullptr ? parent_ : message.sender};
}
