// The register-saving trampoline of a hook stub, as templates that
// host/hook_stub.cpp copies into each stub and completes with the address of
// the stub's handler. The templates are data: they never run here, only
// their copies do.
//
// A stub runs on the game's thread and stack, at a site where no flag is
// live (the handler changes the flags). It keeps the registers in a frame of
// its own below the site's stack pointer, so that any number of threads may
// pass one site at once, each with its own record:
//   save    push rax, reserve the frame and align it to 16 bytes, then store
//           every general-purpose register into the frame's hook_context
//           (rsp as it is after the push: the site's rsp - 8), xmm0 to xmm5
//           too for a row that asks;
//   call    the handler with rcx pointing at that hook_context, with the
//           32 bytes of shadow space the Windows x64 convention gives a
//           callee at the bottom of the frame;
//   restore every register from the hook_context, so that a handler's change
//           to one takes effect, then the stack pointer of the site.
// The context's rsp is for reading: the stack pointer always comes back from
// the frame's own slot. Flags are not saved.
//
// The frame, from the aligned stack pointer up:
//   0    32 bytes of shadow space for the handler
//   32   the hook_context (host/hook_stub.h): rax 0, rbx 8, rcx 16, rdx 24,
//        rbp 32, rsp 40, rsi 48, rdi 56, r8 to r15 64 to 120, xmm0 to xmm5
//        128 to 208
//   256  the site's rsp - 8, where the pushed rax lies
// and up to 15 bytes of alignment, then the pushed rax.

    .intel_syntax noprefix
    .section .rdata,"dr"

#define FRAME_BYTES 272
#define CONTEXT 32
#define SITE_SLOT 256

// A placeholder the assembler must encode as a full 8-byte immediate.
#define IMM64 0x1122334455667788

    .globl hook_tpl_save_gpr
    .globl hook_tpl_save_xmm
    .globl hook_tpl_save_end
hook_tpl_save_gpr:
    push rax
    mov rax, rsp
    sub rsp, FRAME_BYTES
    and rsp, -16
    mov qword ptr [rsp + SITE_SLOT], rax
    mov qword ptr [rsp + CONTEXT + 40], rax
    mov rax, qword ptr [rax]
    mov qword ptr [rsp + CONTEXT + 0], rax
    mov qword ptr [rsp + CONTEXT + 8], rbx
    mov qword ptr [rsp + CONTEXT + 16], rcx
    mov qword ptr [rsp + CONTEXT + 24], rdx
    mov qword ptr [rsp + CONTEXT + 32], rbp
    mov qword ptr [rsp + CONTEXT + 48], rsi
    mov qword ptr [rsp + CONTEXT + 56], rdi
    mov qword ptr [rsp + CONTEXT + 64], r8
    mov qword ptr [rsp + CONTEXT + 72], r9
    mov qword ptr [rsp + CONTEXT + 80], r10
    mov qword ptr [rsp + CONTEXT + 88], r11
    mov qword ptr [rsp + CONTEXT + 96], r12
    mov qword ptr [rsp + CONTEXT + 104], r13
    mov qword ptr [rsp + CONTEXT + 112], r14
    mov qword ptr [rsp + CONTEXT + 120], r15
hook_tpl_save_xmm:
    movdqa xmmword ptr [rsp + CONTEXT + 128], xmm0
    movdqa xmmword ptr [rsp + CONTEXT + 144], xmm1
    movdqa xmmword ptr [rsp + CONTEXT + 160], xmm2
    movdqa xmmword ptr [rsp + CONTEXT + 176], xmm3
    movdqa xmmword ptr [rsp + CONTEXT + 192], xmm4
    movdqa xmmword ptr [rsp + CONTEXT + 208], xmm5
hook_tpl_save_end:

    .globl hook_tpl_restore_xmm
    .globl hook_tpl_restore_gpr
    .globl hook_tpl_restore_end
hook_tpl_restore_xmm:
    movdqa xmm0, xmmword ptr [rsp + CONTEXT + 128]
    movdqa xmm1, xmmword ptr [rsp + CONTEXT + 144]
    movdqa xmm2, xmmword ptr [rsp + CONTEXT + 160]
    movdqa xmm3, xmmword ptr [rsp + CONTEXT + 176]
    movdqa xmm4, xmmword ptr [rsp + CONTEXT + 192]
    movdqa xmm5, xmmword ptr [rsp + CONTEXT + 208]
hook_tpl_restore_gpr:
    mov rbx, qword ptr [rsp + CONTEXT + 8]
    mov rdx, qword ptr [rsp + CONTEXT + 24]
    mov rbp, qword ptr [rsp + CONTEXT + 32]
    mov rsi, qword ptr [rsp + CONTEXT + 48]
    mov rdi, qword ptr [rsp + CONTEXT + 56]
    mov r8, qword ptr [rsp + CONTEXT + 64]
    mov r9, qword ptr [rsp + CONTEXT + 72]
    mov r10, qword ptr [rsp + CONTEXT + 80]
    mov r11, qword ptr [rsp + CONTEXT + 88]
    mov r12, qword ptr [rsp + CONTEXT + 96]
    mov r13, qword ptr [rsp + CONTEXT + 104]
    mov r14, qword ptr [rsp + CONTEXT + 112]
    mov r15, qword ptr [rsp + CONTEXT + 120]
    // rax goes back through the slot of the first push, the last register
    // the stub takes off the stack; rcx is the one borrowed for the move.
    mov rax, qword ptr [rsp + SITE_SLOT]
    mov rcx, qword ptr [rsp + CONTEXT + 0]
    mov qword ptr [rax], rcx
    mov rcx, qword ptr [rsp + CONTEXT + 16]
    mov rsp, rax
    pop rax
hook_tpl_restore_end:

// The call of the handler: the function's address, and the frame's
// hook_context as the one argument.
    .globl hook_tpl_call
    .globl hook_tpl_call_function
    .globl hook_tpl_call_context
    .globl hook_tpl_call_end
hook_tpl_call:
    movabs rax, IMM64
hook_tpl_call_function:
    lea rcx, [rsp + CONTEXT]
hook_tpl_call_context:
    call rax
hook_tpl_call_end:

// The end marker a stub's copy ends with until the jump back replaces it.
    .globl hook_tpl_end_marker
    .globl hook_tpl_end_marker_end
hook_tpl_end_marker:
    .byte 0x99, 0xF9, 0xF9, 0xF9, 0xF9
hook_tpl_end_marker_end:
