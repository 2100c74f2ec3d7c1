// The module's frame: load and unload, the seven entry points the host drives and the registration of the 13
// statistics counters. What every layer shares of it (the host table copy, the network instance, the counters
// and the switches) is in server/proto/module_state.h. The exported C names (_kpmi_*) live in exports.cpp and
// call the functions below.
#pragma once

#include <atomic>
#include <cstdint>

#include "server/host_api.h"
#include "server/proto/module_state.h"
#include "tcp/tcp.h"

// Names the module writes into the host's ModuleInfo (string-table texts 2 and 100).
constexpr int MOD_TEXT_SHORT_NAME = 2;
constexpr int MOD_TEXT_DISPLAY_NAME = 100;
// Name under which the network library is started.
constexpr const char* MOD_TCP_NAME = "ZazivovU IMAP4 Server";
// Global network time-out given to tcp_startup_ex, in seconds.
constexpr int MOD_TCP_TIMEOUT_S = 30;
// Allocation report written by kpmi_shutdown(0) in the base directory, and its title.
constexpr const char* MOD_REPORT_FILE = "ZAZIVOVU.UMR";
constexpr const char* MOD_REPORT_TITLE = "Kestrox/32 IMAP Server unfreed memory report";
// How long a shutdown waits for the service thread and the session threads to end.
constexpr uint32_t MOD_SHUTDOWN_WAIT_MS = 10000;

// One statistics counter as registered with the host: the two constant words pass through unchanged.
struct StatDescriptor {
    int16_t first_word;  // 0 in every entry
    int16_t kind;        // 0 current value, 1 running count, 2 peak
    int16_t third_word;  // 4 in every entry
};
// The 13 descriptors in id order (MOD_STAT_TOTAL + index).
extern const StatDescriptor mod_stat_descriptors[MOD_STAT_COUNT];

// The module instance kept at load (the library's base address); null before.
extern void* mod_instance;
// Library load: installs the window system's clipboard as the core library's clipboard sink, keeps the
// instance, initialises the kit, hands the window system the module's dialog templates and strings,
// registers the window classes (failures shown in a message box, the load goes on) and creates the status
// lock and the spare section. Returns 1.
int mod_library_load(void* instance);
// Library unload: removes the clipboard sink and takes the templates and strings back from the window
// system; when no shutdown ran, stops everything first (mod_stop_all);
// then tcp_shutdown with the network instance as it is. Returns 1.
int mod_library_unload();

// Entry points (exports.cpp gives them their exported names).
// Writes both names into `module_info`, copies the host table, starts the network library, loads the
// configuration, sets the header font and sets up the sessions. 1 initialised; 0 when the network library
// or the configuration failed (what was made stays).
int kpmi_init(const char* host_text, const HostFunctionTable* host_table, ModuleInfo* module_info);
// Makes the statistics group, registers the 13 counters and starts the service thread. Returns 1.
int kpmi_startup(ModuleInfo* module_info);
// The state bits as they were before the call; with `set` non-zero applies `bits` in the order 0x1, 0x2,
// 0x4, 0x40, 0x80, 0x100 and sets the status window's Pause box to the pause switch.
uint32_t kpmi_state(int set, uint32_t bits);
// Runs the configuration property sheet (cfg_run_property_sheet) and answers 1.
int kpmi_config();
// Creates the status window as a child of the host window `parent` (an HWND), titling the parent first;
// returns the window, or null when it cannot be made. User-interface thread: the window belongs to it.
void* kpmi_create_dialog(void* parent);
// The module takes no queued jobs from the host: always 0.
int kpmi_can_process();
// Stops everything (mod_stop_all) whatever `flag` is; with `flag` 0 then writes the allocation report.
// A second call stops nothing more. Returns 1.
int kpmi_shutdown(int flag);

// Stops the module: clears run, ends the service thread (its listener closes the ports), shuts down the
// sessions' sockets and waits up to `wait_ms` for the service thread and every session thread to end.
// Returns 1 when all ended in time, 0 when some still run (the library then stays mapped). Runs once; later
// calls return the first result.
int mod_stop_all(uint32_t wait_ms);

// Tests only: puts the switches, the shutdown state and the statistics group back to their load values.
void mod_reset_for_tests();
