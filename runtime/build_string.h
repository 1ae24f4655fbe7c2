// The build text: build date and time, build number and platform. It is the
// HTTP user agent, its first eight characters follow "EVTC" in every log
// header, and it is the first argument of every call into an extension.
#pragma once

#include "runtime/types.h"

// The build number: the identifier export returns it and extensions are given it.
#define KELVRA_BUILD_NUMBER 541
#define BUILD_STRING_DATE "20240627.211006-"
#define BUILD_STRING_PLATFORM "-x64"

// Writes "20240627.211006-541-x64" into a buffer of BUILD_STRING_BYTES (4096).
void build_string_make(char* buffer);
