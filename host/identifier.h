/*
 * Declares the C-linkage export through which the build number is read.
 */
#pragma once

#include "runtime/build_string.h"

extern "C" u32 kelvra_identifier_export();
