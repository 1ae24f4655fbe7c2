// The register-saving trampoline of a hook stub, as templates that
// host/hook_stub.cpp copies into each stub and completes with the addresses
// of the stub's hook_context and handler. The templates are data: they never
// run here, only their copies do.
//
// A stub runs, on the game's thread and stack, at a site where rsp is 16-byte
// aligned with 32 free bytes above it and no flag is live:
//   save    every general-purpose register into the context (rsp as it is
//           after the first push: the site's rsp - 8), xmm0 to xmm5 too for
//           a row that asks; only rax is borrowed, and put back;
//   call    the handler with the context in rcx, on the site's own stack;
//   restore every register from the context, so that a handler's change to
//           one takes effect; with an unchanged context rsp is the site's.
// Flags are not saved.
//
// The context's layout (host/hook_stub.h): rax 0, rbx 8, rcx 16, rdx 24,
// rbp 32, rsp 40, rsi 48, rdi 56, r8 to r15 64 to 120, xmm0 to xmm5 128 to
// 208 (16 bytes each, unaligned). Each label ending in _context or _function
// is the end of an 8-byte immediate the copy fills in.

    .intel_syntax noprefix
    .section .rdata,"dr"

// A placeholder the assembler must encode as a full 8-byte immediate.
#define IMM64 0x1122334455667788

    .globl hook_tpl_save_gpr
    .globl hook_tpl_save_gpr_context
    .globl hook_tpl_save_xmm
    .globl hook_tpl_save_tail
    .globl hook_tpl_save_tail_context
    .globl hook_tpl_save_end
hook_tpl_save_gpr:
    push rax
    movabs rax, IMM64
hook_tpl_save_gpr_context:
    mov qword ptr [rax + 8], rbx
    mov qword ptr [rax + 16], rcx
    mov qword ptr [rax + 24], rdx
    mov qword ptr [rax + 32], rbp
    mov qword ptr [rax + 40], rsp
    mov qword ptr [rax + 48], rsi
    mov qword ptr [rax + 56], rdi
    mov qword ptr [rax + 64], r8
    mov qword ptr [rax + 72], r9
    mov qword ptr [rax + 80], r10
    mov qword ptr [rax + 88], r11
    mov qword ptr [rax + 96], r12
    mov qword ptr [rax + 104], r13
    mov qword ptr [rax + 112], r14
    mov qword ptr [rax + 120], r15
hook_tpl_save_xmm:
    movdqu xmmword ptr [rax + 128], xmm0
    movdqu xmmword ptr [rax + 144], xmm1
    movdqu xmmword ptr [rax + 160], xmm2
    movdqu xmmword ptr [rax + 176], xmm3
    movdqu xmmword ptr [rax + 192], xmm4
    movdqu xmmword ptr [rax + 208], xmm5
hook_tpl_save_tail:
    pop rax
    push rbx
    movabs rbx, IMM64
hook_tpl_save_tail_context:
    mov qword ptr [rbx], rax
    pop rbx
hook_tpl_save_end:

    .globl hook_tpl_restore_gpr
    .globl hook_tpl_restore_gpr_context
    .globl hook_tpl_restore_xmm
    .globl hook_tpl_restore_tail
    .globl hook_tpl_restore_tail_context
    .globl hook_tpl_restore_end
hook_tpl_restore_gpr:
    push rax
    movabs rax, IMM64
hook_tpl_restore_gpr_context:
    mov rbx, qword ptr [rax + 8]
    mov rcx, qword ptr [rax + 16]
    mov rdx, qword ptr [rax + 24]
    mov rbp, qword ptr [rax + 32]
    mov rsp, qword ptr [rax + 40]
    mov rsi, qword ptr [rax + 48]
    mov rdi, qword ptr [rax + 56]
    mov r8, qword ptr [rax + 64]
    mov r9, qword ptr [rax + 72]
    mov r10, qword ptr [rax + 80]
    mov r11, qword ptr [rax + 88]
    mov r12, qword ptr [rax + 96]
    mov r13, qword ptr [rax + 104]
    mov r14, qword ptr [rax + 112]
    mov r15, qword ptr [rax + 120]
hook_tpl_restore_xmm:
    movdqu xmm0, xmmword ptr [rax + 128]
    movdqu xmm1, xmmword ptr [rax + 144]
    movdqu xmm2, xmmword ptr [rax + 160]
    movdqu xmm3, xmmword ptr [rax + 176]
    movdqu xmm4, xmmword ptr [rax + 192]
    movdqu xmm5, xmmword ptr [rax + 208]
hook_tpl_restore_tail:
    // rsp was loaded from the context: this pops what the first push left
    // there when the context's rsp is unchanged. rax itself comes last.
    pop rax
    push rbx
    movabs rbx, IMM64
hook_tpl_restore_tail_context:
    mov rax, qword ptr [rbx]
    pop rbx
hook_tpl_restore_end:

// The call of the handler: the function's address, the context as the one
// argument, no stack reserved (the site's 32 free bytes are the callee's).
    .globl hook_tpl_call
    .globl hook_tpl_call_function
    .globl hook_tpl_call_context
    .globl hook_tpl_call_end
hook_tpl_call:
    movabs rax, IMM64
hook_tpl_call_function:
    movabs rcx, IMM64
hook_tpl_call_context:
    call rax
hook_tpl_call_end:

// The end marker a stub's copy ends with until the jump back replaces it.
    .globl hook_tpl_end_marker
    .globl hook_tpl_end_marker_end
hook_tpl_end_marker:
    .byte 0x99, 0xF9, 0xF9, 0xF9, 0xF9
hook_tpl_end_marker_end:
