// Fixed-width names used throughout the system, and the Windows headers.
#pragma once

#include <windows.h>
#include <cstddef>
#include <cstdint>

typedef uint8_t u8;
typedef uint16_t u16;
typedef uint32_t u32;
typedef uint64_t u64;
typedef int8_t i8;
typedef int16_t i16;
typedef int32_t i32;
typedef int64_t i64;
typedef float f32;
typedef double f64;

// The value Windows uses for "no handle" where a handle field is all bits set.
#define HANDLE_NONE INVALID_HANDLE_VALUE
