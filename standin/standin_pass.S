// standin_site_pass: runs one hook site of standin/sites.S with the given
// registers and stores them as the site code leaves them.
//
//   u32 standin_site_pass(u32 row, standin_regs* regs)
//
// Saves the caller's non-volatile registers in a pass frame on its stack,
// points rsp at a 16-byte aligned address 2 * STANDIN_SCRATCH_BYTES below
// that frame with STANDIN_SCRATCH_BYTES of zeroed scratch above it (the
// site's rsp, stored in regs->rsp), loads xmm0 to xmm5 and every
// general-purpose register but rsp from regs, and jumps to the site's entry.
// The site code ends in a jump to standin_pass_end with rsp as it found it,
// so the pass frame lies at a fixed distance above: standin_pass_end stores
// every register into that pass's regs and returns to its caller.
//
// Everything a pass keeps is in its own frame, on the passing thread's
// stack: any number of threads may pass sites at once, and passes may nest
// (a handler running at a site may pass another site, as the world's game
// functions do). Calls nothing.
//
// Returns 1, or 0 without passing anything for a row that is not a hook row.
#include "standin/standin_abi.h"

// The pass frame, from its 16-byte aligned start up: the site's entry, a
// slot for rax while the registers are stored, regs, then the caller's
// eight non-volatile registers and the return address.
#define FRAME_JUMP 0
#define FRAME_RAX 8
#define FRAME_REGS 16
#define FRAME_SAVED 24
// From the site's rsp to the pass frame.
#define SITE_TO_FRAME (2 * STANDIN_SCRATCH_BYTES)

    .intel_syntax noprefix

    .section .text$p, "x"
    .globl standin_site_pass
    .p2align 4
standin_site_pass:
    mov ecx, ecx                      // the row is a u32
    cmp ecx, STANDIN_HOOK_ROWS
    jae .Lno_site
    push rbx
    push rbp
    push rsi
    push rdi
    push r12
    push r13
    push r14
    push r15
    push rdx                          // regs
    sub rsp, FRAME_REGS               // the frame is 16-byte aligned
    // The site's entry.
    lea rax, [rip + standin_site_entries]
    mov eax, dword ptr [rax + rcx*4]
    lea r10, [rip + __ImageBase]
    add rax, r10
    mov [rsp + FRAME_JUMP], rax
    // The site's rsp and its scratch.
    lea rax, [rsp - SITE_TO_FRAME]
    mov [rdx + 8 * STANDIN_RSP], rax
    mov rdi, rax
    mov ecx, STANDIN_SCRATCH_BYTES / 8
    mov r11, rax
    xor eax, eax
    rep stosq
    mov rsp, r11
    movdqu xmm0, [rdx + STANDIN_REGS_XMM + 0x00]
    movdqu xmm1, [rdx + STANDIN_REGS_XMM + 0x10]
    movdqu xmm2, [rdx + STANDIN_REGS_XMM + 0x20]
    movdqu xmm3, [rdx + STANDIN_REGS_XMM + 0x30]
    movdqu xmm4, [rdx + STANDIN_REGS_XMM + 0x40]
    movdqu xmm5, [rdx + STANDIN_REGS_XMM + 0x50]
    mov rax, [rdx + 8 * STANDIN_RAX]
    mov rbx, [rdx + 8 * STANDIN_RBX]
    mov rcx, [rdx + 8 * STANDIN_RCX]
    mov rbp, [rdx + 8 * STANDIN_RBP]
    mov rsi, [rdx + 8 * STANDIN_RSI]
    mov rdi, [rdx + 8 * STANDIN_RDI]
    mov r8, [rdx + 8 * STANDIN_R8]
    mov r9, [rdx + 8 * STANDIN_R9]
    mov r10, [rdx + 8 * STANDIN_R10]
    mov r11, [rdx + 8 * STANDIN_R11]
    mov r12, [rdx + 8 * STANDIN_R12]
    mov r13, [rdx + 8 * STANDIN_R13]
    mov r14, [rdx + 8 * STANDIN_R14]
    mov r15, [rdx + 8 * STANDIN_R15]
    mov rdx, [rdx + 8 * STANDIN_RDX]
    jmp qword ptr [rsp + SITE_TO_FRAME + FRAME_JUMP]
.Lno_site:
    xor eax, eax
    ret

// Every site ends here, with the registers as the site left them.
    .globl standin_pass_end
    .p2align 4
standin_pass_end:
    mov [rsp + SITE_TO_FRAME + FRAME_RAX], rax
    mov rax, [rsp + SITE_TO_FRAME + FRAME_REGS]
    mov [rax + 8 * STANDIN_RBX], rbx
    mov [rax + 8 * STANDIN_RCX], rcx
    mov [rax + 8 * STANDIN_RDX], rdx
    mov [rax + 8 * STANDIN_RBP], rbp
    mov [rax + 8 * STANDIN_RSI], rsi
    mov [rax + 8 * STANDIN_RDI], rdi
    mov [rax + 8 * STANDIN_R8], r8
    mov [rax + 8 * STANDIN_R9], r9
    mov [rax + 8 * STANDIN_R10], r10
    mov [rax + 8 * STANDIN_R11], r11
    mov [rax + 8 * STANDIN_R12], r12
    mov [rax + 8 * STANDIN_R13], r13
    mov [rax + 8 * STANDIN_R14], r14
    mov [rax + 8 * STANDIN_R15], r15
    movdqu [rax + STANDIN_REGS_XMM + 0x00], xmm0
    movdqu [rax + STANDIN_REGS_XMM + 0x10], xmm1
    movdqu [rax + STANDIN_REGS_XMM + 0x20], xmm2
    movdqu [rax + STANDIN_REGS_XMM + 0x30], xmm3
    movdqu [rax + STANDIN_REGS_XMM + 0x40], xmm4
    movdqu [rax + STANDIN_REGS_XMM + 0x50], xmm5
    mov rbx, [rsp + SITE_TO_FRAME + FRAME_RAX]
    mov [rax + 8 * STANDIN_RAX], rbx
    add rsp, SITE_TO_FRAME + FRAME_SAVED
    pop r15
    pop r14
    pop r13
    pop r12
    pop rdi
    pop rsi
    pop rbp
    pop rbx
    cld
    mov eax, 1
    ret

// The callee a pass's table slot and call register may name: standin_pass_ret
// changes nothing, standin_pass_echo returns its first argument.
    .globl standin_pass_ret
    .p2align 4
standin_pass_ret:
    ret
    .globl standin_pass_echo
    .p2align 4
standin_pass_echo:
    mov rax, rcx
    ret

// The string routines the compiler may call for the executable's C code.
    .globl memset
    .p2align 4
memset:                               // (rcx dst, edx byte, r8 count) -> dst
    mov r9, rdi
    mov r10, rcx
    mov rdi, rcx
    movzx eax, dl
    mov rcx, r8
    rep stosb
    mov rdi, r9
    mov rax, r10
    ret

    .globl memcpy
    .globl memmove
    .p2align 4
memcpy:
memmove:                              // (rcx dst, rdx src, r8 count) -> dst
    mov r9, rdi
    mov r10, rsi
    mov r11, rcx
    mov rdi, rcx
    mov rsi, rdx
    mov rcx, r8
    cmp rdi, rsi
    jbe .Lforward
    lea rax, [rsi + rcx]
    cmp rdi, rax
    jae .Lforward
    // Overlapping with the destination above: copy from the end.
    lea rsi, [rsi + rcx - 1]
    lea rdi, [rdi + rcx - 1]
    std
    rep movsb
    cld
    jmp .Lcopied
.Lforward:
    rep movsb
.Lcopied:
    mov rdi, r9
    mov rsi, r10
    mov rax, r11
    ret

    .globl memcmp
    .p2align 4
memcmp:                               // (rcx a, rdx b, r8 count) -> <0, 0, >0
    xor eax, eax
.Lcompare:
    test r8, r8
    jz .Lequal
    movzx eax, byte ptr [rcx]
    movzx r9d, byte ptr [rdx]
    sub eax, r9d
    jnz .Lequal
    inc rcx
    inc rdx
    dec r8
    jmp .Lcompare
.Lequal:
    ret

    .data
    .globl standin_pass_object
    .p2align 4
standin_pass_object:
    .fill STANDIN_PASS_OBJECT_CALL, 1, 0
    .quad standin_pass_ret
    .quad standin_pass_object
    .fill STANDIN_PASS_OBJECT_BYTES - STANDIN_PASS_OBJECT_SELF - 8, 1, 0
