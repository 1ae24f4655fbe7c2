#include "host/identifier.h"

// Marks the DLL as this system for anyone who looks for it, among them the
// extension loader.
extern "C" u32 kelvra_identifier_export()
{
    return KELVRA_BUILD_NUMBER;
}
