/* Emberfall III's code sites, each in the shape its hook expects: the points
 * setter with its three callers, the damage path (damage, health store and
 * the virtual call on the actor), pickups, meters, the difficulty test and
 * the double-jump test. Calls to the setter stay direct (local symbol). */
    .text

    .p2align 4
points_setter:
    .byte 0x55, 0x48, 0x89, 0xe5                         /* push rbp; mov rbp, rsp */
    .byte 0xc5, 0xfa, 0x5d, 0x05                         /* vminss xmm0, xmm0, [rip+max] */
    .long points_max - (. + 4)
    .byte 0xc5, 0xfa, 0x11, 0x87, 0xe8, 0x01, 0x00, 0x00 /* vmovss [rdi+0x1e8], xmm0 */
    .byte 0x48, 0x8b, 0x87, 0xb0, 0x01, 0x00, 0x00       /* mov rax, [rdi+0x1b0] */
    .byte 0xa9, 0x00, 0x00, 0x04, 0x00                   /* test eax, 0x40000 */
    popq %rbp
    ret

/* void gain_path1(actor, float value) */
    .globl gain_path1
    .p2align 4
gain_path1:
    pushq %rbp
    movq %rsp, %rbp
    pushq %rbx
    subq $24, %rsp
    movq %rdi, %rbx
    .byte 0x48, 0x89, 0xdf                               /* mov rdi, rbx */
    .byte 0xe8
    .long points_setter - (. + 4)
    .byte 0xc4, 0xe1, 0xfa, 0x2c, 0x75, 0xf0             /* vcvttss2si rsi, [rbp-0x10] */
    .byte 0xbf, 0x04, 0x00, 0x00, 0x00                   /* mov edi, 4 */
    addq $24, %rsp
    popq %rbx
    popq %rbp
    ret

/* void gain_path2(actor, float base, long added) */
    .globl gain_path2
    .p2align 4
gain_path2:
    pushq %rbp
    movq %rsp, %rbp
    pushq %rbx
    subq $8, %rsp
    movq %rdi, %rbx
    movq %rsi, %rax
    .byte 0xc4, 0xe1, 0xfa, 0x2a, 0xc8                   /* vcvtsi2ss xmm1, xmm0, rax */
    .byte 0xc5, 0xfa, 0x58, 0xc1                         /* vaddss xmm0, xmm0, xmm1 */
    .byte 0xe8
    .long points_setter - (. + 4)
    .byte 0x8b, 0xb3, 0x44, 0x01, 0x00, 0x00             /* mov esi, [rbx+0x144] */
    addq $8, %rsp
    popq %rbx
    popq %rbp
    ret

/* void gain_path3(actor, float base, long added) */
    .globl gain_path3
    .p2align 4
gain_path3:
    pushq %r14
    movq %rdi, %r14
    movq %rsi, %rax
    .byte 0xc4, 0xe1, 0xfa, 0x2a, 0xc8
    .byte 0xc5, 0xfa, 0x58, 0xc1
    .byte 0x4c, 0x89, 0xf7                               /* mov rdi, r14 */
    .byte 0xe8
    .long points_setter - (. + 4)
    popq %r14
    ret

/* void take_damage(actor, float health, float damage): stores the new
 * health and calls the actor's virtual function at +0xf8. */
    .globl take_damage
    .p2align 4
take_damage:
    pushq %rbp
    movq %rsp, %rbp
    pushq %r13
    subq $0x68, %rsp
    movq %rdi, %r13
    .byte 0xc5, 0xfa, 0x11, 0x45, 0xa4                   /* vmovss [rbp-0x5c], xmm0 */
    .byte 0xc5, 0xfa, 0x11, 0x4d, 0xa0                   /* vmovss [rbp-0x60], xmm1 */
    .byte 0xc5, 0xfa, 0x10, 0x45, 0xa4, 0xc5, 0xfa, 0x5c, 0x45, 0xa0 /* health - damage */
    .byte 0xc5, 0xf0, 0x57, 0xc9, 0xc5, 0xfa, 0x5f, 0xc1 /* at least 0 */
    .byte 0xc4, 0xc1, 0x7a, 0x11, 0x85, 0xcc, 0x01, 0x00, 0x00 /* vmovss [r13+0x1cc], xmm0 */
    .byte 0x49, 0x8b, 0x45, 0x00, 0x4c, 0x89, 0xef       /* mov rax, [r13]; mov rdi, r13 */
    .byte 0xff, 0x90, 0xf8, 0x00, 0x00, 0x00             /* call [rax+0xf8] */
    .byte 0x85, 0xc0, 0x74, 0x76                         /* test eax, eax; je +0x76 */
0:
    movq -8(%rbp), %r13
    leave
    ret
    .org 0b + 0x76, 0xcc
    movq -8(%rbp), %r13
    leave
    ret

/* void pickup(float out[3], float health, float magic, float fury) */
    .globl pickup
    .p2align 4
pickup:
    .byte 0x55, 0x48, 0x89, 0xe5, 0x53, 0x48, 0x83, 0xec, 0x18
    .byte 0xc5, 0xfa, 0x11, 0x5d, 0xf0                   /* vmovss [rbp-0x10], xmm3 */
    .byte 0xc5, 0xfa, 0x11, 0x55, 0xf4                   /* vmovss [rbp-0xc], xmm2 */
    vmovss %xmm0, (%rdi)
    vmovss %xmm1, 4(%rdi)
    vmovss %xmm2, 8(%rdi)
    addq $0x18, %rsp
    popq %rbx
    popq %rbp
    ret

/* void set_magic(actor, float value, float max) */
    .globl set_magic
    .p2align 4
set_magic:
    pushq %rbx
    movq %rdi, %rbx
    vxorps %xmm2, %xmm2, %xmm2
    .byte 0xc5, 0xfa, 0x5f, 0xc2, 0xc5, 0xfa, 0x5d, 0xc1 /* clamp to 0..max */
    .byte 0xc5, 0xfa, 0x11, 0x83, 0xd0, 0x01, 0x00, 0x00 /* vmovss [rbx+0x1d0], xmm0 */
    popq %rbx
    ret

/* void set_item(actor, float value, float max) */
    .globl set_item
    .p2align 4
set_item:
    vxorps %xmm2, %xmm2, %xmm2
    .byte 0xc5, 0xfa, 0x5f, 0xc2, 0xc5, 0xfa, 0x5d, 0xc1
    .byte 0xc5, 0xfa, 0x11, 0x87, 0xd4, 0x01, 0x00, 0x00 /* vmovss [rdi+0x1d4], xmm0 */
    .byte 0xc3

/* void set_fury1(actor, float value), set_fury2(actor, float value) */
    .globl set_fury1
    .p2align 4
set_fury1:
    pushq %rbx
    movq %rdi, %rbx
    vmovaps %xmm0, %xmm1
    vxorps %xmm4, %xmm4, %xmm4
    .byte 0x80, 0x8b, 0x68, 0x01, 0x00, 0x00, 0x80       /* or byte [rbx+0x168], 0x80 */
    .byte 0xc5, 0xfa, 0x11, 0x8b, 0xd8, 0x01, 0x00, 0x00 /* vmovss [rbx+0x1d8], xmm1 */
    .byte 0xc5, 0xf8, 0x2e, 0xe0, 0x73, 0x20             /* vucomiss xmm4, xmm0; jae +0x20 */
1:
    popq %rbx
    ret
    .org 1b + 0x20, 0xcc
    popq %rbx
    ret

    .globl set_fury2
    .p2align 4
set_fury2:
    pushq %rbp
    movq %rsp, %rbp
    pushq %rbx
    subq $8, %rsp
    movq %rdi, %rbx
    vmovaps %xmm0, %xmm1
    .byte 0xc5, 0xfa, 0x11, 0x8b, 0xd8, 0x01, 0x00, 0x00 /* vmovss [rbx+0x1d8], xmm1 */
    .byte 0xc5, 0xfa, 0x10, 0x4d, 0xf4                   /* vmovss xmm1, [rbp-0xc] */
    .byte 0xc5, 0xf8, 0x2e, 0xc8                         /* vucomiss xmm1, xmm0 */
    addq $8, %rsp
    popq %rbx
    popq %rbp
    ret

/* int difficulty(const uint64_t* flags): 3 with bit 3 of the flags, else 2 */
    .globl difficulty
    .p2align 4
difficulty:
    movq %rdi, %rax
    .byte 0x48, 0x8b, 0x08                               /* mov rcx, [rax] */
    .byte 0xb8, 0x03, 0x00, 0x00, 0x00, 0xf6, 0xc1, 0x08 /* mov eax, 3; test cl, 8 */
    .byte 0x75, 0x1b                                     /* jne +0x1b */
2:
    .byte 0xb8, 0x02, 0x00, 0x00, 0x00                   /* mov eax, 2 */
    ret
    .org 2b + 0x1b, 0xcc
    ret

/* int can_double_jump(actor): 0 once bit 4 of +0x4ac is set */
    .globl can_double_jump
    .p2align 4
can_double_jump:
    pushq %r12
    movq %rdi, %r12
    xorl %eax, %eax
    cmpl $1, %eax
    .byte 0x0f, 0x84                                     /* je rel32 (never) */
    .long 3f - (. + 4)
    .byte 0x41, 0xf6, 0x84, 0x24, 0xac, 0x04, 0x00, 0x00, 0x04 /* test byte [r12+0x4ac], 4 */
    .byte 0x0f, 0x85                                     /* jne rel32: blocked */
    .long 3f - (. + 4)
    movl $1, %eax
    popq %r12
    ret
3:
    xorl %eax, %eax
    popq %r12
    ret

    .section .rodata
    .p2align 2
points_max:
    .float 1000000000.0
    .section .note.GNU-stack,"",@progbits
