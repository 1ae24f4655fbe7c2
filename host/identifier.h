#pragma once

#include "runtime/types.h"

// The build number: the identifier export returns it and extensions are given it.
#define KELVRA_BUILD_NUMBER 541

extern "C" u32 kelvra_identifier_export();
