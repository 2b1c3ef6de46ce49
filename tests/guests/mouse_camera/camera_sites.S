/* Camera functions laid out as the three titles' builds lay them out: each
 * begins with (or, for the mid-function sites, holds) the code the mouse
 * camera searches for, with the bytes it leaves open filled by loads of a
 * data cell. Every function unwinds cleanly, so a caller can compare the
 * registers it gets back with the ones it passed. */
.intel_syntax noprefix

.data
.balign 16
/* A pointer the prologues load and then read through. */
cell_ptr:
    .quad cell_target
cell_target:
    .quad 0, 0, 0, 0
and_mask:
    .long 0x7fffffff, 0x7fffffff, 0x7fffffff, 0x7fffffff
/* Byte 0x6d is the sticks site's "skip" flag: zero takes its branch. */
sticks_flags:
    .zero 0x80
/* The block the camera manager finds 0x50 bytes above its stack pointer. */
.globl manager_block
.hidden manager_block
manager_block:
    .byte 0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17
    .zero 0x78
/* Flags loaded right before a mid-function site, and what the code after
 * it saw. */
.globl site_flags_in, site_flags_seen, probe_rsi
.hidden site_flags_in, site_flags_seen, probe_rsi
site_flags_in:
    .quad 0
site_flags_seen:
    .quad 0
probe_rsi:
    .quad 0
/* Set when the zoom camera's red zone changed across its site. */
.globl red_zone_lost
.hidden red_zone_lost
red_zone_lost:
    .byte 0

.text

/* The five callee-saved pushes every camera prologue makes. */
.macro SAVED5
    push rbp
    mov rbp, rsp
    push r15
    push r14
    push r13
    push r12
    push rbx
.endm
.macro RETURN5
    lea rsp, [rbp-40]
    pop rbx
    pop r12
    pop r13
    pop r14
    pop r15
    pop rbp
    ret
.endm

/* FH1 camera manager: calls the camera's update (rax) on the camera in r14.
 * The flags of site_flags_in stand at the site. */
.globl fh1_camera_manager_fn, fh1_camera_manager_site
fh1_camera_manager_fn:
    push rbp
    mov rbp, rsp
    sub rsp, 0x130
    push rcx
    lea rcx, [rip+manager_block]
    mov [rsp+0x58], rcx
    pop rcx
    push qword ptr [rip+site_flags_in]
    popfq
fh1_camera_manager_site:
    lea rdi, [rsp+0x120]
    lea rdx, [rsp+0x40]
    mov rsi, r14
    call rax
    vmovaps xmm0, [rsp+0x120]
    leave
    ret

/* The camera update the manager calls: notes what it was called with and
 * changes nothing. */
.globl camera_update_probe
camera_update_probe:
    pushfq
    pop qword ptr [rip+site_flags_seen]
    mov [rip+probe_rsi], rsi
    ret

.globl fh1_follow_fn
fh1_follow_fn:
    SAVED5
    sub rsp, 0x128
    mov [rbp-0x100], r9d
    mov r13, rcx
    mov rbx, rdx
    mov r15, rsi
    mov r12, rdi
    mov r14, [rip+cell_ptr]
    mov rax, [r14]
    RETURN5

/* FH1 follow camera set direction: the camera (rdi) takes the direction
 * at rsi. */
.globl fh1_follow_set_fn
fh1_follow_set_fn:
    push rbp
    mov rbp, rsp
    push r15
    push r14
    push rbx
    sub rsp, 0x38
    mov rbx, rdi
    mov r15, [rip+cell_ptr]
    mov rax, [r15]
    mov [rbp-0x20], rax
    vmovaps xmm0, [rsi]
    vmovaps [rbx+0x1310], xmm0
    lea rsp, [rbp-24]
    pop rbx
    pop r14
    pop r15
    pop rbp
    ret

.globl fh1_follow_start_fn
fh1_follow_start_fn:
    push rbp
    mov rbp, rsp
    push r15
    push r14
    push rbx
    sub rsp, 0x7dd8
    mov r14, rsi
    mov rbx, rdi
    mov r15, [rip+cell_ptr]
    mov rax, [r15]
    mov [rbp-0x20], rax
    vmovaps xmm0, [r14]
    lea rsp, [rbp-24]
    pop rbx
    pop r14
    pop r15
    pop rbp
    ret

/* FH1 pad update on the joypad state (rdi); its stick processing, 1614
 * bytes in, runs with r14 at the state plus 0x62. */
.globl fh1_pad_update_fn
fh1_pad_update_fn:
    SAVED5
    sub rsp, 0xb8
    mov r14, rdi
    mov r13, [rip+cell_ptr]
    mov rax, [r13+0]
    lea r14, [r14+0x62]
    lea rcx, [rip+sticks_flags]
    xor eax, eax
    jmp fh1_sticks_site
    .org fh1_pad_update_fn + 1614, 0xcc
fh1_sticks_site:
    cmp byte ptr [rcx+rax+0x6d], 0
    .byte 0x74, 0x3b
1:
    vmulss xmm4, xmm3, dword ptr [rcx+rax+0x40]
    vmovss dword ptr [r14-0x42], xmm4
    vmulss xmm4, xmm3, dword ptr [rcx+rax+0x44]
    .org 1b + 0x3b, 0x90
    RETURN5

/* FH1 aim camera: state (rdi), camera (rsi), aim point pointer (rdx). */
.globl fh1_aim_fn
fh1_aim_fn:
    SAVED5
    sub rsp, 0x268
    mov r15, rdx
    mov rbx, rsi
    mov r14, rdi
    mov r13, [rip+cell_ptr]
    RETURN5

/* FH1 aim camera after it stored its zoom direction (camera in rdi). */
.globl fh1_aim_post_fn
fh1_aim_post_fn:
    push rbx
    mov rbx, rdi
    vmovaps xmm0, [rbx+0x1830]
    vmovaps [rbx+0x1830], xmm0
    cmp dword ptr [rbx+0x1808], 7
    .byte 0x0f, 0x84
    .long 1f - . - 4
1:
    pop rbx
    ret

/* FH1 zoom camera F after its direction (camera in rdi): a leaf that
 * keeps data in its red zone across the site. The flags the caller passed
 * reach the code after the site. */
.globl fh1_zoom_f_fn
fh1_zoom_f_fn:
    push r12
    mov r12, rdi
    .irp slot, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16
    mov [rsp-8*\slot], r12
    .endr
    vmovaps xmm0, [r12+0x1830]
    vmovaps [r12+0x1830], xmm0
    vpermilps xmm0, xmm0, 0xa4
    vandps xmm0, xmm0, [rip+and_mask]
    lea rsp, [rsp-128]
    pushfq
    pop qword ptr [rip+site_flags_seen]
    lea rsp, [rsp+128]
    .irp slot, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16
    cmp [rsp-8*\slot], r12
    jne 1f
    .endr
    jmp 2f
1:
    mov byte ptr [rip+red_zone_lost], 1
2:
    pop r12
    ret

.globl fh1_cover_fn
fh1_cover_fn:
    SAVED5
    sub rsp, 0x188
    mov r15, rdx
    mov rbx, rsi
    mov r14, rdi
    mov r12, [rip+cell_ptr]
    mov rax, [r12]
    RETURN5

.globl fh2_follow_100_fn
fh2_follow_100_fn:
    SAVED5
    sub rsp, 0x148
    mov [rbp-0xe8], r9d
    mov [rbp-0x138], rcx
    mov r13, rdx
    mov [rbp-0xc8], r13
    mov rbx, rsi
    mov r12, rdi
    RETURN5

.globl fh2_follow_fn
fh2_follow_fn:
    SAVED5
    sub rsp, 0x128
    mov r12d, r9d
    mov [rbp-0x108], rcx
    mov r14, rdx
    mov r13, rdi
    mov rdx, [rbp+0x20]
    mov r15, [rbp+0x18]
    mov rax, [rbp+0x28]
    RETURN5

.globl fh2_cover_fn
fh2_cover_fn:
    SAVED5
    sub rsp, 0x168
    mov r15, rdx
    mov rbx, rsi
    mov r14, rdi
    mov r13, [rip+cell_ptr]
    RETURN5

.globl fh2_cover_100_fn
fh2_cover_100_fn:
    SAVED5
    sub rsp, 0x1a8
    mov r15, rdx
    mov r13, rsi
    mov r14, rdi
    mov r12, [rip+cell_ptr]
    RETURN5

.globl fh2_aim_fn
fh2_aim_fn:
    SAVED5
    sub rsp, 0x1d8
    mov r14, rsi
    mov r15, rdi
    mov r13, [rip+cell_ptr]
    mov rax, [r13+0]
    RETURN5

/* The 1.00 aim cameras call a helper whose distance the pattern holds in
 * part: the helpers sit exactly that far on. */
.globl fh2_aim_100_fn
fh2_aim_100_fn:
    SAVED5
    sub rsp, 0x138
    mov r14, rsi
    mov r15, rdi
    mov r13, [rip+cell_ptr]
    mov rax, [r13+0]
    mov [rbp-0x30], rax
    call fh2_aim_100_helper
1:
    RETURN5
    .org 1b + 0x1b92, 0xcc
fh2_aim_100_helper:
    ret

.globl fh3_follow_100_fn
fh3_follow_100_fn:
    SAVED5
    sub rsp, 0x1d8
    mov [rbp-0x160], r9d
    mov [rbp-0x1b8], rcx
    mov r13, rdx
    mov rbx, rsi
    mov r15, rdi
    mov r12, [rbp+0x20]
    mov r14, [rbp+0x18]
    RETURN5

.globl fh3_follow_fn
fh3_follow_fn:
    SAVED5
    sub rsp, 0x1b8
    mov r12d, r9d
    mov [rbp-0x198], rcx
    mov r14, rdx
    mov r13, rdi
    mov rdx, [rbp+0x20]
    mov rax, [rbp+0x28]
    lea rcx, [rip+cell_ptr]
    RETURN5

.globl fh3_cover_100_fn
fh3_cover_100_fn:
    SAVED5
    sub rsp, 0x2b8
    mov rbx, rdx
    mov r12, rsi
    mov r14, rdi
    mov rax, [rip+cell_ptr]
    RETURN5

.globl fh3_cover_fn
fh3_cover_fn:
    SAVED5
    sub rsp, 0x238
    mov rbx, rdx
    mov r14, rsi
    mov r15, rdi
    lea rax, [rip+cell_ptr]
    mov rax, [rax]
    mov [rbp-0x30], rax
    RETURN5

.globl fh3_aim_fn
fh3_aim_fn:
    SAVED5
    sub rsp, 0xc8
    mov r14, rsi
    mov rbx, rdi
    lea r12, [rip+cell_ptr]
    mov rax, [r12]
    RETURN5

/* FH3 climbing aim: state (rdi), camera (rsi), climbing pose (rdx). */
.globl fh3_edge_aim_fn
fh3_edge_aim_fn:
    SAVED5
    sub rsp, 0x218
    mov rbx, rdx
    mov r14, rsi
    mov r12, rdi
    lea rdx, [rip+cell_ptr]
    mov rax, [rdx]
    mov [rbp-0x30], rax
    mov rax, [r14+0xb0]
    RETURN5

.globl fh3_aim_update_fn
fh3_aim_update_fn:
    SAVED5
    sub rsp, 0x2b8
    mov r14, rdx
    mov r15, rsi
    mov rbx, rdi
    lea r13, [rip+cell_ptr]
    mov rax, [r13+0]
    mov [rbp-0x30], rax
    movsxd rax, dword ptr [r15+0xe4]
    RETURN5

.globl fh3_aim_100_fn
fh3_aim_100_fn:
    SAVED5
    sub rsp, 0x68
    mov r14, rsi
    mov rbx, rdi
    mov r13, [rip+cell_ptr]
    mov rax, [r13+0]
    mov [rbp-0x30], rax
    call fh3_aim_100_helper
1:
    RETURN5
    .org 1b + 0x25, 0xcc
fh3_aim_100_helper:
    ret

/* FH1 car turret: the turret is the second argument. */
.globl fh1_car_fn
fh1_car_fn:
    SAVED5
    sub rsp, 0x268
    mov rbx, rdx
    RETURN5

/* void call_with_registers(void* fn, uint64_t* regs, uint8_t* xmm):
 * regs are rax rbx rcx rdx rsi rdi rbp r8-r15, a spare, rflags. */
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
.globl call_with_registers_return
call_with_registers_return:
    push rax
    pushfq
    cld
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
