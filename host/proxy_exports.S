// The plain forwarders: one jump per export through its slot of
// proxy_forward_slots, so that the real function sees every register and the
// caller's stack as the caller left them and returns straight to it, whatever
// its arguments are. host/exports.def exports each proxy_<name> as <name>.
//
// A slot is empty until the targets are loaded, which happens at the first
// starter; but a library may call a plain export before any starter (Wine's
// d3d11 calls DXGID3D10CreateDevice of whichever dxgi.dll is loaded, a game
// may begin with CreateDXGIFactory2). proxy_forward_late then loads the
// targets without starting anything and forwards; it returns 0 only when the
// name is missing from its target.

    .intel_syntax noprefix
    .text

// The slot number of the next entry of host/proxy_names.h.
    .set proxy_slot, 0

// A starter is C++ (host/proxy_starters.cpp); it only takes its slot number.
    .macro proxy_starter_slot
    .set proxy_slot, proxy_slot + 1
    .endm

    .macro proxy_forwarder name
    .globl proxy_\name
    .p2align 4
    .def proxy_\name; .scl 2; .type 32; .endef
proxy_\name:
    mov rax, qword ptr [rip + proxy_forward_slots + proxy_slot * 8]
    test rax, rax
    jz 1f
    jmp rax
1:
    mov r10d, proxy_slot
    jmp proxy_forward_late
    .set proxy_slot, proxy_slot + 1
    .endm

#define PROXY_STARTER(name, library) proxy_starter_slot
#define PROXY_PLAIN(name, library) proxy_forwarder name
#include "host/proxy_names.h"

// Entered by a jump from a forwarder whose slot was empty, with the slot
// number in r10 (not an argument register) and the stack as the caller left
// it. Keeps the four argument registers, integer and xmm, across the call of
// proxy_targets_ensure; the stack arguments above the return address are
// never touched.
//
// Frame, 0x88 bytes (rsp is 16-aligned after it): 0x00 the callee's home
// space, 0x20 rcx rdx r8 r9, 0x40 xmm0 to xmm3, 0x80 the slot number.
    .p2align 4
    .def proxy_forward_late; .scl 3; .type 32; .endef
    .seh_proc proxy_forward_late
proxy_forward_late:
    sub rsp, 0x88
    .seh_stackalloc 0x88
    .seh_endprologue
    mov qword ptr [rsp + 0x20], rcx
    mov qword ptr [rsp + 0x28], rdx
    mov qword ptr [rsp + 0x30], r8
    mov qword ptr [rsp + 0x38], r9
    movdqa xmmword ptr [rsp + 0x40], xmm0
    movdqa xmmword ptr [rsp + 0x50], xmm1
    movdqa xmmword ptr [rsp + 0x60], xmm2
    movdqa xmmword ptr [rsp + 0x70], xmm3
    mov qword ptr [rsp + 0x80], r10
    call proxy_targets_ensure
    mov r10, qword ptr [rsp + 0x80]
    lea rax, [rip + proxy_forward_slots]
    mov rax, qword ptr [rax + r10 * 8]
    mov rcx, qword ptr [rsp + 0x20]
    mov rdx, qword ptr [rsp + 0x28]
    mov r8, qword ptr [rsp + 0x30]
    mov r9, qword ptr [rsp + 0x38]
    movdqa xmm0, xmmword ptr [rsp + 0x40]
    movdqa xmm1, xmmword ptr [rsp + 0x50]
    movdqa xmm2, xmmword ptr [rsp + 0x60]
    movdqa xmm3, xmmword ptr [rsp + 0x70]
    add rsp, 0x88
    test rax, rax
    jz 2f
    jmp rax
2:
    xor eax, eax
    ret
    .seh_endproc
