// Handler tree and named messages. A child reports to its parent only by
// delivering a message that travels upwards; each handler passes it on, turns
// it into its own, or consumes it.
#pragma once

class LHandler;

// Message name constants. Names are compared by content, never by pointer.
extern const char* const kLHandler_Destructing;
extern const char* const kLAsyncSignal_X;
extern const char* const kLAsyncTimer_Expire;
extern const char* const kLTimer_Expire;
extern const char* const kLAsyncEvent_Note;
extern const char* const kCDmxIo_Close;
extern const char* const kCDmxIoH_Close;

// True when both name the same message: equal bytes, or null against empty.
bool SameName(const char* a, const char* b);

struct LMessage {
    const char* name;
    LHandler* sender;  // null: consumed
    LHandler* target;  // null: nobody left

    static LMessage Consumed() { return {nullptr, nullptr, nullptr}; }
    bool Is(const char* other) const { return SameName(name, other); }

    // Walks the message from its target upwards until it is consumed, runs
    // out of targets, or comes back unchanged to its sender.
    void Deliver() const;
};

class LHandler {
public:
    explicit LHandler(LHandler* parent) : parent_(parent) {}
    LHandler(const LHandler&) = delete;
    LHandler& operator=(const LHandler&) = delete;
    // Sends "LHandler_Destructing" to the parent once the derived parts are gone.
    virtual ~LHandler();

    // Default: pass the message on to the parent, or back to its sender at the root.
    virtual LMessage Route(const LMessage& message);

    LHandler* Parent() const { return parent_; }

protected:
    // {name, this, parent}: a message of this handler's own.
    LMessage Own(const char* name) { return {name, this, parent_}; }
    // Builds and delivers a message of this handler's own.
    void Send(const char* name) { Own(name).Deliver(); }

private:
    LHandler* const parent_;
};
