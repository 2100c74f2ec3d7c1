// Process-wide state of the host program shared by the store and the process side: the root directory and
// the fault switch that tests use to make chosen slots throw.
#pragma once

#include <string>

#include "host/logs.h"

// Sets the absolute root directory (no trailing '/'). Called once by the command that runs, before any slot.
void host_set_root(const std::string& root);
// The absolute root directory; empty before host_set_root.
const std::string& host_root();
// ROOT/rel, for a relative path inside the root.
std::string host_root_path(const std::string& rel);

// Fault switch for tests: when slot `slot` (0-based table index) is switched on, the slot throws
// HostFault at its start instead of doing its work, so the module's fault handling runs for real.
// The environment variable KESTROX_FAULT_SLOTS (comma-separated slot numbers) switches slots on at start-up.
struct HostFault {
    int slot;
};
void host_fault_set(int slot, bool on);
// Throws HostFault when the slot is switched on. Every slot calls this first.
void host_fault_check(int slot);

// Calls into the module: a slot fault that escapes `call` is logged, naming `what`, and counts as a failed
// call. Returns true when the call returned.
template <typename Call>
bool host_guarded_call(const char* what, Call call) {
    try {
        call();
        return true;
    } catch (const HostFault& f) {
        logs_printf("slot %d faulted during %s", f.slot, what);
        return false;
    }
}
