/* A follow-camera update whose first bytes are the second title's 1.02
 * prologue, and a caller that loads every register, calls it and stores
 * what the registers hold afterwards. */
.intel_syntax noprefix
.text

.globl fh2_follow_update
fh2_follow_update:
    push rbp
    mov rbp, rsp
    push r15
    push r14
    push r13
    push r12
    push rbx
    sub rsp, 0x128
    mov r12d, r9d
    mov [rbp-0x108], rcx
    mov r14, rdx
    mov r13, rdi
    mov rdx, [rbp+0x20]
    mov r15, [rbp+0x18]
    mov rax, [rbp+0x28]
    add rsp, 0x128
    pop rbx
    pop r12
    pop r13
    pop r14
    pop r15
    pop rbp
    ret

/* void call_with_registers(void* fn, uint64_t* regs, uint8_t* xmm):
 * regs are rax rbx rcx rdx rsi rdi rbp r8-r15 rflags. */
.globl call_with_registers
call_with_registers:
    push rbx
    push rbp
    push r12
    push r13
    push r14
    push r15
    push rsi
    push rdx
    push rdi
    mov rax, [rsp+8]
    movdqu xmm0, [rax]
    movdqu xmm1, [rax+16]
    movdqu xmm2, [rax+32]
    movdqu xmm3, [rax+48]
    movdqu xmm4, [rax+64]
    movdqu xmm5, [rax+80]
    movdqu xmm6, [rax+96]
    movdqu xmm7, [rax+112]
    movdqu xmm8, [rax+128]
    movdqu xmm9, [rax+144]
    movdqu xmm10, [rax+160]
    movdqu xmm11, [rax+176]
    movdqu xmm12, [rax+192]
    movdqu xmm13, [rax+208]
    movdqu xmm14, [rax+224]
    movdqu xmm15, [rax+240]
    mov rax, [rsp+16]
    push qword ptr [rax+128]
    popfq
    mov rbx, [rax+8]
    mov rcx, [rax+16]
    mov rdx, [rax+24]
    mov rsi, [rax+32]
    mov rdi, [rax+40]
    mov rbp, [rax+48]
    mov r8, [rax+56]
    mov r9, [rax+64]
    mov r10, [rax+72]
    mov r11, [rax+80]
    mov r12, [rax+88]
    mov r13, [rax+96]
    mov r14, [rax+104]
    mov r15, [rax+112]
    mov rax, [rax]
    call qword ptr [rsp]
    push rax
    pushfq
    mov rax, [rsp+32]
    pop qword ptr [rax+128]
    pop qword ptr [rax]
    mov [rax+8], rbx
    mov [rax+16], rcx
    mov [rax+24], rdx
    mov [rax+32], rsi
    mov [rax+40], rdi
    mov [rax+48], rbp
    mov [rax+56], r8
    mov [rax+64], r9
    mov [rax+72], r10
    mov [rax+80], r11
    mov [rax+88], r12
    mov [rax+96], r13
    mov [rax+104], r14
    mov [rax+112], r15
    mov rax, [rsp+8]
    movdqu [rax], xmm0
    movdqu [rax+16], xmm1
    movdqu [rax+32], xmm2
    movdqu [rax+48], xmm3
    movdqu [rax+64], xmm4
    movdqu [rax+80], xmm5
    movdqu [rax+96], xmm6
    movdqu [rax+112], xmm7
    movdqu [rax+128], xmm8
    movdqu [rax+144], xmm9
    movdqu [rax+160], xmm10
    movdqu [rax+176], xmm11
    movdqu [rax+192], xmm12
    movdqu [rax+208], xmm13
    movdqu [rax+224], xmm14
    movdqu [rax+240], xmm15
    add rsp, 24
    pop r15
    pop r14
    pop r13
    pop r12
    pop rbp
    pop rbx
    ret
.section .note.GNU-stack,"",@progbits
