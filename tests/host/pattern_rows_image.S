// The pattern rows as an assembler file expands them, for the test that
// compares them with the C++ table: per row six 32-bit words (row, kind,
// offset, size, skip, flags), then the pattern and the second list, each
// after a byte holding its length.
#include "host/pattern_rows.h"

#define PATTERN_ROW(row, kind, offset, size, skip, flags, name, bytes, second) \
    .long row, PATTERN_KIND_##kind, offset, size, skip, flags; \
    .byte 2f - 1f; \
1:  .byte PATTERN_BYTES(bytes); \
2:  .byte 4f - 3f; \
3:  .byte PATTERN_BYTES(second); \
4:

    .section .rdata,"dr"
    .globl pattern_rows_asm
    .globl pattern_rows_asm_end
pattern_rows_asm:
#include "host/pattern_rows.h"
pattern_rows_asm_end:
