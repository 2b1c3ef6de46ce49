// Fiber context switch. Context layout (bytes): 0 rbx, 8 rbp, 16 r12,
// 24 r13, 32 r14, 40 r15, 48 stack pointer after return, 56 resume address,
// 64 MXCSR (4), 68 x87 control word (2).

    .text

    .globl fh3_fiber_swap
    .type fh3_fiber_swap, @function
    .p2align 4
fh3_fiber_swap:
    .cfi_startproc
    movq %rbx, 0(%rdi)
    movq %rbp, 8(%rdi)
    movq %r12, 16(%rdi)
    movq %r13, 24(%rdi)
    movq %r14, 32(%rdi)
    movq %r15, 40(%rdi)
    leaq 8(%rsp), %rax
    movq %rax, 48(%rdi)
    movq (%rsp), %rax
    movq %rax, 56(%rdi)
    stmxcsr 64(%rdi)
    fnstcw 68(%rdi)
    movq 0(%rsi), %rbx
    movq 8(%rsi), %rbp
    movq 16(%rsi), %r12
    movq 24(%rsi), %r13
    movq 32(%rsi), %r14
    movq 40(%rsi), %r15
    ldmxcsr 64(%rsi)
    fldcw 68(%rsi)
    movq 48(%rsi), %rsp
    jmpq *56(%rsi)
    .cfi_endproc
    .size fh3_fiber_swap, . - fh3_fiber_swap

// First resume of a fiber: the stack pointer is 16-byte aligned and r12
// holds the fiber; the call leaves the frame a called function expects.
    .globl fh3_fiber_start
    .type fh3_fiber_start, @function
    .p2align 4
fh3_fiber_start:
    .cfi_startproc
    .cfi_undefined %rip
    xorl %ebp, %ebp
    movq %r12, %rdi
    call fh3_fiber_main@PLT
    ud2
    .cfi_endproc
    .size fh3_fiber_start, . - fh3_fiber_start

    .section .note.GNU-stack, "", @progbits
