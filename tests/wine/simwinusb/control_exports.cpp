// The functions through which a test plays the device's part and reads what
// the host did (see simwinusb_control.h). Each one passes on the completions
// it caused before it returns.
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <type_traits>
#include <vector>

#include "cross_process.h"
#include "simwinusb_control.h"
#include "simwinusb_state.h"

namespace {

// Looks a device up by number; null for an unknown one, which the exports turn into FALSE or 0.
// The local shared pointer ends with this function, so the result relies on the reference kept
// elsewhere.
sim::SimDevice* Sim(int device)
{
    std::shared_ptr<simwinusb::Device> found = simwinusb::FindDevice(device);
    // Devices are forgotten only by a reset, which a test makes when it no
    // longer uses their numbers.
    return found ? found->sim.get() : nullptr;
}

// Kinds arrive as plain integers. This check comes before the cast to sim::Kind, so that no other
// number reaches the simulation.
bool ValidKind(int kind)
{
    return kind == simwinusb::kRead || kind == simwinusb::kWrite || kind == simwinusb::kControl;
}

}  // namespace

extern "C" {

int WINAPI SimWinUsb_Plug(const wchar_t* path) { return simwinusb::Plug(path); }

int WINAPI SimWinUsb_PlugLinked(const wchar_t* devicePath) { return simwinusb::PlugLinked(devicePath); }

void WINAPI SimWinUsb_Reset() { simwinusb::Reset(); }

// Looks up the Device itself instead of going through Sim(), because RemoveFile needs it. The
// number isn't given up here; that takes a reset.
BOOL WINAPI SimWinUsb_Unplug(int device)
{
    std::shared_ptr<simwinusb::Device> found = simwinusb::FindDevice(device);
    if (!found) return FALSE;
    found->sim->Unplug();
    // Runs after the simulation has ended its transfers and before the file goes, so a test sees
    // the completions as soon as the call returns.
    simwinusb::DeliverEnded();
    simwinusb::RemoveFile(found);
    return TRUE;
}

BOOL WINAPI SimWinUsb_FeedIn(int device, const uint8_t* packet, uint32_t length)
{
    sim::SimDevice* sim = Sim(device);
    // Null is accepted with length 0 and gives an empty packet. With any other length the vector
    // would read from a null address.
    if (sim == nullptr || (packet == nullptr && length > 0)) return FALSE;
    sim->FeedIn(std::vector<uint8_t>(packet, packet + length));
    simwinusb::DeliverEnded();
    return TRUE;
}

// Takes null with length 0 as an empty answer, like FeedIn, but has no delivery step after it.
BOOL WINAPI SimWinUsb_AnswerControl(int device, const uint8_t* answer, uint32_t length)
{
    sim::SimDevice* sim = Sim(device);
    if (sim == nullptr || (answer == nullptr && length > 0)) return FALSE;
    sim->AnswerControl(std::vector<uint8_t>(answer, answer + length));
    return TRUE;
}

BOOL WINAPI SimWinUsb_PlanNext(int device, int kind, int result, BOOL refused, int32_t length)
{
    sim::SimDevice* sim = Sim(device);
    if (sim == nullptr || !ValidKind(kind)) return FALSE;
    // Only the three named results may be cast to os::UsbResult. Any other number returns FALSE
    // and plans nothing.
    if (result != simwinusb::kSuccess && result != simwinusb::kGeneralFailure && result != simwinusb::kFailure) {
        return FALSE;
    }
    sim::Outcome outcome;
    outcome.result = static_cast<os::UsbResult>(result);
    // A BOOL can hold any nonzero value, so 2 counts as refused too.
    outcome.refused = refused != FALSE;
    // Passed on as given, without a range check, unlike the kind and the result.
    outcome.length = length;
    sim->PlanNext(static_cast<sim::Kind>(kind), outcome);
    return TRUE;
}

BOOL WINAPI SimWinUsb_SetCompletion(int device, int mode, uint32_t delayMs)
{
    sim::SimDevice* sim = Sim(device);
    // The range check relies on kInline being the lowest mode and kThread the highest. A mode
    // added outside that range would be refused here. The cast also needs the numbers to agree
    // with sim::Completion.
    if (sim == nullptr || mode < simwinusb::kInline || mode > simwinusb::kThread) return FALSE;
    sim->SetCompletion(static_cast<sim::Completion>(mode), delayMs);
    return TRUE;
}

// Returns how many transfers ended, with their completions already delivered. An unknown device
// also gives 0, so 0 alone doesn't prove that nothing was held.
uint32_t WINAPI SimWinUsb_CompleteHeld(int device, BOOL reverse, uint32_t limit)
{
    sim::SimDevice* sim = Sim(device);
    if (sim == nullptr) return 0;
    const size_t ended = sim->CompleteHeld(reverse != FALSE, limit);
    simwinusb::DeliverEnded();
    return static_cast<uint32_t>(ended);
}

uint32_t WINAPI SimWinUsb_Pending(int device, int kind)
{
    sim::SimDevice* sim = Sim(device);
    if (sim == nullptr) return 0;
    // Handled before ValidKind, which accepts only the three single kinds.
    if (kind == simwinusb::kAnyKind) return static_cast<uint32_t>(sim->Pending());
    if (!ValidKind(kind)) return 0;
    return static_cast<uint32_t>(sim->Pending(static_cast<sim::Kind>(kind)));
}

// Valid indexes for SimWinUsb_Write run from 0 to one below this count. Zero also stands for an
// unknown device.
uint32_t WINAPI SimWinUsb_WriteCount(int device)
{
    sim::SimDevice* sim = Sim(device);
    return sim == nullptr ? 0 : static_cast<uint32_t>(sim->Writes().size());
}

// Returns the full length of the write, however little was copied: a 64-byte write read with size
// 16 copies 16 bytes and returns 64. With null data it only measures. Zero can mean an unknown
// device, an index past the end or an empty write.
uint32_t WINAPI SimWinUsb_Write(int device, uint32_t index, uint8_t* data, uint32_t size, uint8_t* pipe)
{
    sim::SimDevice* sim = Sim(device);
    if (sim == nullptr) return 0;
    // Both lists are local copies, taken by separate calls. With the writes taken first, a write
    // recorded in between only makes the pipes list longer, so the index checked against writes
    // also fits pipes.
    const auto writes = sim->Writes();
    const auto pipes = sim->WritePipes();
    if (index >= writes.size()) return 0;
    const auto& write = writes[index];
    if (data != nullptr) std::memcpy(data, write.data(), std::min<size_t>(size, write.size()));
    if (pipe != nullptr) *pipe = pipes[index];
    return static_cast<uint32_t>(write.size());
}

uint32_t WINAPI SimWinUsb_ControlCount(int device)
{
    sim::SimDevice* sim = Sim(device);
    return sim == nullptr ? 0 : static_cast<uint32_t>(sim->Controls().size());
}

// Works like SimWinUsb_Write for the data part. The setup bytes are copied whenever setup is
// given, even on a call that only asks for the length, so that buffer must hold eight bytes every
// time.
uint32_t WINAPI SimWinUsb_Control(int device, uint32_t index, uint8_t setup[8], uint8_t* data, uint32_t size)
{
    sim::SimDevice* sim = Sim(device);
    if (sim == nullptr) return 0;
    const auto controls = sim->Controls();
    if (index >= controls.size()) return 0;
    const sim::ControlRecord& record = controls[index];
    // The size comes from the record, because the setup parameter is a pointer despite its array
    // notation.
    if (setup != nullptr) std::memcpy(setup, record.setup, sizeof record.setup);
    if (data != nullptr) std::memcpy(data, record.data.data(), std::min<size_t>(size, record.data.size()));
    return static_cast<uint32_t>(record.data.size());
}

// FALSE covers both a closed device and an unknown number.
BOOL WINAPI SimWinUsb_IsOpen(int device)
{
    sim::SimDevice* sim = Sim(device);
    return sim != nullptr && sim->IsOpen();
}

}  // extern "C"

// The signatures above are the ones the test side expects.
static_assert(std::is_same<decltype(&SimWinUsb_Plug), simwinusb::PlugFn>::value, "Plug");
// The test side casts untyped addresses to these types, so a mismatch would otherwise show only as
// a broken call at run time. Here it stops the build. PlugLinked shares PlugFn, as it takes and
// returns the same types as Plug.
static_assert(std::is_same<decltype(&SimWinUsb_PlugLinked), simwinusb::PlugFn>::value, "PlugLinked");
static_assert(std::is_same<decltype(&SimWinUsb_Reset), simwinusb::ResetFn>::value, "Reset");
static_assert(std::is_same<decltype(&SimWinUsb_Unplug), simwinusb::UnplugFn>::value, "Unplug");
static_assert(std::is_same<decltype(&SimWinUsb_FeedIn), simwinusb::FeedInFn>::value, "FeedIn");
static_assert(std::is_same<decltype(&SimWinUsb_AnswerControl), simwinusb::AnswerControlFn>::value, "AnswerControl");
static_assert(std::is_same<decltype(&SimWinUsb_PlanNext), simwinusb::PlanNextFn>::value, "PlanNext");
static_assert(std::is_same<decltype(&SimWinUsb_SetCompletion), simwinusb::SetCompletionFn>::value, "SetCompletion");
static_assert(std::is_same<decltype(&SimWinUsb_CompleteHeld), simwinusb::CompleteHeldFn>::value, "CompleteHeld");
static_assert(std::is_same<decltype(&SimWinUsb_Pending), simwinusb::PendingFn>::value, "Pending");
// CountFn serves both counters, so changing the signature of one means giving it a type of its
// own.
static_assert(std::is_same<decltype(&SimWinUsb_WriteCount), simwinusb::CountFn>::value, "WriteCount");
static_assert(std::is_same<decltype(&SimWinUsb_Write), simwinusb::WriteFn>::value, "Write");
static_assert(std::is_same<decltype(&SimWinUsb_ControlCount), simwinusb::CountFn>::value, "ControlCount");
static_assert(std::is_same<decltype(&SimWinUsb_Control), simwinusb::ControlFn>::value, "Control");
static_assert(std::is_same<decltype(&SimWinUsb_IsOpen), simwinusb::IsOpenFn>::value, "IsOpen");
