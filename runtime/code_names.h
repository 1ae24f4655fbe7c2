// Names of code addresses, for the reports of the lock-order checker of the
// test builds: "function+0x1c (module)" from the COFF symbol table that the
// toolchain leaves in every image it does not strip (the test programs and
// the test DLLs; Wine's debug help library reads none of it).
#pragma once

#include "runtime/types.h"

// The name of the code at address (a return address names the call before
// it) into out, at most size bytes: "function+0x1c (module)", or
// "module+0x1c40" without a symbol, or "?+0x..." outside every module. The
// first name asked of a module reads its file once; the tables are kept.
// Takes no lock of the system and allocates from the process heap directly,
// so it may run inside any of them; one caller at a time.
void code_name(const void* address, char* out, size_t size);
