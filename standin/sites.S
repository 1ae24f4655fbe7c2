// The stand-in game's code sites: the first bytes of its .text, so that each
// of the pattern table's 70 patterns occurs here first. Every byte a pattern
// holds comes from host/pattern_rows.h; the code around it is this file's.
//
// Hook sites (rows 0 to 36) are fragments that standin_site_pass enters with
// every register loaded and rsp 16-byte aligned over 256 bytes of zeroed
// scratch (standin/standin_pass.S); each runs its site and the game code
// after it, and ends in a jump to standin_pass_end, which stores the
// registers. At every site the replaced bytes are whole position-independent
// instructions, no flag and (but at row 28) no xmm register is live, and
// nothing below rsp is in use.
//
// Function-start rows are functions whose prologue is the row's second
// pattern; they run the prologue, skip the game code that holds the pattern,
// undo the prologue and jump into the world DLL. Rel32 rows are calls whose
// displacement reaches a thunk into the world DLL. Copy rows are
// instructions whose displacement is the offset of fake_layout.h. The
// fragments are laid out with fixed-size encodings only, so that the
// assertions below can measure them.
#include "standin/standin_abi.h"

// Each row of the table as assembler macros and constants: its pattern, its
// second pattern, its offset and size.
#define PATTERN_ROW(row, kind, offset, size, skip, flags, name, bytes, second)                               \
    .macro pattern_bytes_##row; .byte PATTERN_BYTES(bytes); .endm;                                         \
    .macro pattern_second_##row; .irp b, PATTERN_BYTES(second); .ifnb \b; .byte \b; .endif; .endr; .endm; \
    .set ROW_OFFSET_##row, offset; .set ROW_SIZE_##row, size
#include "host/pattern_rows.h"
#undef PATTERN_ROW

    .intel_syntax noprefix

// ---- fixed-size pieces --------------------------------------------------------

.macro JMP_END
    .byte 0xE9
    .long standin_pass_end - . - 4
.endm
.macro JMP_TO target
    .byte 0xE9
    .long \target - . - 4
.endm
.macro CALL_TO target
    .byte 0xE8
    .long \target - . - 4
.endm
// A displacement word that ends its instruction and refers to target.
.macro REL32_TO target
    .long \target - . - 4
.endm
// jmp qword ptr [rip + slot]: a tail jump through the import table.
.macro JMP_IMPORT slot
    .byte 0xFF, 0x25
    .long \slot - . - 4
.endm
.macro NOP3
    .byte 0x0F, 0x1F, 0x00
.endm
.macro NOP4
    .byte 0x0F, 0x1F, 0x40, 0x00
.endm
.macro NOP5
    .byte 0x0F, 0x1F, 0x44, 0x00, 0x00
.endm
.macro NOP6
    .byte 0x66, 0x0F, 0x1F, 0x44, 0x00, 0x00
.endm
.macro NOP7
    .byte 0x0F, 0x1F, 0x80, 0x00, 0x00, 0x00, 0x00
.endm
.macro NOP8
    .byte 0x0F, 0x1F, 0x84, 0x00, 0x00, 0x00, 0x00, 0x00
.endm
.macro NOP9
    .byte 0x66, 0x0F, 0x1F, 0x84, 0x00, 0x00, 0x00, 0x00, 0x00
.endm
// Straight-line filler that runs, and filler that never runs.
.macro RUN n
    .fill \n, 1, 0x90
.endm
.macro GAP n
    .fill \n, 1, 0xCC
.endm
// test rsp, rsp: clears ZF, so that a game branch on it goes on to the site.
.macro ZF_CLEAR
    .byte 0x48, 0x85, 0xE4
.endm
// Stops the build when two positions differ.
.macro AT label, expected
    .if (\label) - (\expected)
    .error "fragment layout: \label is not at \expected"
    .endif
.endm
// A hook row's target, from its match, and the end of its replaced bytes.
.macro HOOK_TARGET row
    .set row_\row\()_target, row_\row\()_match + ROW_OFFSET_\row
    .set row_\row\()_end, row_\row\()_target + ROW_SIZE_\row
.endm
.macro SITE row
    .p2align 4, 0xCC
site_\row:
.endm

    .text
standin_sites_start:

// ---- hook sites ---------------------------------------------------------------

// Row 0: the game's call of Present: r8d = esi (flags), edx = r12d (sync
// interval), then call [rax+0x40] with rcx the swap chain and rax its table.
    SITE 0
row_0_match:
    pattern_bytes_0
    JMP_END
    HOOK_TARGET 0

// Row 1: a game agent is created (rbp: its id; rax: its game agent or 0).
    SITE 1
row_1_start:
    NOP4
row_1_match:
    pattern_bytes_1            // test rax, rax; jz +0x30; cmp dword [rax], 1
    RUN (0x30-3)
row_1_join:
    JMP_END
    AT row_1_join, row_1_match + 5 + 0x30
    HOOK_TARGET 1
    AT row_1_start, row_1_target

// Row 2: a game agent goes away (rdx: an object whose +32 is the game agent).
    SITE 2
row_2_start:
    NOP4
row_2_match:
    pattern_bytes_2            // test rax, rax; jz +0x1E; cmp dword [rax], 1
    RUN (0x1E-3)
row_2_join:
    JMP_END
    AT row_2_join, row_2_match + 5 + 0x1E
    HOOK_TARGET 2
    AT row_2_start, row_2_target

// Row 3: the server tick (r9d). cmp r9d, 0x1000; jae; mov rax, rcx.
    SITE 3
row_3_start:
    NOP5
    NOP3
    .byte 0x41, 0x81, 0xF9, 0x00, 0x10 // cmp r9d, imm32 (its high half is the pattern's 00 00)
row_3_match:
    pattern_bytes_3            // 00 00; jae +0x61; 48 8B ...
    .byte 0xC1                 // ... mov rax, rcx
    JMP_END
    GAP (0x61-8)
row_3_jae:
    JMP_END
    AT row_3_jae, row_3_match + 4 + 0x61
    HOOK_TARGET 3
    AT row_3_start, row_3_target

// Row 4: the selected target changes (rax: its game agent).
    SITE 4
row_4_start:
    .byte 0x48, 0x8D, 0x8E, 0x80, 0x01 // lea rcx, [rsi+0x180] (its high half is the pattern's 00 00)
row_4_match:
    pattern_bytes_4            // cmp rax, rsi; jz +0x2C; 4C 8D ...
    .byte 0x00                 // ... lea r8, [rax]
    JMP_END
    GAP (0x2C-8)
row_4_jz:
    JMP_END
    AT row_4_jz, row_4_match + 7 + 0x2C
    HOOK_TARGET 4
    AT row_4_start, row_4_target

// Row 5: a buff is applied; the site is the return from the call that ends
// the pattern.
    SITE 5
    .byte 0x0F, 0x1F, 0x40     // nop dword [rax+6], with the pattern's first byte
row_5_match:
    pattern_bytes_5
    REL32_TO standin_local_call
    NOP5
    JMP_END
    HOOK_TARGET 5

// Row 6: an effect stack becomes active (rdi: the effect list; rsi: the effect).
    SITE 6
row_6_match:
    pattern_bytes_6            // mov ebp, eax; cmp [rsi+0x4C], r14d; jz +0x19
    JMP_END
    GAP (0x19-5)
row_6_jz:
    JMP_END
    AT row_6_jz, row_6_match + 8 + 0x19
    HOOK_TARGET 6

// Row 7: an effect stack is reset (rdi: list; rdx: effect; esi: duration).
    SITE 7
    ZF_CLEAR
row_7_match:
    pattern_bytes_7            // jz +0x24; add rdx, 0x10; 83 ...
    .byte 0xF8, 0x01           // ... cmp eax, 1
    .byte 0x90
row_7_after:
    JMP_END
    GAP (0x24-8-5)
row_7_jz:
    JMP_END
    HOOK_TARGET 7
    AT row_7_after, row_7_end
    AT row_7_jz, row_7_match + 2 + 0x24

// Row 8: an effect's duration changes (rdi: list; rbx: effect; esi: duration).
    SITE 8
    ZF_CLEAR
row_8_match:
    pattern_bytes_8            // jz +0x35; mov rax, [rbx+0x10]; 89 ...
    .byte 0xC1                 // ... mov ecx, eax
    .byte 0x90
row_8_after:
    JMP_END
    GAP (0x35-7-5)
row_8_jz:
    JMP_END
    HOOK_TARGET 8
    AT row_8_after, row_8_end
    AT row_8_jz, row_8_match + 2 + 0x35

// Row 9: an effect is removed: rcx = rsi (the list), call [rax+0x40] (its
// table's removal), then r8d = the message's skill ([rdi+10]).
    SITE 9
row_9_start:
    NOP3
row_9_match:
    pattern_bytes_9
    JMP_END
    HOOK_TARGET 9
    AT row_9_start, row_9_target

// Row 10: one stack is removed: rdx = [rax+r8*8+8] runs first.
    SITE 10
row_10_match:
    pattern_bytes_10           // mov rdx, [rax+r8*8+8]; test rdx, rdx; jz +8
    NOP8
row_10_join:
    JMP_END
    AT row_10_join, row_10_match + 10 + 8
    HOOK_TARGET 10

// Row 11: an agent enters or leaves combat (rcx: character; rdx: entering).
// The pattern's jump passes over the and of the state field, whose
// displacement row 62 copies.
    SITE 11
row_11_start:
    NOP5
    NOP7
    .byte 0x0D                 // or eax, 0x20000001 (the pattern's 01 00 00 20)
row_11_match:
    pattern_bytes_11           // ...; jmp +8; and qword [rcx+disp32], imm8
    .long FAKE_R62
    .byte 0xDF                 // ~0x20: the in-combat bit
row_11_join:
    JMP_END
    AT row_11_join, row_11_match + 6 + 8
    HOOK_TARGET 11
    AT row_11_start, row_11_target
    .set row_62_match, row_11_match + 4
    .set row_62_target, row_62_match + ROW_OFFSET_62

// Row 12: the game's own combat text (rcx: the record); writes [rdi].
    SITE 12
row_12_match:
    pattern_bytes_12           // mov dword [rdi], 0x2B; 48 8B 43 ...
    .byte 0x08                 // ... mov rax, [rbx+8]
    JMP_END
    HOOK_TARGET 12

// Row 13: a placed effect; writes [rbp+0x67].
    SITE 13
row_13_start:
    NOP3
row_13_match:
    pattern_bytes_13           // mov [rbp+0x67], r14; test ax, ax
    JMP_END
    HOOK_TARGET 13
    AT row_13_start, row_13_target

// Row 14: a second placed-effect site.
    SITE 14
row_14_start:
    NOP6
    NOP5
row_14_match:
    pattern_bytes_14           // test rax, rax; jz +0x18; mov r9, [rbx]
    RUN (0x18-3)
row_14_join:
    JMP_END
    AT row_14_join, row_14_match + 5 + 0x18
    HOOK_TARGET 14
    AT row_14_start, row_14_target

// Row 15: a message for one species: ecx = [rdi+6], rbx = [rdi+10], call.
    SITE 15
row_15_match:
    pattern_bytes_15
    REL32_TO standin_local_call
    JMP_END
    HOOK_TARGET 15

// Row 16: an agent's team changes (the message at rbx too).
    SITE 16
row_16_start:
    NOP6
    NOP9
    NOP9
    NOP9
row_16_match:
    pattern_bytes_16           // cmp dword [rbx+6], 0; jz +0x1D
    JMP_END
    GAP (0x1D-5)
row_16_jz:
    JMP_END
    AT row_16_jz, row_16_match + 6 + 0x1D
    HOOK_TARGET 16
    AT row_16_start, row_16_target

// Row 17: a value for the log header (r14).
    SITE 17
row_17_match:
    pattern_bytes_17           // lea rcx, [rsi+0x38]; mov [rsp+0x24], r14d
    JMP_END
    HOOK_TARGET 17

// Row 18: the cast-timing object: rcx = rax, call r9, the site stores the
// result at [rdi+0x38].
    SITE 18
row_18_match:
    pattern_bytes_18           // mov rcx, rax; call r9; mov [rdi+0x38], rax
    NOP4
row_18_after:
    JMP_END
    HOOK_TARGET 18
    AT row_18_after, row_18_end

// Row 19: an agent's set changes (rcx: object; edx: the set).
    SITE 19
row_19_match:
    pattern_bytes_19           // mov edi, edx; mov rbx, rcx; cmp edx, 11; jne +0xF; 41 ...
    .byte 0x8B, 0xC0           // ... mov eax, r8d
    JMP_END
    GAP (0x0F-8)
row_19_jne:
    JMP_END
    AT row_19_jne, row_19_match + 10 + 0x0F
    HOOK_TARGET 19

// Row 20: the map level value.
    SITE 20
    ZF_CLEAR
row_20_match:
    pattern_bytes_20           // setnz dil; lea r8, [rsp+0x48]
    JMP_END
    HOOK_TARGET 20

// Rows 21 and 22: the two message dispatch sites (rbx: the type object;
// rbp: the frame holding the payload at rbp - 0x18).
    SITE 21
row_21_match:
    pattern_bytes_21           // mov rcx, [rbx+0x48]; mov edx, [rcx+0x10]; test edx, edx
    JMP_END
    HOOK_TARGET 21

    SITE 22
row_22_match:
    pattern_bytes_22
    JMP_END
    HOOK_TARGET 22

// Row 23: a second message dispatch (rsi: the payload).
    SITE 23
row_23_start:
    NOP7
    .byte 0x90
    .byte 0x3D, 0x00, 0x04     // cmp eax, 0x400 (its high half is the pattern's 00 00)
row_23_match:
    pattern_bytes_23           // test byte [rbx], 4; jz rel32
    .long 5
    JMP_END
row_23_jz:
    JMP_END
    AT row_23_jz, row_23_match + 11 + 5
    HOOK_TARGET 23
    AT row_23_start, row_23_target

// Row 24: the game's UI state (rdx).
    SITE 24
row_24_match:
    pattern_bytes_24           // mov ecx, ebp; sub ecx, 3; jz +0xF
    JMP_END
    GAP (0x0F-5)
row_24_jz:
    JMP_END
    AT row_24_jz, row_24_match + 7 + 0x0F
    HOOK_TARGET 24

// Row 25: the server time (the message at rbx too).
    SITE 25
row_25_match:
    pattern_bytes_25           // xor edx, edx; test rax, rax; lea rcx, [rax-8]; cmovz rcx, rdx; mov edx, [rbx+2]
    JMP_END
    HOOK_TARGET 25

// Row 26: the game frame starts (rsi: the frame state).
    SITE 26
row_26_match:
    pattern_bytes_26           // mov eax, [rsi+0x74]; cmp eax, 13; jz +9
    JMP_END
    GAP (0x09-5)
row_26_jz:
    JMP_END
    AT row_26_jz, row_26_match + 8 + 0x09
    HOOK_TARGET 26

// Row 27: the game frame ends.
    SITE 27
row_27_match:
    pattern_bytes_27           // lea rcx, [rsi+0x98]; mov [rsp+0x20], rax
    JMP_END
    HOOK_TARGET 27

// Row 28: an agent's marker (rcx: the marker object). xmm0 to xmm5 are live
// across this site: the game adds them up after it.
    SITE 28
row_28_match:
    pattern_bytes_28           // test dword [rcx+0x28], 0x100
    .byte 0x0F, 0x58, 0xC1     // addps xmm0, xmm1
    .byte 0x0F, 0x58, 0xD3     // addps xmm2, xmm3
    .byte 0x0F, 0x58, 0xE5     // addps xmm4, xmm5
    JMP_END
    HOOK_TARGET 28

// Row 29: a message with two values: add rdx, 2; add rcx, 0x48; call.
    SITE 29
row_29_match:
    pattern_bytes_29
    REL32_TO standin_local_call
    JMP_END
    HOOK_TARGET 29

// Row 30: a floating combat text is about to show (rdx: the text).
    SITE 30
row_30_start:
    NOP6
    NOP9
    .byte 0x66, 0x90
row_30_match:
    pattern_bytes_30           // test eax, eax; jnz +0x19; mov rax, [r14]
    JMP_END
    GAP (0x19-3-5)
row_30_jnz:
    JMP_END
    AT row_30_jnz, row_30_match + 4 + 0x19
    HOOK_TARGET 30
    AT row_30_start, row_30_target

// Row 31: the map data message (rbx: the expected map word; the site
// stores eax beside it).
    SITE 31
    .byte 0x0F, 0x1F, 0x40     // nop dword [rax+6], with the pattern's first byte
row_31_match:
    pattern_bytes_31           // and eax, 0x3FFFFFFF; 89 83 ...
    .long 4                    // ... mov [rbx+4], eax
row_31_after:
    JMP_END
    HOOK_TARGET 31
    AT row_31_after, row_31_end

// Rows 32 to 35: the game's failure paths; they run only on request.
    SITE 32
row_32_match:
    pattern_bytes_32           // test esi, 0xFFFFFFFD; jnz rel32
    .long 5
    JMP_END
row_32_jnz:
    JMP_END
    AT row_32_jnz, row_32_match + 12 + 5
    HOOK_TARGET 32

    SITE 33
row_33_start:
    .byte 0x48, 0x85, 0xDB     // test rbx, rbx: the flags the pattern's cmovnz reads
    NOP5
row_33_match:
    pattern_bytes_33           // cmovnz r8, rbx; mov rax, [rsp+disp32]
    .long 0x30
    JMP_END
    HOOK_TARGET 33
    AT row_33_start, row_33_target

    SITE 34
row_34_match:
    pattern_bytes_34           // cmp ebx, 0x80000003
    JMP_END
    HOOK_TARGET 34

    SITE 35
row_35_match:
    pattern_bytes_35           // mov ebx, ecx; cmp ecx, 5; jnz rel32
    .long 5
    JMP_END
row_35_jnz:
    JMP_END
    AT row_35_jnz, row_35_match + 11 + 5
    HOOK_TARGET 35

// Row 36: the game site at which the system stops.
    SITE 36
row_36_start:
    NOP5
    NOP6
row_36_match:
    pattern_bytes_36           // test rdx, rdx; jz +0xA; mov rcx, [rbx]
    RUN (0x0A-3)
row_36_join:
    JMP_END
    AT row_36_join, row_36_match + 5 + 0x0A
    HOOK_TARGET 36
    AT row_36_start, row_36_target

// ---- functions found by their prologue ----------------------------------------

// A function of the game whose body holds a pattern: its prologue (the row's
// second pattern), a jump over the body, the prologue undone, and the tail
// jump into the world DLL.
.macro FUNCTION_SITE row
    .p2align 4, 0xCC
function_\row:
    pattern_second_\row
.endm

// Row 37: the game agent of an agent id.
    FUNCTION_SITE 37           // push rbx; sub rsp, 0x20
    .byte 0xEB, row_37_skip - . - 1
row_37_match:
    pattern_bytes_37           // mov rax, [rax+rbx*8]; test rax, rax; jz +0xA
    .byte 0x48, 0x8B, 0x40, 0x10 // mov rax, [rax+0x10]
    NOP6
row_37_skip:
    AT row_37_skip, row_37_match + 9 + 0x0A
    .byte 0x48, 0x83, 0xC4, 0x20, 0x5B // add rsp, 0x20; pop rbx
    JMP_IMPORT __imp_standin_game_agent_by_id

// Row 42: squad membership of a group member.
    FUNCTION_SITE 42           // push rbx; sub rsp, 0x20
    .byte 0xEB, row_42_skip - . - 1
    .byte 0xB9, 0x10           // mov ecx, 0x210 (its high bytes are the pattern's 02 00 00)
row_42_match:
    pattern_bytes_42           // mov rdx, rax; test rax, rax; jz +9; 48 ...
    .byte 0x8B, 0xC8           // ... mov rcx, rax
    NOP6
row_42_skip:
    AT row_42_skip, row_42_match + 11 + 9
    .byte 0x48, 0x83, 0xC4, 0x20, 0x5B
    JMP_IMPORT __imp_standin_game_member_in_squad

// Row 44: a guild's name.
    FUNCTION_SITE 44           // push rbx; sub rsp, 0x20
    .byte 0xEB, row_44_skip - . - 1
row_44_match:
    pattern_bytes_44           // mov rbx, rcx; call [rax]; test rax, rax; jz +0xE; mov rdx, [rax]
    GAP (0x0E-3)
row_44_skip:
    AT row_44_skip, row_44_match + 10 + 0x0E
    .byte 0x48, 0x83, 0xC4, 0x20, 0x5B
    JMP_IMPORT __imp_standin_game_guild_name

// Row 45: stored by the system, never called.
    FUNCTION_SITE 45           // mov [rsp+0x10], rbx; push rsi
    .byte 0xEB, row_45_skip - . - 1
row_45_match:
    pattern_bytes_45           // mov rbx, [rdi]; test rbx, rbx; jz +0x4D
    GAP 0x4D
row_45_skip:
    AT row_45_skip, row_45_match + 8 + 0x4D
    .byte 0x5E                 // pop rsi
    JMP_IMPORT __imp_standin_game_row45

// Rows 46 and 47: the same pattern twice; the first is the content entry,
// the second the content definition.
    FUNCTION_SITE 46           // mov [rsp+0x10], rbx; 48 ...
    .byte 0x89, 0x74, 0x24, 0x18 // ... mov [rsp+0x18], rsi
    .byte 0xEB, row_46_skip - . - 1
row_46_match:
    pattern_bytes_46           // and eax, 0x3FFFFF; or r8d, eax
row_46_skip:
    JMP_IMPORT __imp_standin_game_content_entry

    FUNCTION_SITE 47
    .byte 0x89, 0x74, 0x24, 0x18
    .byte 0xEB, row_47_skip - . - 1
row_47_match:
    pattern_bytes_47
row_47_skip:
    JMP_IMPORT __imp_standin_game_content_def

// Row 48: stored by the system, never called.
    FUNCTION_SITE 48           // push rbx; push rbp; push r12; 41 ...
    .byte 0x55                 // ... push r13
    .byte 0xEB, row_48_skip - . - 1
    .byte 0x8B, 0x43           // mov eax, [rbx+8], with the pattern's first byte
row_48_match:
    pattern_bytes_48           // cmp ebp, 2; jb rel32
    .long 0
row_48_skip:
    .byte 0x41, 0x5D, 0x41, 0x5C, 0x5D, 0x5B // pop r13; pop r12; pop rbp; pop rbx
    JMP_IMPORT __imp_standin_game_row48

// Row 49: the per-slot factor of an item.
    FUNCTION_SITE 49           // mov [rsp+8], rbx
    .byte 0xEB, row_49_skip - . - 1
row_49_match:
    pattern_bytes_49           // jle +0xE; mov eax, 5
    GAP (0x0E-5)
row_49_skip:
    AT row_49_skip, row_49_match + 2 + 0x0E
    JMP_IMPORT __imp_standin_game_item_factor

// Row 51: the text handle of a text code.
    FUNCTION_SITE 51           // mov [rsp+0x10], edx; 4C 89 ...
    .byte 0x44, 0x24, 0x18     // ... mov [rsp+0x18], r8
    .byte 0xEB, row_51_skip - . - 1
row_51_match:
    pattern_bytes_51           // mov r8d, 1; mov rcx, [rdi+8]
row_51_skip:
    JMP_IMPORT __imp_standin_game_text_handle

// Row 52: asynchronous text decoding.
    FUNCTION_SITE 52           // mov [rsp+0x10], rbp; 48 ...
    .byte 0x89, 0x74, 0x24, 0x18 // ... mov [rsp+0x18], rsi
    .byte 0xEB, row_52_skip - . - 1
row_52_match:
    pattern_bytes_52           // btr eax, 15; cmp eax, 0x100; jb +0x4C
    GAP 0x4C
row_52_skip:
    AT row_52_skip, row_52_match + 11 + 0x4C
    JMP_IMPORT __imp_standin_game_text_request

// Row 54: ping.
    FUNCTION_SITE 54           // xor eax, eax; lea r9, [rip+...]
    REL32_TO standin_game_data
    .byte 0xEB, row_54_skip - . - 1
row_54_match:
    pattern_bytes_54           // inc r8d; add r9, 4; cmp r8d, 10
row_54_skip:
    JMP_IMPORT __imp_standin_game_ping

// Row 55: the frame rate.
    FUNCTION_SITE 55           // mov [rsp+0x10], rsi; push rdi
    .byte 0xEB, row_55_skip - . - 1
row_55_match:
    pattern_bytes_55           // test al, 1; jz +0x17; xor ebx, ebx; 8B ...
    .byte 0xC3                 // ... mov eax, ebx
    GAP (0x17-4)
row_55_skip:
    AT row_55_skip, row_55_match + 4 + 0x17
    .byte 0x5F                 // pop rdi
    JMP_IMPORT __imp_standin_game_framerate

// Row 59: a text handle composed from an id.
    FUNCTION_SITE 59           // push rbx; sub rsp, ...
    .byte 0x20                 // ... 0x20
    .byte 0xEB, row_59_skip - . - 1
row_59_match:
    pattern_bytes_59           // test byte [rdx+0x38], 1; jz +0x17; 8B 42 ...
    .byte 0x3C                 // ... mov eax, [rdx+0x3C]
    GAP (0x17-3)
row_59_skip:
    AT row_59_skip, row_59_match + 6 + 0x17
    .byte 0x48, 0x83, 0xC4, 0x20, 0x5B
    JMP_IMPORT __imp_standin_game_text_compose

// ---- calls whose displacement is taken, and displacements that are copied -----

.macro GAME_CODE
    .p2align 4, 0xCC
.endm

// Row 39: the game context.
    GAME_CODE
row_39_match:
    pattern_bytes_39           // jz +0x33; mov [rcx+0x58], rdx
    .byte 0xE8                 // call
    REL32_TO thunk_context
    .set row_39_target, row_39_match + ROW_OFFSET_39
    GAP (0x33-9)
    .byte 0xC3

// Row 40: the game's per-thread set-up.
    GAME_CODE
    .byte 0xE8
row_40_word:
    REL32_TO thunk_thread_init
row_40_match:
    pattern_bytes_40           // test bl, 2; jnz +0x41
    .set row_40_target, row_40_match + ROW_OFFSET_40
    AT row_40_word, row_40_target
    GAP 0x41
    .byte 0xC3

// Rows 41 and 58: one site; 58 copies the slot of call [rax+disp32] before
// the pattern, 41 takes the call at its end.
    GAME_CODE
    .byte 0xFF, 0x90           // call [rax+disp32]
row_58_word:
    .long FAKE_GROUP_SLOT_MEMBER
    .byte 0x48, 0x8B, 0xCB     // mov rcx, rbx
    NOP6
row_41_match:
    pattern_bytes_41           // test rax, rax; jz +0x49; mov [rsp+0x30], rdi; call
    REL32_TO thunk_player_group
    .set row_41_target, row_41_match + ROW_OFFSET_41
    .set row_58_match, row_41_match
    .set row_58_target, row_58_match + ROW_OFFSET_58
    AT row_58_word, row_58_target
    GAP (0x49-10)
    .byte 0xC3

// Row 43: the squad object.
    GAME_CODE
row_43_match:
    pattern_bytes_43           // mov edx, 15; jmp +0x15
    .byte 0xE8
    REL32_TO thunk_squad
    .set row_43_target, row_43_match + ROW_OFFSET_43
    GAP (0x15-5)
row_43_jmp:
    AT row_43_jmp, row_43_match + 7 + 0x15
    .byte 0xC3

// Row 50: a skill's cast timing.
    GAME_CODE
row_50_match:
    pattern_bytes_50           // jz +0x14; lea rdx, [rsp+0x30]; mov [rsp+0x30], rax; call
    REL32_TO thunk_skill_timing
    .set row_50_target, row_50_match + ROW_OFFSET_50
    GAP (0x14-15)
row_50_jz:
    AT row_50_jz, row_50_match + 2 + 0x14
    .byte 0xC3

// Row 53: the client's build value; the pattern ends in a call of its own.
    GAME_CODE
    .byte 0xE8
row_53_word:
    REL32_TO thunk_build_id
row_53_match:
    pattern_bytes_53           // mov edx, [rbp+0x30]; mov r8d, eax; mov rcx, rsi; call
    REL32_TO standin_local_call
    .set row_53_target, row_53_match + ROW_OFFSET_53
    AT row_53_word, row_53_target
    .byte 0xC3

// Row 38: the player slot of a character's table.
    GAME_CODE
row_38_match:
    pattern_bytes_38           // mov rbx, rdx; mov rcx, [rcx+0x20]; test rcx, rcx; jz +0xE
    .byte 0x48, 0x8B, 0x01     // mov rax, [rcx]
    .byte 0xFF, 0x90           // call [rax+disp32]
row_38_word:
    .long FAKE_CHARACTER_SLOT_PLAYER
    .set row_38_target, row_38_match + ROW_OFFSET_38
    AT row_38_word, row_38_target
    GAP (0x0E-9)
row_38_jz:
    AT row_38_jz, row_38_match + 12 + 0x0E
    .byte 0xC3

// Row 56: the master slot of a character's table.
    GAME_CODE
    .byte 0xFF, 0x90
row_56_word:
    .long FAKE_CHARACTER_SLOT_MASTER
row_56_match:
    pattern_bytes_56           // test rax, rax; jz +0x21; nop; mov rax, [rbx]
    .set row_56_target, row_56_match + ROW_OFFSET_56
    AT row_56_word, row_56_target
    GAP (0x21-4)
    .byte 0xC3

// Row 57: the content root's field in the game context.
    GAME_CODE
    .byte 0x48, 0x8B, 0x86     // mov rax, [rsi+disp32]
row_57_word:
    .long FAKE_CONTENT_ROOT_FIELD
    .byte 0x48, 0x85, 0xC0     // test rax, rax
    NOP3
row_57_match:
    pattern_bytes_57           // cmp byte [rsi+6], 0; mov rdi, rax; jz +0xD
    .set row_57_target, row_57_match + ROW_OFFSET_57
    AT row_57_word, row_57_target
    GAP 0x0D
    .byte 0xC3

// Row 61: cmp dword [rcx+R61], 4 (a byte-sized displacement written as 32 bits).
    GAME_CODE
    .byte 0x83, 0xB9
row_61_word:
    .byte FAKE_R61
row_61_match:
    pattern_bytes_61           // 00 00 00 04; mov rbx, rcx; jl +0x25
    .set row_61_target, row_61_match + ROW_OFFSET_61
    AT row_61_word, row_61_target
    GAP 0x25
    .byte 0xC3

// Row 64: the set value's field.
    GAME_CODE
    .byte 0x0F, 0xB7, 0x83     // movzx eax, word [rbx+disp32]
row_64_word:
    .long FAKE_SET_VALUE_FIELD
    .byte 0x48, 0x8B, 0xCB     // mov rcx, rbx
    NOP6
row_64_match:
    pattern_bytes_64           // lea rcx, [rbx+0x10]; lea r9, [rsp+0x50]; lea rdx, [rip+...]
    REL32_TO standin_game_data
    .set row_64_target, row_64_match + ROW_OFFSET_64
    AT row_64_word, row_64_target
    .byte 0xC3

// Row 65: the velocity slot of a transform's table.
    GAME_CODE
    .byte 0xFF, 0x90
row_65_word:
    .long FAKE_TRANSFORM_SLOT
row_65_match:
    pattern_bytes_65           // jmp +0x16; mov qword [rsp+0x20], 0x3F800000
    .set row_65_target, row_65_match + ROW_OFFSET_65
    AT row_65_word, row_65_target
    GAP (0x16-9)
row_65_jmp:
    AT row_65_jmp, row_65_match + 2 + 0x16
    .byte 0xC3

// Row 66: the build slot of a player's table.
    GAME_CODE
row_66_match:
    pattern_bytes_66           // jz +0x50; mov rcx, [rbx+0x68]; mov rax, [rcx]
    .byte 0x48, 0x8B, 0xD7     // mov rdx, rdi
    .byte 0x4C, 0x8B, 0xC6     // mov r8, rsi
    NOP6
    .byte 0x90
    .byte 0xFF, 0x90           // call [rax+disp32]
row_66_word:
    .long FAKE_PLAYER_BUILD_SLOT
    .set row_66_target, row_66_match + ROW_OFFSET_66
    AT row_66_word, row_66_target
    GAP (0x50-26)
row_66_jz:
    AT row_66_jz, row_66_match + 2 + 0x50
    .byte 0xC3

// Row 67: the guild slot of a player's table, a one-byte displacement.
    GAME_CODE
    .byte 0xFF, 0x50           // call [rax+disp8]
row_67_word:
    .byte FAKE_PLAYER_GUILD_SLOT
    .byte 0x48, 0x8B, 0xF8     // mov rdi, rax
    NOP9
    NOP9
    NOP9
    NOP9
    NOP7
row_67_match:
    pattern_bytes_67           // mov rcx, rdi; call [rdx+0x10]; mov r9, rbp
    .set row_67_target, row_67_match + ROW_OFFSET_67
    AT row_67_word, row_67_target
    .byte 0xC3

// Row 68: the size of the game's skill fact records (the match's first byte).
    GAME_CODE
    .byte 0x48, 0x6B, 0xC0     // imul rax, rax, imm8
row_68_match:
    pattern_bytes_68           // 0x68; add rbx, [rsi+0x10]
    .set row_68_target, row_68_match + ROW_OFFSET_68
    .byte 0xC3

// Row 69: the patched call: mov ecx, 0x10; mov dl, 0x5C; lea rcx, [rbp+0x40];
// call; mov rbx, rax. The patch replaces the call and the mov.
    GAME_CODE
    .byte 0xB9, 0x10           // mov ecx, 0x10 (its high bytes are the pattern's 00 00 00)
row_69_match:
    pattern_bytes_69
    REL32_TO standin_local_call
    .byte 0x48, 0x8B, 0xD8     // mov rbx, rax
row_69_after:
    .set row_69_target, row_69_match + ROW_OFFSET_69
    AT row_69_after, row_69_target + ROW_SIZE_69
    .byte 0xC3

// ---- row 60: ten scaling functions; the seventh to tenth are the levels ------

// push rbx; sub rsp, 0x20; mov ebx, ecx; cmp ecx, 101; jb +0x19: a level
// past the table gives 0; otherwise the scaled value.
.macro SCALING_FUNCTION name
    .p2align 4, 0xCC
\name:
    pattern_bytes_60
    .byte 0x33, 0xC0           // xor eax, eax
    .byte 0x48, 0x83, 0xC4, 0x20, 0x5B, 0xC3 // add rsp, 0x20; pop rbx; ret
    GAP (0x19-8)
\name\()_in_range:
    AT \name\()_in_range, \name + 13 + 0x19
.endm
// The six functions before the levels compute their value here.
.macro LOCAL_SCALING name, factor
    SCALING_FUNCTION \name
    .byte 0x6B, 0xC3, \factor  // imul eax, ebx, factor
    .byte 0x48, 0x83, 0xC4, 0x20, 0x5B, 0xC3
.endm
.macro LEVEL_FUNCTION name, slot
    SCALING_FUNCTION \name
    .byte 0x8B, 0xCB           // mov ecx, ebx
    .byte 0x48, 0x83, 0xC4, 0x20, 0x5B
    JMP_IMPORT \slot
.endm

    LOCAL_SCALING scaling_1, 2
    LOCAL_SCALING scaling_2, 3
    LOCAL_SCALING scaling_3, 4
    LOCAL_SCALING scaling_4, 5
    LOCAL_SCALING scaling_5, 6
    LOCAL_SCALING scaling_6, 7
    LEVEL_FUNCTION level_function_0, __imp_standin_game_level_0
    LEVEL_FUNCTION level_function_1, __imp_standin_game_level_1
    LEVEL_FUNCTION level_function_2, __imp_standin_game_level_2
    LEVEL_FUNCTION level_function_3, __imp_standin_game_level_3
    .set row_60_target, scaling_1

// ---- row 63: seven values, each in mov dword [rcx+value], 0 before a 48 ------

    .p2align 4, 0xCC
.macro VALUE_BLOCK value
    .byte 0xC7, 0x81           // mov dword [rcx+disp32], imm32
    .long \value
    .long 0
    .byte 0x48, 0x89, 0xC8     // mov rax, rcx
.endm
    VALUE_BLOCK FAKE_R63_VALUES
    VALUE_BLOCK FAKE_R63_1
    VALUE_BLOCK FAKE_R63_HEALTH
    VALUE_BLOCK FAKE_R63_GEAR
    VALUE_BLOCK FAKE_R63_4
    VALUE_BLOCK FAKE_R63_5
    VALUE_BLOCK FAKE_R63_6
row_63_match:
    pattern_bytes_63           // test ecx, ecx; jz +0x4B; push rdi
    .set row_63_target, row_63_match + ROW_OFFSET_63
    GAP (0x4B-1)
    .byte 0x5F, 0xC3

// ---- thunks into the world DLL and the game's own small functions -------------

    .p2align 4, 0xCC
thunk_context:
    JMP_IMPORT __imp_standin_game_context
    .p2align 3, 0xCC
thunk_thread_init:
    JMP_IMPORT __imp_standin_game_thread_init
    .p2align 3, 0xCC
thunk_player_group:
    JMP_IMPORT __imp_standin_game_player_group
    .p2align 3, 0xCC
thunk_squad:
    JMP_IMPORT __imp_standin_game_squad
    .p2align 3, 0xCC
thunk_skill_timing:
    JMP_IMPORT __imp_standin_game_skill_timing
    .p2align 3, 0xCC
thunk_build_id:
    JMP_IMPORT __imp_standin_game_build_id

// The callee of the calls inside hook patterns: counts, changes no register.
    .p2align 4, 0xCC
standin_local_call:
    .byte 0xFF, 0x05           // inc dword [rip+standin_local_calls]
    .long standin_local_calls - . - 4
    ret

standin_sites_end:

// ---- the labels: what the pattern table must find ----------------------------

// rva_mask bits for result entries.
#define R0 1
#define R4 15

.macro LABEL row, kind, target, count, rva_mask, pointers, calls, preserved
    .long \row, \kind
    .rva \target
    .long \count
    .set label_fill_\row, 7 - \count
.endm
.macro RESULT_RVA symbol
    .rva \symbol
    .long 0
.endm
.macro RESULT_VALUE value
    .quad \value
.endm
.macro LABEL_END row, rva_mask, pointers, calls, preserved
    .fill label_fill_\row, 8, 0
    .long \rva_mask, \pointers, \calls, \preserved
.endm

// A hook row: its end as the result, the registers a pass needs and those
// it leaves alone.
.macro HOOK_LABEL row, pointers, calls, preserved
    LABEL \row, STANDIN_KIND_HOOK, row_\row\()_target, 1
    RESULT_RVA row_\row\()_end
    LABEL_END \row, R0, \pointers, \calls, \preserved
.endm
.macro FUNCTION_LABEL row, function
    LABEL \row, STANDIN_KIND_FUNCTION_START, row_\row\()_match, 1
    RESULT_RVA \function
    LABEL_END \row, R0, 0, 0, 0
.endm
.macro REL32_LABEL row, thunk
    LABEL \row, STANDIN_KIND_REL32, row_\row\()_target, 1
    RESULT_RVA \thunk
    LABEL_END \row, R0, 0, 0, 0
.endm
.macro COPY_LABEL row, value
    LABEL \row, STANDIN_KIND_COPY, row_\row\()_target, 1
    RESULT_VALUE \value
    LABEL_END \row, 0, 0, 0, 0
.endm

#define P(r) STANDIN_REG(r)
#define ALL STANDIN_GPR_MASK
#define KEEP_CALLEE (STANDIN_GPR_MASK & ~STANDIN_VOLATILE_MASK)

    .section .rdata, "dr"
    .p2align 4
    .globl standin_labels
standin_labels:
    HOOK_LABEL 0, P(RAX), 0, KEEP_CALLEE
    HOOK_LABEL 1, P(RAX), 0, ALL
    HOOK_LABEL 2, P(RAX), 0, ALL
    HOOK_LABEL 3, 0, 0, ALL & ~P(RAX)
    HOOK_LABEL 4, 0, 0, ALL & ~(P(RCX) | P(R8))
    HOOK_LABEL 5, 0, 0, ALL & ~P(RCX)
    HOOK_LABEL 6, P(RSI), 0, ALL & ~P(RBP)
    HOOK_LABEL 7, 0, 0, ALL & ~P(RDX)
    HOOK_LABEL 8, P(RBX), 0, ALL & ~(P(RAX) | P(RCX))
    HOOK_LABEL 9, P(RAX) | P(RDI), 0, KEEP_CALLEE
    HOOK_LABEL 10, P(RAX), 0, ALL & ~P(RDX)
    HOOK_LABEL 11, 0, 0, ALL & ~P(RAX)
    HOOK_LABEL 12, P(RBX) | P(RDI), 0, ALL & ~P(RAX)
    HOOK_LABEL 13, P(RBP), 0, ALL
    HOOK_LABEL 14, P(RBX), 0, ALL & ~P(R9)
    HOOK_LABEL 15, P(RDI), 0, ALL & ~(P(RCX) | P(RBX))
    HOOK_LABEL 16, P(RBX), 0, ALL
    HOOK_LABEL 17, 0, 0, ALL & ~P(RCX)
    HOOK_LABEL 18, P(RDI), P(R9), KEEP_CALLEE
    HOOK_LABEL 19, 0, 0, ALL & ~(P(RAX) | P(RBX) | P(RDI))
    HOOK_LABEL 20, 0, 0, ALL & ~(P(RDI) | P(R8))
    HOOK_LABEL 21, P(RBX), 0, ALL & ~(P(RCX) | P(RDX))
    HOOK_LABEL 22, P(RBX), 0, ALL & ~(P(RCX) | P(RDX))
    HOOK_LABEL 23, P(RBX), 0, ALL
    HOOK_LABEL 24, 0, 0, ALL & ~P(RCX)
    HOOK_LABEL 25, P(RBX), 0, ALL & ~(P(RCX) | P(RDX))
    HOOK_LABEL 26, P(RSI), 0, ALL & ~P(RAX)
    HOOK_LABEL 27, 0, 0, ALL & ~P(RCX)
    HOOK_LABEL 28, P(RCX), 0, ALL
    HOOK_LABEL 29, 0, 0, ALL & ~(P(RCX) | P(RDX))
    HOOK_LABEL 30, P(R14), 0, ALL & ~P(RAX)
    HOOK_LABEL 31, P(RBX), 0, ALL & ~P(RAX)
    HOOK_LABEL 32, 0, 0, ALL
    HOOK_LABEL 33, 0, 0, ALL & ~(P(RAX) | P(R8))
    HOOK_LABEL 34, 0, 0, ALL
    HOOK_LABEL 35, 0, 0, ALL & ~P(RBX)
    HOOK_LABEL 36, P(RBX), 0, ALL & ~P(RCX)
    FUNCTION_LABEL 37, function_37
    COPY_LABEL 38, FAKE_CHARACTER_SLOT_PLAYER
    REL32_LABEL 39, thunk_context
    REL32_LABEL 40, thunk_thread_init
    REL32_LABEL 41, thunk_player_group
    FUNCTION_LABEL 42, function_42
    REL32_LABEL 43, thunk_squad
    FUNCTION_LABEL 44, function_44
    FUNCTION_LABEL 45, function_45
    FUNCTION_LABEL 46, function_46
    FUNCTION_LABEL 47, function_47
    FUNCTION_LABEL 48, function_48
    FUNCTION_LABEL 49, function_49
    REL32_LABEL 50, thunk_skill_timing
    FUNCTION_LABEL 51, function_51
    FUNCTION_LABEL 52, function_52
    REL32_LABEL 53, thunk_build_id
    FUNCTION_LABEL 54, function_54
    FUNCTION_LABEL 55, function_55
    COPY_LABEL 56, FAKE_CHARACTER_SLOT_MASTER
    COPY_LABEL 57, FAKE_CONTENT_ROOT_FIELD
    COPY_LABEL 58, FAKE_GROUP_SLOT_MEMBER
    FUNCTION_LABEL 59, function_59
    LABEL 60, STANDIN_KIND_WALK_FORWARD, row_60_target, 4
    RESULT_RVA level_function_0
    RESULT_RVA level_function_1
    RESULT_RVA level_function_2
    RESULT_RVA level_function_3
    LABEL_END 60, R4, 0, 0, 0
    COPY_LABEL 61, FAKE_R61
    COPY_LABEL 62, FAKE_R62
    LABEL 63, STANDIN_KIND_WALK_BACK, row_63_target, 7
    RESULT_VALUE FAKE_R63_VALUES
    RESULT_VALUE FAKE_R63_1
    RESULT_VALUE FAKE_R63_HEALTH
    RESULT_VALUE FAKE_R63_GEAR
    RESULT_VALUE FAKE_R63_4
    RESULT_VALUE FAKE_R63_5
    RESULT_VALUE FAKE_R63_6
    LABEL_END 63, 0, 0, 0, 0
    COPY_LABEL 64, FAKE_SET_VALUE_FIELD
    COPY_LABEL 65, FAKE_TRANSFORM_SLOT
    COPY_LABEL 66, FAKE_PLAYER_BUILD_SLOT
    COPY_LABEL 67, FAKE_PLAYER_GUILD_SLOT
    COPY_LABEL 68, FAKE_FACT_RECORD_BYTES
    LABEL 69, STANDIN_KIND_PATCH, row_69_target, 1
    RESULT_VALUE 0x9090CBFF48CB8948 // 48 89 CB 48 FF CB 90 90
    LABEL_END 69, 0, 0, 0, 0
standin_labels_end:
    .if (standin_labels_end - standin_labels) - STANDIN_ROW_COUNT * STANDIN_LABEL_BYTES
    .error "one label of 88 bytes per row"
    .endif

    .globl standin_label_count
    .p2align 2
standin_label_count:
    .long STANDIN_ROW_COUNT

// The entry of each hook site, for standin_site_pass (RVAs).
    .globl standin_site_entries
    .p2align 2
standin_site_entries:
    .irp r, 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31,32,33,34,35,36
    .rva site_\r
    .endr

// ---- data the game code refers to ---------------------------------------------

    .data
    .p2align 4
standin_game_data:
    .fill 64, 1, 0
    .globl standin_local_calls
standin_local_calls:
    .long 0
