# The two loads the resource-table walkers make, as generated code makes
# them, each behind a label the test's decoder knows.
.intel_syntax noprefix
.text

# u64 walker_load_rdi(const void* table): the pointer at table + 0x10.
.globl walker_load_rdi
.type walker_load_rdi, @function
walker_load_rdi:
    mov rsi, rdi
.globl walker_load_rdi_insn
walker_load_rdi_insn:
    mov rdi, [rsi + 0x10]
    mov rax, rdi
    ret

# u32 walker_load_r10d(const void* at): the dword at `at`.
.globl walker_load_r10d
.type walker_load_r10d, @function
walker_load_r10d:
    mov rsi, rdi
.globl walker_load_r10d_insn
walker_load_r10d_insn:
    mov r10d, [rsi]
    mov eax, r10d
    ret

.section .note.GNU-stack,"",@progbits
