// The two places where the system touches memory or code it does not own.
//
// 1. The guarded copy region: guard_copy and guard_probe are the only
//    instructions of the system that read or write game memory. The vectored
//    handler of host/guard.cpp acts on a fault only when the faulting
//    instruction lies between guard_copy_region_begin and guard_copy_region_end:
//    it moves the instruction pointer to guard_copy_fail, which returns 0. The
//    routines never change rsp, so the failure exit needs no unwinding; they
//    keep the caller's rdi and rsi in r9 and r10, which the failure exit puts
//    back.
//
// 2. The guarded call trampoline guard_call: it calls code the system does
//    not own with up to eight integer arguments. Its unwind data names
//    guard_call_handler as its exception handler, so a fault inside the call
//    is first offered to every handler the callee has inside the call, and
//    only then to ours, which stores the fault in the call's record and
//    unwinds back to guard_call_fail (result 0).

    .intel_syntax noprefix
    .text

    .globl guard_copy_region_begin
    .globl guard_copy_region_end
    .globl guard_copy
    .globl guard_probe
    .globl guard_copy_fail

    .p2align 4
guard_copy_region_begin:

// u32 guard_copy(void* destination /*rcx*/, const void* source /*rdx*/, u64 count /*r8*/)
// Fields of 1, 2, 4 and 8 bytes move with one load and one store, so an
// aligned field is never torn; everything else moves byte by byte.
    .def guard_copy; .scl 2; .type 32; .endef
guard_copy:
    mov r9, rdi
    mov r10, rsi
    cmp r8, 8
    je .Lcopy8
    cmp r8, 4
    je .Lcopy4
    cmp r8, 2
    je .Lcopy2
    cmp r8, 1
    je .Lcopy1
    mov rdi, rcx
    mov rsi, rdx
    mov rcx, r8
    rep movsb
    mov rdi, r9
    mov rsi, r10
    mov eax, 1
    ret
.Lcopy8:
    mov rax, qword ptr [rdx]
    mov qword ptr [rcx], rax
    mov eax, 1
    ret
.Lcopy4:
    mov eax, dword ptr [rdx]
    mov dword ptr [rcx], eax
    mov eax, 1
    ret
.Lcopy2:
    movzx eax, word ptr [rdx]
    mov word ptr [rcx], ax
    mov eax, 1
    ret
.Lcopy1:
    movzx eax, byte ptr [rdx]
    mov byte ptr [rcx], al
    mov eax, 1
    ret

// u32 guard_probe(const void* address /*rcx*/, u64 count /*rdx*/)
// Reads every byte once; 1 when all could be read.
    .p2align 4
    .def guard_probe; .scl 2; .type 32; .endef
guard_probe:
    mov r9, rdi
    mov r10, rsi
    test rdx, rdx
    jz .Lprobe_done
.Lprobe_loop:
    movzx eax, byte ptr [rcx]
    inc rcx
    dec rdx
    jnz .Lprobe_loop
.Lprobe_done:
    mov eax, 1
    ret

// u32 guard_read8(const void* source /*rcx*/, void* destination /*rdx*/), and
// its 4-, 2- and 1-byte twins: one field with one load and one store, without
// guard_copy's tests of the size, for the readers of game fields, which know
// their size when they are compiled. r9 and r10 hold rdi and rsi as in
// guard_copy, for the failure exit.
    .globl guard_read8
    .globl guard_read4
    .globl guard_read2
    .globl guard_read1
    .p2align 4
    .def guard_read8; .scl 2; .type 32; .endef
guard_read8:
    mov r9, rdi
    mov r10, rsi
    mov rax, qword ptr [rcx]
    mov qword ptr [rdx], rax
    mov eax, 1
    ret
    .p2align 4
    .def guard_read4; .scl 2; .type 32; .endef
guard_read4:
    mov r9, rdi
    mov r10, rsi
    mov eax, dword ptr [rcx]
    mov dword ptr [rdx], eax
    mov eax, 1
    ret
    .p2align 4
    .def guard_read2; .scl 2; .type 32; .endef
guard_read2:
    mov r9, rdi
    mov r10, rsi
    movzx eax, word ptr [rcx]
    mov word ptr [rdx], ax
    mov eax, 1
    ret
    .p2align 4
    .def guard_read1; .scl 2; .type 32; .endef
guard_read1:
    mov r9, rdi
    mov r10, rsi
    movzx eax, byte ptr [rcx]
    mov byte ptr [rdx], al
    mov eax, 1
    ret

// Where the vectored handler resumes a faulted copy or probe.
    .p2align 4
guard_copy_fail:
    mov rdi, r9
    mov rsi, r10
    xor eax, eax
    ret

guard_copy_region_end:

// u32 guard_call(guard_call_args* call /*rcx*/)
// u32 guard_call_wide(guard_call_args* call /*rcx*/)
// Layout of guard_call_args (host/guard.h): +0 target, +8..+64 eight
// arguments, +72 integer result, +80 f32 result. guard_call passes the
// first four, guard_call_wide all eight; both return 1 when the call
// returned (results stored), 0 when it faulted (results untouched). They
// share one frame, one body after the arguments and one failure exit.
// Frame after the prologue: +0..+31 the callee's home area, +32..+63
// arguments 5 to 8, +64 the record's address for guard_call_handler
// (GUARD_CALL_FRAME_ARGS in host/guard.cpp), +72 padding that keeps rsp
// 16-byte aligned at the call, +80 rbx, +88 the return address.
    .globl guard_call
    .globl guard_call_wide
    .globl guard_call_fail
    .p2align 4
    .def guard_call_wide; .scl 2; .type 32; .endef
    .seh_proc guard_call_wide
guard_call_wide:
    push rbx
    .seh_pushreg rbx
    sub rsp, 80
    .seh_stackalloc 80
    .seh_endprologue
    mov rbx, rcx
    mov qword ptr [rsp + 64], rcx
    mov rax, qword ptr [rbx + 40]
    mov qword ptr [rsp + 32], rax
    mov rax, qword ptr [rbx + 48]
    mov qword ptr [rsp + 40], rax
    mov rax, qword ptr [rbx + 56]
    mov qword ptr [rsp + 48], rax
    mov rax, qword ptr [rbx + 64]
    mov qword ptr [rsp + 56], rax
    jmp .Lcall_registers
    .seh_handler guard_call_handler, @except
    .seh_endproc

// The four-argument form, for the game's functions, which take no more: the
// same frame without the stack arguments.
    .p2align 4
    .def guard_call; .scl 2; .type 32; .endef
    .seh_proc guard_call
guard_call:
    push rbx
    .seh_pushreg rbx
    sub rsp, 80
    .seh_stackalloc 80
    .seh_endprologue
    mov rbx, rcx
    mov qword ptr [rsp + 64], rcx
.Lcall_registers:
    mov rcx, qword ptr [rbx + 8]
    mov rdx, qword ptr [rbx + 16]
    mov r8, qword ptr [rbx + 24]
    mov r9, qword ptr [rbx + 32]
    call qword ptr [rbx]
    mov qword ptr [rbx + 72], rax
    movss dword ptr [rbx + 80], xmm0
    mov eax, 1
.Lcall_leave:
    add rsp, 80
    pop rbx
    ret
// guard_call_handler unwinds to here: rsp is the body's again and rbx has
// been restored by the unwinding of the faulted frames.
guard_call_fail:
    xor eax, eax
    jmp .Lcall_leave
    .seh_handler guard_call_handler, @except
    .seh_endproc
