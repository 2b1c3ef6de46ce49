// Call stubs for the libraries bound on first use: each of their functions
// the system calls is a jump through its slot. A slot first holds its function's binder,
// which loads the library on that first call, writes the real address into
// the slot and goes on into it with the caller's registers as they were.
#define LAZY_AVUTIL 0
#define LAZY_AVCODEC 1
#define LAZY_AVFORMAT 2
#define LAZY_SWSCALE 3
#define LAZY_SWRESAMPLE 4
#define LAZY_SDL2 5
#define LAZY_X11 6

    .text
#define LAZY_SYMBOL(index, library, name)                                                         \
    .globl name;                                                                                   \
    .type name, @function;                                                                         \
    name:                                                                                          \
    jmp *zarn_lazy_slots + 8 * index(%rip);                                                       \
    .size name, .- name;                                                                           \
    .type name##_bind, @function;                                                                  \
    name##_bind:                                                                                   \
    mov $index, %r11d;                                                                             \
    jmp zarn_lazy_bind_common;
#include "platform/lazy_symbols.inc"
#undef LAZY_SYMBOL

// Saves every argument register (the vector ones too, and al for variadic
// calls), asks the binder for the address, restores them and jumps there.
// Entered with rsp 8 off 16-byte alignment: seven pushes realign it.
    .type zarn_lazy_bind_common, @function
zarn_lazy_bind_common:
    push %rdi
    push %rsi
    push %rdx
    push %rcx
    push %r8
    push %r9
    push %rax
    sub $128, %rsp
    movdqu %xmm0, 0(%rsp)
    movdqu %xmm1, 16(%rsp)
    movdqu %xmm2, 32(%rsp)
    movdqu %xmm3, 48(%rsp)
    movdqu %xmm4, 64(%rsp)
    movdqu %xmm5, 80(%rsp)
    movdqu %xmm6, 96(%rsp)
    movdqu %xmm7, 112(%rsp)
    mov %r11d, %edi
    call zarn_lazy_bind@PLT
    mov %rax, %r11
    movdqu 0(%rsp), %xmm0
    movdqu 16(%rsp), %xmm1
    movdqu 32(%rsp), %xmm2
    movdqu 48(%rsp), %xmm3
    movdqu 64(%rsp), %xmm4
    movdqu 80(%rsp), %xmm5
    movdqu 96(%rsp), %xmm6
    movdqu 112(%rsp), %xmm7
    add $128, %rsp
    pop %rax
    pop %r9
    pop %r8
    pop %rcx
    pop %rdx
    pop %rsi
    pop %rdi
    jmp *%r11
    .size zarn_lazy_bind_common, .- zarn_lazy_bind_common

    .data
    .balign 8
    .globl zarn_lazy_slots
zarn_lazy_slots:
#define LAZY_SYMBOL(index, library, name) .quad name##_bind;
#include "platform/lazy_symbols.inc"
#undef LAZY_SYMBOL

    .section .note.GNU-stack, "", @progbits
