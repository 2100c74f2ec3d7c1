// The control kit's five optional settings: base, second and temporary directory, help file and owner
// window. The directories are stored here because the core's path routines read them and the core calls
// nothing above itself; the help file and owner window sit beside them so that every setter of the kit is
// in one place. Each text setting is an owned text or unset. All calls are safe from any thread at any time.
#pragma once

#include <cstddef>

// Keep a fresh copy of `text` as the base directory (null: unset), releasing the copy held before.
// The new copy is made before the old one is released, so passing the held text is safe. Returns 1.
int kit_set_base_dir(const char* text);
// The same for the second directory.
int kit_set_second_dir(const char* text);
// The same for the temporary directory (a non-empty setting wins over TEMP, TMP and BTMP).
int kit_set_temp_dir(const char* text);
// The same for the help file of the kit's dialogs.
int kit_set_help_file(const char* text);
// Stores the owner of the kit's modal dialogs (null: none). The handle is not looked at here. Returns 1.
int kit_set_owner_window(void* window);

// Readers for the path routines. Copy the setting into out (size bytes) and return 1 when it is set (an
// empty text counts as set); 0 when unset; -1 when it does not fit (out then empty). Out is always
// NUL-terminated when size > 0; size 0 writes nothing.
int dirs_base_dir(char* out, size_t size);
int dirs_second_dir(char* out, size_t size);
int dirs_temp_dir(char* out, size_t size);
int dirs_help_file(char* out, size_t size);
// The owner window last stored, or null.
void* dirs_owner_window();
