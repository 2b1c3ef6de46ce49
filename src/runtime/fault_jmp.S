// Recovery points. Buffer layout (bytes):
//   0 rbx   8 rbp  16 rdi  24 rsi  32 r12  40 r13  48 r14  56 r15
//  64 stack pointer after return   72 return address
//  80 xmm6 ... 224 xmm15 (16 each)  240 MXCSR (4)  244 x87 control word (2)
// Buffers inside thread records are not 16-byte aligned: vector stores are
// unaligned.

    .text

    .globl zarn_setjmp
    .type zarn_setjmp, @function
    .p2align 4
zarn_setjmp:
    .cfi_startproc
    movq %rbx, 0(%rdi)
    movq %rbp, 8(%rdi)
    movq %rdi, 16(%rdi)
    movq %rsi, 24(%rdi)
    movq %r12, 32(%rdi)
    movq %r13, 40(%rdi)
    movq %r14, 48(%rdi)
    movq %r15, 56(%rdi)
    leaq 8(%rsp), %rax
    movq %rax, 64(%rdi)
    movq (%rsp), %rax
    movq %rax, 72(%rdi)
    movups %xmm6, 80(%rdi)
    movups %xmm7, 96(%rdi)
    movups %xmm8, 112(%rdi)
    movups %xmm9, 128(%rdi)
    movups %xmm10, 144(%rdi)
    movups %xmm11, 160(%rdi)
    movups %xmm12, 176(%rdi)
    movups %xmm13, 192(%rdi)
    movups %xmm14, 208(%rdi)
    movups %xmm15, 224(%rdi)
    stmxcsr 240(%rdi)
    fnstcw 244(%rdi)
    xorl %eax, %eax
    ret
    .cfi_endproc
    .size zarn_setjmp, . - zarn_setjmp

    .globl zarn_longjmp
    .type zarn_longjmp, @function
    .p2align 4
zarn_longjmp:
    .cfi_startproc
    movl %esi, %eax
    movl $1, %edx
    testl %eax, %eax
    cmovzl %edx, %eax
    movq 0(%rdi), %rbx
    movq 8(%rdi), %rbp
    movq 24(%rdi), %rsi
    movq 32(%rdi), %r12
    movq 40(%rdi), %r13
    movq 48(%rdi), %r14
    movq 56(%rdi), %r15
    movups 80(%rdi), %xmm6
    movups 96(%rdi), %xmm7
    movups 112(%rdi), %xmm8
    movups 128(%rdi), %xmm9
    movups 144(%rdi), %xmm10
    movups 160(%rdi), %xmm11
    movups 176(%rdi), %xmm12
    movups 192(%rdi), %xmm13
    movups 208(%rdi), %xmm14
    movups 224(%rdi), %xmm15
    ldmxcsr 240(%rdi)
    fldcw 244(%rdi)
    movq 64(%rdi), %rsp
    movq 72(%rdi), %rdx
    movq 16(%rdi), %rdi
    jmpq *%rdx
    .cfi_endproc
    .size zarn_longjmp, . - zarn_longjmp

    .section .note.GNU-stack, "", @progbits
