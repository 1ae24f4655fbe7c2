/*
 * Formats the build constants into the caller's buffer, which must hold BUILD_STRING_BYTES.
 */
#include "runtime/build_string.h"
#include "runtime/core.h"

#include <cstdio>

void build_string_make(char* buffer)
{
    snprintf(buffer, BUILD_STRING_BYTES, "%s%u%s", BUILD_STRING_DATE, (unsigned)KELVRA_BUILD_NUMBER,
             BUILD_STRING_PLATFORM);
}
