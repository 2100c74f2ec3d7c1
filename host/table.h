// The host function table handed to the module: every slot the module calls, from the store and from the
// process side; all other slots are null.
#pragma once

#include "server/host_api.h"

// Clears `table` and fills its version and every implemented slot.
void table_fill(HostFunctionTable* table);
