// Temporary files that a crash leaves behind. The host's temporary names carry the id of the process that
// made them, so that a sweep can tell the files of a live process (a running import, another serve) from
// those of one that is gone.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <string>

// A mkstemp template ROOT/tmp/<kind>.<pid>.XXXXXX for a temporary file of this process ("" without a root).
std::string leftovers_temp_template(const char* kind);

// True when the process `pid` that made a file last changed at `made` cannot be running any more: no process
// has that id, or the one that has it started after the file was made.
bool leftovers_owner_gone(pid_t pid, const struct timespec& made);

// Removes from ROOT/tmp the host's temporary files (spool, copy and module temporary names) last changed
// before `before` (seconds since 1970) whose process is gone; files of running processes stay. Each removal
// and each failure is logged. Returns the number removed.
int leftovers_sweep_tmp(int64_t before);

// Removes what an interrupted rewrite left in the folder directory `dir`: temporary files of the index (the
// caller holds the folder lock, so no rewrite is under way) and the module's temporary files whose process is
// gone. Each removal is logged. Returns the number removed.
int leftovers_sweep_folder(const std::string& dir);
// The same for one entry `name` of the folder directory `dir` (open as `dfd`), for a caller that reads the
// directory itself. Returns 1 removed, else 0; *kept_out (when not null) is set when the entry is a temporary
// file that stays (its process still runs, or it could not be removed).
int leftovers_folder_entry(const std::string& dir, int dfd, const char* name, bool* kept_out);
