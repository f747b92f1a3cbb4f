// Named messages travelling up a tree of root, child and grandchild: who is
// asked, in which order and how often, when handlers pass a message on, turn
// it into their own, consume it, end it, or hand back a copy of its name.
#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "framework/lhandler.h"

namespace {

// Drop and EndHere mirror each other: Drop loses the sender but keeps a target, EndHere loses the
// target but keeps the sender. Either loss is enough to stop a delivery.
enum class Act {
    Pass,      // the base Route
    Turn,      // a message of its own, named `out`
    Consume,   // {null, null, null}
    Drop,      // no sender, but a target left in the record
    CopyName,  // passed on, with the name in a new text copy
    EndHere,   // passed on with no target
};

// The act applies only to the name in `on`. A handler that turns "Ping" into "Turned" therefore
// lets "Turned" pass when it comes back, instead of turning it again.
struct Behaviour {
    Act act = Act::Pass;
    const char* on = "Ping";  // the name it acts on; other names pass
    const char* out = "Turned";
};

using Journal = std::vector<std::string>;

// Writes "<handler>:<name>/<sender>" for every Route call. A cycle of changing
// messages would never end, so after many calls it consumes to fail cleanly.
class ScriptedHandler : public LHandler {
public:
    ScriptedHandler(LHandler* parent, std::string label, Journal* journal,
                    const std::map<const LHandler*, std::string>* labels)
        : LHandler(parent), behaviour(), label_(std::move(label)), journal_(journal), labels_(labels)
    {
    }

    // Journals the call before deciding, so a handler that consumes or ends a message still shows
    // up. The sender is looked up by address and not dereferenced, which matters for notices from
    // a handler that is being destroyed.
    LMessage Route(const LMessage& message) override
    {
        const auto sender = labels_->find(message.sender);
        journal_->push_back(label_ + ":" + (message.name != nullptr ? message.name : "<null>") + "/" +
                            (sender != labels_->end() ? sender->second : "?"));
        // The entry is already written here, so the 41st call is the first one cut off. The
        // longest journey expected below has six entries.
        if (journal_->size() > 40) return LMessage::Consumed();
        if (!message.Is(behaviour.on)) return LHandler::Route(message);
        switch (behaviour.act) {
        case Act::Pass: return LHandler::Route(message);
        case Act::Turn: return Own(behaviour.out);
        case Act::Consume: return LMessage::Consumed();
        // The base Route is called for its target alone, so the record still names a next handler
        // and only the null sender can stop it.
        case Act::Drop: return {nullptr, nullptr, LHandler::Route(message).target};
        case Act::CopyName: {
            LMessage next = LHandler::Route(message);
            // The name cannot be null here: `on` is "Ping" for this act, and a null name matches
            // only null or empty text.
            copies_.emplace_back(message.name);  // a new address on every call
            next.name = copies_.back().c_str();
            return next;
        }
        case Act::EndHere: {
            LMessage next = LHandler::Route(message);
            next.target = nullptr;
            return next;
        }
        }
        return LHandler::Route(message);
    }

    // The qualified name is needed: a bare Send would call this method again without end.
    void Send(const char* name) { LHandler::Send(name); }

    Behaviour behaviour;

private:
    std::string label_;
    Journal* journal_;
    const std::map<const LHandler*, std::string>* labels_;
    // A deque keeps its earlier strings in place when it grows. Messages still carry pointers from
    // c_str(), and a growing vector would move short strings and leave those pointers dangling.
    std::deque<std::string> copies_;
};

class HandlerTreeTest : public ::testing::Test {
protected:
    HandlerTreeTest()
        : root(nullptr, "root", &journal, &labels),
          child(&root, "child", &journal, &labels),
          grandchild(&child, "gc", &journal, &labels)
    {
        // Filled after the handlers exist, because the keys are their addresses. The handlers hold
        // a pointer to the map, so they see these entries although it was empty when they were
        // built.
        labels = {{&root, "root"}, {&child, "child"}, {&grandchild, "gc"}, {nullptr, "null"}};
    }
    ScriptedHandler* Member(int index)
    {
        ScriptedHandler* members[] = {&root, &child, &grandchild};
        return members[index];
    }

    // The order of these members matters. They are destroyed from the bottom up, and each dying
    // handler sends a notice to its ancestors, whose Route writes to the journal and reads the
    // labels. So parents must outlive children, and the journal and labels must outlive all three
    // handlers.
    Journal journal;
    std::map<const LHandler*, std::string> labels;
    ScriptedHandler root;
    ScriptedHandler child;
    ScriptedHandler grandchild;
};

// Unscoped, so a value converts to the index that Member takes; the numbers must match the order
// of its array.
enum Who { kRoot = 0, kChild = 1, kGrandchild = 2 };

// A message starts at the sender's parent, climbs to the root, then visits the sender once. It
// stops there if the sender hands it back unchanged, meaning the same sender and the same name by
// content.
TEST_F(HandlerTreeTest, DeliverVisitsEachHandlerOnceInParentOrder)
{
    struct Case {
        const char* name;
        Behaviour rootDoes, childDoes, grandchildDoes;
        Who sender;
        Journal expected;
    };
    const Behaviour pass{};
    const Behaviour turn{Act::Turn};
    const Behaviour consume{Act::Consume};
    const Behaviour consumeTurned{Act::Consume, "Turned"};
    const Behaviour drop{Act::Drop};
    const Behaviour copy{Act::CopyName};
    const Behaviour end{Act::EndHere};
    const Behaviour turnIntoSameName{Act::Turn, "Ping", "Ping"};

    // Two cases show what counts as a change. When the child turns "Ping" from gc into its own
    // "Ping", the sender differs, so it travels on to the root and back; there the child produces
    // the same name and sender again, and delivery stops. When gc turns its returning "Ping" into
    // "Turned", only the name differs, yet that starts a second journey of three more calls.
    const Case cases[] = {
        {"unrecognised: up to the root and back to the sender",
         pass,
         pass,
         pass,
         kGrandchild,
         {"child:Ping/gc", "root:Ping/gc", "gc:Ping/gc"}},
        {"from the child", pass, pass, pass, kChild, {"root:Ping/child", "child:Ping/child"}},
        {"from the parentless root: nobody", pass, pass, pass, kRoot, {}},
        {"consumed by the child", pass, consume, pass, kGrandchild, {"child:Ping/gc"}},
        {"consumed by the root", consume, pass, pass, kGrandchild, {"child:Ping/gc", "root:Ping/gc"}},
        {"no sender left counts as consumed, whatever the target", pass, drop, pass, kGrandchild, {"child:Ping/gc"}},
        {"consumed below a handler that would turn it", turn, consume, pass, kGrandchild, {"child:Ping/gc"}},
        {"turned by the child: on at the root, back to the child, stops",
         pass,
         turn,
         pass,
         kGrandchild,
         {"child:Ping/gc", "root:Turned/child", "child:Turned/child"}},
        {"turned by the child, consumed at the root",
         consumeTurned,
         turn,
         pass,
         kGrandchild,
         {"child:Ping/gc", "root:Turned/child"}},
        {"turned by the parentless root: ends there", turn, pass, pass, kGrandchild, {"child:Ping/gc", "root:Ping/gc"}},
        {"turned by its own sender on the way back: a second journey",
         pass,
         pass,
         turn,
         kGrandchild,
         {"child:Ping/gc", "root:Ping/gc", "gc:Ping/gc", "child:Turned/gc", "root:Turned/gc", "gc:Turned/gc"}},
        {"the child re-sends the same name as its own",
         pass,
         turnIntoSameName,
         pass,
         kGrandchild,
         {"child:Ping/gc", "root:Ping/child", "child:Ping/child"}},
        {"a copy of the name from the child is unchanged",
         pass,
         copy,
         pass,
         kGrandchild,
         {"child:Ping/gc", "root:Ping/gc", "gc:Ping/gc"}},
        {"a copy of the name from the root is unchanged",
         copy,
         pass,
         pass,
         kGrandchild,
         {"child:Ping/gc", "root:Ping/gc", "gc:Ping/gc"}},
        {"a copy of the name from the sender itself is unchanged",
         pass,
         pass,
         copy,
         kGrandchild,
         {"child:Ping/gc", "root:Ping/gc", "gc:Ping/gc"}},
        {"the child ends the delivery", pass, end, pass, kGrandchild, {"child:Ping/gc"}},
        {"the root ends the delivery", end, pass, pass, kGrandchild, {"child:Ping/gc", "root:Ping/gc"}},
    };
    // The same three handlers serve all cases, so each round sets all three behaviours and empties
    // the journal; otherwise an earlier case would leak into the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        root.behaviour = c.rootDoes;
        child.behaviour = c.childDoes;
        grandchild.behaviour = c.grandchildDoes;
        journal.clear();
        // The name arrives in a buffer of its own: handlers must compare it by content.
        const std::string ping = "Ping";

        // Delivery runs inside this call, so the journal is complete on return and `ping` outlives
        // its use.
        Member(c.sender)->Send(ping.c_str());

        EXPECT_EQ(journal, c.expected);
    }
}

TEST_F(HandlerTreeTest, DeliverWithoutSenderOrTargetDoesNothing)
{
    struct Case {
        const char* name;
        LMessage message;
    };
    const Case cases[] = {
        {"no sender", {"Ping", nullptr, &child}},
        {"no target", {"Ping", &grandchild, nullptr}},
        {"neither", {"Ping", nullptr, nullptr}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        journal.clear();
        c.message.Deliver();
        // The streamed part is evaluated only on failure, when the journal has an entry, so
        // front() is not called on an empty one.
        EXPECT_TRUE(journal.empty()) << journal.front();
    }
}

TEST(HandlerDestructionTest, NoticeReachesTheAncestorsFromTheDestroyedHandler)
{
    Journal journal;
    std::map<const LHandler*, std::string> labels;
    ScriptedHandler root(nullptr, "root", &journal, &labels);
    auto child = std::make_unique<ScriptedHandler>(&root, "child", &journal, &labels);
    auto grandchild = std::make_unique<ScriptedHandler>(child.get(), "gc", &journal, &labels);
    // The addresses stay valid as keys after the handlers die, since the map only compares them.
    labels = {{&root, "root"}, {child.get(), "child"}, {grandchild.get(), "gc"}};

    // The destroyed handler's own Route is gone by then: the notice comes back
    // to its base part, unrecorded, and stops.
    grandchild.reset();
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ(journal, (Journal{"child:LHandler_Destructing/gc", "root:LHandler_Destructing/gc"}));

    journal.clear();
    child.reset();
    EXPECT_EQ(journal, Journal{"root:LHandler_Destructing/child"});
}

TEST(HandlerDestructionTest, ParentSeesTheChildAsSender)
{
    struct Parent : LHandler {
        Parent() : LHandler(nullptr) {}
        LMessage Route(const LMessage& message) override
        {
            // Only the address is kept: the sender is already in its destructor and must not be
            // used as an object later.
            if (message.Is(kLHandler_Destructing)) notices.push_back(message.sender);
            return LHandler::Route(message);
        }
        std::vector<const LHandler*> notices;
    };
    Parent parent;
    auto first = std::make_unique<LHandler>(&parent);
    auto second = std::make_unique<LHandler>(&parent);
    // Taken before the resets, after which get() would return null.
    const LHandler* firstAddress = first.get();
    const LHandler* secondAddress = second.get();

    // Destroyed in the reverse of creation order, so the expected list shows that notices follow
    // destruction.
    second.reset();
    first.reset();

    EXPECT_EQ(parent.notices, (std::vector<const LHandler*>{secondAddress, firstAddress}));
}

TEST(SameNameTest, ComparesByContent)
{
    // Distinct buffers, so that equal content never shares an address.
    char abc1[] = "abc";
    char abc2[] = "abc";
    char empty1[] = "";
    char empty2[] = "";
    char ab[] = "ab";
    char abd[] = "abd";
    struct Case {
        const char* name;
        const char* a;
        const char* b;
        bool same;
    };
    // "ab" and "abc" are tried both ways round, because a comparison that stops at the end of one
    // chosen argument would call them equal in one direction only.
    const Case cases[] = {
        {"null and null", nullptr, nullptr, true},
        {"null and empty", nullptr, empty1, true},
        {"empty and null", empty1, nullptr, true},
        {"empty and empty", empty1, empty2, true},
        {"null and text", nullptr, abc1, false},
        {"text and null", abc1, nullptr, false},
        {"empty and text", empty1, abc1, false},
        {"same text at different addresses", abc1, abc2, true},
        {"same address", abc1, abc1, true},
        {"prefix", ab, abc1, false},
        {"longer", abc1, ab, false},
        {"different last byte", abc1, abd, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SameName(c.a, c.b), c.same);
        // Is must agree with SameName, including that a null name equals an empty one; sender and
        // target play no part, so both are null.
        EXPECT_EQ((LMessage{c.a, nullptr, nullptr}.Is(c.b)), c.same);
    }
}

}  // namespace
