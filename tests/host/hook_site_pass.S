// Runs a synthetic game site with chosen registers and records them after it.
//
// void hook_test_site_pass(const u8* site /*rcx*/, const hook_context* in /*rdx*/,
//                          hook_context* out /*r8*/)
//
// Loads every general-purpose register but rsp, and xmm0 to xmm5, from in,
// and jumps to the site with rsp 16-byte aligned and 40 free bytes above it,
// as a game function's body would have it. The site's code must end by
// jumping to hook_test_site_return (an absolute indirect jump). There every
// register is stored into out, rsp (the site's) in out->rsp, and the
// caller's nonvolatile registers come back. Single-threaded: the site and the
// out pointer are kept in statics while every register is in use.

    .intel_syntax noprefix

    .data
    .p2align 3
hook_test_site:
    .quad 0
hook_test_out:
    .quad 0
hook_test_rax:
    .quad 0
hook_test_caller_rsp:
    .quad 0

    .text
    .globl hook_test_site_pass
    .globl hook_test_site_return
    .p2align 4
    .def hook_test_site_pass; .scl 2; .type 32; .endef
hook_test_site_pass:
    push rbx
    push rbp
    push rdi
    push rsi
    push r12
    push r13
    push r14
    push r15
    // Entry rsp is 8 mod 16; eight pushes keep that; 40 more make it 0 mod 16.
    sub rsp, 40
    mov qword ptr [rip + hook_test_site], rcx
    mov qword ptr [rip + hook_test_out], r8
    mov qword ptr [rip + hook_test_caller_rsp], rsp
    movdqu xmm0, xmmword ptr [rdx + 128]
    movdqu xmm1, xmmword ptr [rdx + 144]
    movdqu xmm2, xmmword ptr [rdx + 160]
    movdqu xmm3, xmmword ptr [rdx + 176]
    movdqu xmm4, xmmword ptr [rdx + 192]
    movdqu xmm5, xmmword ptr [rdx + 208]
    mov rax, qword ptr [rdx + 0]
    mov rbx, qword ptr [rdx + 8]
    mov rcx, qword ptr [rdx + 16]
    mov rbp, qword ptr [rdx + 32]
    mov rsi, qword ptr [rdx + 48]
    mov rdi, qword ptr [rdx + 56]
    mov r8, qword ptr [rdx + 64]
    mov r9, qword ptr [rdx + 72]
    mov r10, qword ptr [rdx + 80]
    mov r11, qword ptr [rdx + 88]
    mov r12, qword ptr [rdx + 96]
    mov r13, qword ptr [rdx + 104]
    mov r14, qword ptr [rdx + 112]
    mov r15, qword ptr [rdx + 120]
    mov rdx, qword ptr [rdx + 24]
    jmp qword ptr [rip + hook_test_site]

hook_test_site_return:
    mov qword ptr [rip + hook_test_rax], rax
    mov rax, qword ptr [rip + hook_test_out]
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
    movdqu xmmword ptr [rax + 128], xmm0
    movdqu xmmword ptr [rax + 144], xmm1
    movdqu xmmword ptr [rax + 160], xmm2
    movdqu xmmword ptr [rax + 176], xmm3
    movdqu xmmword ptr [rax + 192], xmm4
    movdqu xmmword ptr [rax + 208], xmm5
    mov rcx, qword ptr [rip + hook_test_rax]
    mov qword ptr [rax + 0], rcx
    // A site that left rsp elsewhere would lose the caller's frame: go back
    // by the saved value.
    mov rsp, qword ptr [rip + hook_test_caller_rsp]
    add rsp, 40
    pop r15
    pop r14
    pop r13
    pop r12
    pop rsi
    pop rdi
    pop rbp
    pop rbx
    ret
