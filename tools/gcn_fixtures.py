#!/usr/bin/env python3
"""Writes the GCN decoder's table of cases: for every instruction llvm-mc
assembles for bonaire, and for the later additions packed from gfx900 and
gfx1010 words, the assembly source, the words and the record the decoder
must make of them (or the refusal it must raise).

The expected operands come from the assembly text (which register stands in
which place), never from the words, so the table checks the decoder's bit
positions against the assembler's.

    tools/gcn_fixtures.py            rewrite tests/shader_recompiler/gcn/decode_cases.inc
    tools/gcn_fixtures.py --check    fail when the file differs from a fresh run
"""
import argparse
import concurrent.futures
import os
import re
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
OPCODES = os.path.join(ROOT, 'src/shader_recompiler/frontend/opcodes.inc')
OUTPUT = os.path.join(ROOT, 'tests/shader_recompiler/gcn/decode_cases.inc')
LLVM_MC = 'llvm-mc-14'

BASE = {'SOP2': 0, 'SOPK': 45, 'SOP1': 67, 'SOPC': 121, 'SOPP': 138, 'VOPC': 165, 'VOP2': 413,
        'VOP1': 473, 'VOP3': 559, 'VINTRP': 1583, 'SMRD': 1586, 'DS': 1618, 'MUBUF': 1874,
        'MTBUF': 1988, 'MIMG': 1996, 'EXP': 2108, 'VOP3P': 2109}
ENCODING_BITS = {'SOP2': 0x80000000, 'SOPK': 0xB0000000, 'SOP1': 0xBE800000,
                 'SOPC': 0xBF000000, 'SOPP': 0xBF800000, 'SMRD': 0xC0000000, 'VOP2': 0,
                 'VOP1': 0x7E000000, 'VOPC': 0x7C000000, 'VINTRP': 0xC8000000,
                 'VOP3P': 0xCC000000, 'VOP3': 0xD0000000, 'DS': 0xD8000000,
                 'MUBUF': 0xE0000000, 'MTBUF': 0xE8000000, 'MIMG': 0xF0000000,
                 'EXP': 0xF8000000}
LONG = {'VOP3P', 'VOP3', 'DS', 'MUBUF', 'MTBUF', 'MIMG', 'EXP'}
# Names llvm-mc gives some bonaire instructions.
LLVM_NAMES = {'BUFFER_WBINVL1_SC': 'buffer_wbinvl1_vol', 'V_QSAD_U8': 'v_qsad_pk_u16_u8',
              'V_MQSAD_U8': 'v_mqsad_pk_u16_u8'}


class Row:
    def __init__(self, encoding, number, name, src_count, src_type, dst_type, rows):
        self.encoding, self.number, self.name = encoding, number, name
        self.src_count, self.src_type, self.dst_type, self.rows = (
            src_count, src_type, dst_type, rows)
        self.opcode = BASE[encoding] + number


def read_rows():
    rows = []
    pattern = re.compile(r'GCN_OP\((\w+),\s*(\d+),\s*(\w+),\s*\d+,\s*\w+,\s*(\d+),\s*(\w+),'
                         r'\s*(\w+),\s*(\w+)\)')
    with open(OPCODES) as f:
        for line in f:
            m = pattern.match(line)
            if m:
                enc, number, name, srcs, st, dt, kind = m.groups()
                rows.append(Row(enc, int(number), name, int(srcs), st, dt, kind))
    return rows


# Expected operands: (field, code) or None for the record's default.
def S(n): return ('ScalarGPR', n)
def V(n): return ('VectorGPR', n)
def F(field, code): return (field, code)


def reg(text):
    """The expected operand of an assembly register operand."""
    m = re.fullmatch(r'([sv])(\d+)|([sv])\[(\d+):\d+\]', text)
    if m:
        kind = m.group(1) or m.group(3)
        n = int(m.group(2) or m.group(4))
        return S(n) if kind == 's' else V(n)
    if re.fullmatch(r'\d+', text) and 1 <= int(text) <= 64:
        return F('SignedConstIntPos', 128 + int(text))
    special = {'vcc': F('VccLo', 106), 'vcc_lo': F('VccLo', 106), 'exec': F('ExecLo', 126),
               'm0': F('M0', 124)}
    return special[text]


class Case:
    def __init__(self, source, mcpu='bonaire', words=None):
        self.source, self.mcpu, self.words = source, mcpu, words
        self.patch = None  # function of the assembled words
        self.opcode = None
        self.length = None
        self.src_count = 0
        self.dst_count = 0
        self.src = [None] * 4
        self.dst = [None] * 2
        self.control = None
        self.error = None
        self.mods = {}  # ('src' or 'dst', index) -> modifier flag names
        self.multiplier = 0.0
        self.sdwa = None
        self.dpp = None


def assemble_many(sources, mcpu):
    """The words of each source line, or None where llvm-mc refuses it."""
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, 'case.s')
        with open(path, 'w') as f:
            f.write(''.join(line + '\n' for line in sources))
        out = subprocess.run([LLVM_MC, '-arch=amdgcn', '-mcpu=' + mcpu, '-show-encoding', path],
                             capture_output=True, text=True)
    refused = {int(n) for n in re.findall(r'case\.s:(\d+):\d+: error', out.stderr)}
    encodings = iter(re.findall(r'encoding: \[([^\]]*)\]', out.stdout))
    result = []
    for number in range(1, len(sources) + 1):
        if number in refused:
            result.append(None)
            continue
        data = bytes(int(b, 16) for b in next(encodings).split(','))
        result.append([int.from_bytes(data[i:i + 4], 'little') for i in range(0, len(data), 4)])
    return result


def assemble(source, mcpu):
    return assemble_many([source], mcpu)[0]


def raw64(words):
    return words[0] | (words[1] << 32)


# ---- format rows as the decoder sees them --------------------------------

def vop3_row(row):
    """(src_count, src_type, dst_type) of the VOP3 form, or None."""
    if row.encoding == 'VOP3':
        return row.src_count, row.src_type, row.dst_type
    if row.rows in ('Own', 'Empty'):
        return None
    srcs, st, dt = row.src_count, row.src_type, row.dst_type
    if row.rows == 'BothThreeSources':
        srcs = 3
    if row.rows == 'BothUndefinedInVop3':
        st = dt = 'Undefined'
    return srcs, st, dt


def native_row(row):
    if row.rows in ('Empty', 'Vop3FormOnly'):
        return None
    return row.src_count, row.src_type, row.dst_type


def refusal(row, encoding):
    return 'Instruction format table incomplete for opcode {} ({}, encoding = 0x{:x})'.format(
        row.name, row.opcode, ENCODING_BITS[encoding])


def vop3_raw(row):
    if row.encoding == 'VOPC':
        return row.number
    if row.encoding == 'VOP2':
        return 256 + row.number
    if row.encoding == 'VOP1':
        return 384 + row.number
    return row.number


# ---- control words --------------------------------------------------------

MUBUF_ACCESS = {}
for n in range(4):
    MUBUF_ACCESS[n] = (n + 1, 4 * (n + 1))
    MUBUF_ACCESS[n + 4] = (n + 1, 4 * (n + 1))
for n in (8, 9, 24):
    MUBUF_ACCESS[n] = (1, 1)
for n in (10, 11, 25, 26):
    MUBUF_ACCESS[n] = (1, 2)
for i, count in enumerate((1, 2, 4, 3)):
    MUBUF_ACCESS[12 + i] = (count, 4 * count)
    MUBUF_ACCESS[28 + i] = (count, 4 * count)
for n in range(48, 65):
    MUBUF_ACCESS[n] = (1, 4)
for n in range(80, 97):
    MUBUF_ACCESS[n] = (2, 8)

MIMG_SUFFIX = {'L': 1, 'B': 2, 'CL': 4, 'D': 8, 'CD': 16, 'LZ': 32, 'C': 64, 'O': 128}


def mimg_modifiers(name):
    for prefix in ('IMAGE_SAMPLE', 'IMAGE_GATHER4'):
        if name.startswith(prefix):
            return sum(MIMG_SUFFIX[t] for t in name[len(prefix):].split('_') if t)
    return 0


def ds_flags(row, types):
    name = row.name
    flags = 0
    if re.fullmatch(r'DS_(WRITE2|WRXCHG2_RTN|READ2)_B(32|64)', name):
        flags |= 1 << 18
    if re.fullmatch(r'DS_(WRITE2ST64|WRXCHG2ST64_RTN|READ2ST64)_B(32|64)', name):
        flags |= 1 << 21
    if 128 <= row.number <= 211:
        flags |= 1 << 20
    if types == 'Sint32':
        flags |= 1 << 19
    if name in ('DS_WRITE_B8', 'DS_READ_I8', 'DS_READ_U8'):
        flags |= 1 << 22
    elif name in ('DS_WRITE_B16', 'DS_READ_I16', 'DS_READ_U16'):
        flags |= 1 << 23
    elif types in ('Uint32', 'Sint32'):
        flags |= 1 << 24
    elif types in ('Uint64', 'Sint64'):
        flags |= 1 << 25
    return flags


def control_of(row, encoding, words):
    w = words[0]
    if encoding in ('SOPK', 'SOPP'):
        return w & 0xFFFF
    if encoding == 'SMRD':
        if row.number <= 4 or 8 <= row.number <= 12:
            return (w & ~(0x1F << 9)) | ((1 << (row.number & 7)) << 9)
        return w
    if encoding == 'VINTRP':
        return w
    if encoding in ('VOP3', 'VOP3P', 'EXP'):
        return raw64(words)
    if encoding == 'DS':
        return (raw64(words) & ~(0xFF << 18)) | ds_flags(row, row.src_type)
    if encoding == 'MUBUF':
        raw = raw64(words)
        if row.number in MUBUF_ACCESS:
            count, size = MUBUF_ACCESS[row.number]
            raw = (raw & ~(0xFF << 56)) | ((count | size << 3) << 56)
        return raw
    if encoding == 'MTBUF':
        raw = raw64(words)
        count = row.number + 1 if row.number < 4 else row.number - 3
        return (raw & ~(7 << 56)) | (count << 56)
    if encoding == 'MIMG':
        raw = raw64(words)
        return (raw & 0x3FFFFFF) | (mimg_modifiers(row.name) << 26) | (raw & (0x3F << 58))
    return 0


# ---- the cases for every bonaire mnemonic ---------------------------------

def operand_text(kind, base, width):
    if width == 1:
        return '{}{}'.format(kind, base)
    return '{}[{}:{}]'.format(kind, base, base + width - 1)


def scalar_candidates(row):
    """(assembly operands, slots) candidates for the scalar encodings."""
    e = row.encoding
    widths = [1, 2]
    out = []
    if e == 'SOP2':
        for a in widths:
            for b in widths:
                for c in widths:
                    out.append(([('s', 10, a), ('s', 20, b), ('s', 30, c)], ['d0', 's0', 's1']))
        out.append(([('s', 20, 2), ('s', 30, 2)], ['s0', 's1']))
    elif e == 'SOPK':
        out.append(([('s', 10, 1), ('imm', 0x1234)], ['d0', None]))
        out.append(([('s', 10, 1), ('raw', 'hwreg(HW_REG_MODE)')], ['d0', None]))
        out.append(([('raw', 'hwreg(HW_REG_MODE)'), ('s', 10, 1)], [None, 'd0']))
        out.append(([('raw', 'hwreg(HW_REG_MODE)'), ('imm', 0x1234)], [None, 'lit0']))
        out.append(([('s', 10, 2), ('imm', 5)], ['d0', None]))
    elif e == 'SOP1':
        for a in widths:
            for b in widths:
                out.append(([('s', 10, a), ('s', 20, b)], ['d0', 's0']))
        # One operand: a source but for S_GETPC_B64.
        if row.name == 'S_GETPC_B64':
            out.append(([('s', 10, 2)], ['d0']))
        else:
            out.append(([('s', 20, 2)], ['s0']))
            out.append(([('s', 20, 1)], ['s0']))
    elif e == 'SOPC':
        for a in widths:
            for b in widths:
                out.append(([('s', 20, a), ('s', 30, b)], ['s0', 's1']))
    elif e == 'SOPP':
        out.append(([], []))
        out.append(([('imm', 3)], [None]))
    elif e == 'SMRD':
        for w in (1, 2, 4, 8, 16):
            dst = 16 if w >= 8 else 12 if w == 4 else 10
            out.append(([('s', dst, w), ('s', 20, 2), ('imm', 0x10)], ['d0', 's0', None]))
            out.append(([('s', dst, w), ('s', 20, 4), ('imm', 0x10)], ['d0', 's0', None]))
            out.append(([('s', dst, w), ('s', 20, 2), ('s', 30, 1)], ['d0', 's0', 's1']))
        out.append(([('s', 10, 2)], ['d0']))
        out.append(([], []))
    return out


def vector_candidates(row, form):
    """Candidates of the vector ALU encodings; form is 'e32' or 'e64'."""
    e = row.encoding if form == 'e32' else 'VOP3'
    out = []
    w = (1, 2, 4)
    if row.encoding == 'VOPC' and form == 'e32':
        for a in (1, 2):
            for b in (1, 2):
                out.append(([('vcc',), ('v', 20, a), ('v', 30, b)], [None, 's0', 's1']))
        return out
    if row.encoding == 'VOPC':
        for a in (1, 2):
            for b in (1, 2):
                out.append(([('s', 10, 2), ('v', 20, a), ('v', 30, b)], ['cmp', 's0', 's1']))
        return out
    if row.name in ('V_READLANE_B32',):
        out.append(([('s', 10, 1), ('v', 20, 1), ('s', 30, 1)], ['d0', 's0', 's1']))
        return out
    if row.name in ('V_WRITELANE_B32',):
        out.append(([('v', 10, 1), ('s', 20, 1), ('sym', '5')], ['d0', 's0', 's1']))
        return out
    if row.name == 'V_READFIRSTLANE_B32':
        out.append(([('s', 10, 1), ('v', 20, 1)], ['d0', 's0']))
        return out
    if row.name == 'V_MADMK_F32':
        out.append(([('v', 10, 1), ('v', 20, 1), ('imm', 0x41000000), ('v', 30, 1)],
                    ['d0', 's0', 'lit2', 's1']))
        return out
    if row.name == 'V_MADAK_F32':
        out.append(([('v', 10, 1), ('v', 20, 1), ('v', 30, 1), ('imm', 0x41000000)],
                    ['d0', 's0', 's1', 'lit2']))
        return out
    carry_out = row.name in ('V_ADD_I32', 'V_SUB_I32', 'V_SUBREV_I32', 'V_ADDC_U32',
                             'V_SUBB_U32', 'V_SUBBREV_U32')
    carry_in = row.name in ('V_ADDC_U32', 'V_SUBB_U32', 'V_SUBBREV_U32', 'V_CNDMASK_B32')
    if e != 'VOP3' and (carry_out or carry_in):
        ops = [('v', 10, 1)] + ([('vcc',)] if carry_out else []) + [('v', 20, 1), ('v', 30, 1)]
        slots = ['d0'] + ([None] if carry_out else []) + ['s0', 's1']
        if carry_in:
            ops.append(('vcc',))
            slots.append(None)
        out.append((ops, slots))
        return out
    if e == 'VOP3' and (carry_out or carry_in or row.name in (
            'V_DIV_SCALE_F32', 'V_DIV_SCALE_F64', 'V_MAD_U64_U32', 'V_MAD_I64_I32')):
        sdst = carry_out or row.name.startswith(('V_DIV_SCALE', 'V_MAD_U64', 'V_MAD_I64'))
        wide = row.name in ('V_DIV_SCALE_F64',)
        for dw in ((2,) if row.name.startswith(('V_MAD_U64', 'V_MAD_I64')) else
                   (2,) if wide else (1,)):
            srcs = [('v', 20, 2 if wide else 1), ('v', 30, 2 if wide else 1)]
            slots = ['s0', 's1']
            if row.name.startswith(('V_DIV_SCALE', 'V_MAD_U64', 'V_MAD_I64')):
                third = 2 if wide or row.name.startswith(('V_MAD_U64', 'V_MAD_I64')) else 1
                srcs.append(('v', 40, third))
                slots.append('s2')
            ops = [('v', 10, dw)] + ([('s', 12, 2)] if sdst else []) + srcs
            slots = ['d0'] + (['sdst'] if sdst else []) + slots
            if carry_in:
                ops.append(('s', 14, 2))
                slots.append('s2')
            out.append((ops, slots))
        return out
    if row.name == 'V_NOP' or row.name == 'V_CLREXCP':
        out.append(([], []))
    counts = (1, 2, 3)
    for n in counts:
        for d in w[:2]:
            srcs_widths = [(1,), (2,)] if n == 1 else None
            combos = []
            if n == 1:
                combos = [(1,), (2,)]
            elif n == 2:
                combos = [(a, b) for a in (1, 2) for b in (1, 2)]
            else:
                combos = [(a, b, c) for a in (1, 2) for b in (1, 2) for c in (1, 2, 4)]
            del srcs_widths
            for combo in combos:
                ops = [('v', 10, d)] + [('v', 20 + 10 * i, x) for i, x in enumerate(combo)]
                slots = ['d0'] + ['s%d' % i for i in range(n)]
                out.append((ops, slots))
    if row.name == 'V_MQSAD_U32_U8':
        out.insert(0, ([('v', 10, 4), ('v', 20, 2), ('v', 30, 1), ('v', 40, 4)],
                       ['d0', 's0', 's1', 's2']))
    return out


def ds_candidates(row):
    name = row.name
    returns = ('RTN' in name or name.startswith(('DS_READ', 'DS_CONDXCHG')) or
               name in ('DS_SWIZZLE_B32', 'DS_APPEND', 'DS_CONSUME', 'DS_ORDERED_COUNT'))
    roles = ([['d0', 's0'], ['d0', 's0', 's1'], ['d0', 's0', 's1', 's2'], ['d0']] if returns
             else [['s0'], ['s0', 's1'], ['s0', 's1', 's2'], []])
    regs = {'d0': 10, 's0': 20, 's1': 30, 's2': 40}
    out = []
    for slots in roles:
        for result in (1, 2, 3, 4):
            for data in (1, 2, 3, 4):
                widths = {'d0': result, 's0': 1, 's1': data, 's2': data}
                out.append(([('v', regs[x], widths[x]) for x in slots], slots))
    return out


def buffer_candidates(row):
    out = []
    for w in (1, 2, 3, 4):
        ops = [('v', 10, w), ('v', 20, 1), ('s', 24, 4), ('s', 30, 1)]
        out.append((ops, ['s1', 's0', 's2', 's3']))
    return out


def mimg_candidates(row):
    out = []
    for dmask, w in ((0xf, 4), (0x1, 1), (0x3, 2), (0x1, 4)):
        for addr in (4, 1, 2):
            ops = [('v', 10, w), ('v', 20, addr), ('s', 24, 8)]
            out.append((ops + [('s', 32, 4)], ['d0', 's0', 's2', 's3'], dmask))
            out.append((ops, ['d0', 's0', 's2'], dmask))
    return out


def format_operand(op):
    if op[0] == 'vcc':
        return 'vcc'
    if op[0] == 'imm':
        return '0x{:x}'.format(op[1])
    if op[0] in ('raw', 'sym'):
        return op[1]
    kind, base, width = op
    return operand_text(kind, base, width)


def zero_slots(encoding):
    """The record a word of zero operand fields decodes to."""
    src, dst = [None] * 4, [None] * 2
    if encoding in ('SOP2', 'SOPC'):
        src[0] = src[1] = S(0)
    if encoding == 'SOP1':
        src[0] = S(0)
    if encoding in ('SOP2', 'SOPK', 'SOP1', 'SMRD'):
        dst[0] = S(0)
    if encoding == 'SMRD':
        src[0] = S(0)
    if encoding in ('VOP2', 'VOPC'):
        src[0], src[1] = S(0), V(0)
    if encoding == 'VOP1':
        src[0] = S(0)
    if encoding in ('VOP1', 'VOP2', 'VINTRP', 'VOP3', 'VOP3P', 'DS', 'MIMG'):
        dst[0] = V(0)
    if encoding == 'VINTRP':
        src[0] = V(0)
    if encoding in ('VOP3', 'VOP3P'):
        src[0] = src[1] = src[2] = S(0)
    if encoding == 'DS':
        src[0] = src[1] = src[2] = V(0)
    if encoding in ('MUBUF', 'MTBUF'):
        src[0], src[1], src[2], src[3] = V(0), V(0), S(0), S(0)
    if encoding == 'MIMG':
        src[0], src[2], src[3] = V(0), S(0), S(0)
    if encoding == 'EXP':
        src = [V(0)] * 4
    if encoding == 'VOPC':
        dst[1] = F('VccLo', 106)
    return src, dst


def expect(case, row, encoding, ops, slots, words):
    """Fills the expected record from the operand places."""
    fmt = vop3_row(row) if encoding == 'VOP3' else native_row(row)
    if fmt is None or 'Undefined' in fmt[1:]:
        case.error = refusal(row, encoding)
        return
    case.opcode = row.name
    case.src, case.dst = zero_slots(encoding)
    case.src_count = fmt[0]
    case.length = 8 if encoding in LONG else 4
    if encoding == 'SMRD' and row.number in (30, 31):
        pass
    for op, slot in zip(ops, slots):
        if slot is not None and slot.startswith('lit'):
            case.src[int(slot[3])] = F('LiteralConst', op[1])
            case.src_count += 1
            case.length += 4
            continue
        if slot is None or op[0] in ('imm', 'raw', 'vcc'):
            continue
        expected = reg(format_operand(op))
        if slot == 'cmp':
            case.dst[0] = V(expected[1])
            case.dst[1] = expected
        elif slot == 'sdst':
            case.dst[1] = expected
        elif slot[0] == 's':
            case.src[int(slot[1])] = expected
        else:
            case.dst[int(slot[1])] = expected
    if encoding == 'SMRD' and row.number >= 29:
        # S_MEMTIME and S_DCACHE_INV leave a register offset of s0.
        case.src[1] = S(0)
    if encoding == 'VOP3P' and row.name.startswith('V_PK_'):
        # llvm-mc's default op_sel_hi for packed math is [1,1,1].
        for i in range(3):
            case.mods[('src', i)] = ['OpSelHi']
    if encoding == 'VOP2' and 37 <= row.number <= 42:
        case.dst[1] = F('VccLo', 106)
    # Destination counts by encoding.
    if encoding in ('SOPC', 'SOPP', 'VOPC', 'VOP3P', 'MUBUF', 'MTBUF', 'MIMG', 'EXP'):
        case.dst_count = 0
    elif encoding == 'VOP3':
        case.dst_count = 2 if 293 <= vop3_raw(row) <= 366 else 1
    else:
        case.dst_count = 1
    case.control = control_of(row, encoding, words)


def mnemonic(row, form=None):
    name = LLVM_NAMES.get(row.name, row.name.lower())
    if re.fullmatch(r'v_cmpx?_(tru|lg)_[iu](32|64)', name):
        # llvm-mc spells the integer forms t and ne.
        name = name.replace('_tru_', '_t_').replace('_lg_', '_ne_')
    if form:
        name += '_' + form
    return name


def try_candidates(row, encoding, form, candidates):
    """The case of the first candidate llvm-mc accepts."""
    texts = []
    for candidate in candidates:
        ops = candidate[0]
        tail = ''
        if row.encoding == 'MUBUF' and ops:
            tail = ' offen offset:16'
        if row.encoding == 'MTBUF':
            tail = ' format:116 offen offset:16'
        if row.encoding == 'MIMG':
            tail = ' dmask:0x{:x}'.format(candidate[2])
        if row.encoding == 'DS' and row.name.startswith(('DS_GWS', 'DS_ORDERED_COUNT')):
            tail = ' gds'
        texts.append(mnemonic(row, form) + (' ' if ops else '') +
                     ', '.join(format_operand(o) for o in ops) + tail)
    for text, candidate, words in zip(texts, candidates, assemble_many(texts, 'bonaire')):
        if words is None:
            continue
        case = Case(text, words=words)
        expect(case, row, encoding, candidate[0], candidate[1], words)
        return case
    return None


def bonaire_case(job):
    row, form = job
    e = row.encoding
    if e in ('SOP2', 'SOPK', 'SOP1', 'SOPC', 'SOPP', 'SMRD'):
        return try_candidates(row, e, None, scalar_candidates(row))
    if e in ('VOP1', 'VOP2', 'VOPC'):
        if form == 'e64':
            return try_candidates(row, 'VOP3', 'e64', vector_candidates(row, 'e64'))
        return try_candidates(row, e, None, vector_candidates(row, 'e32'))
    if e == 'VOP3':
        return try_candidates(row, e, None, vector_candidates(row, 'e64'))
    if e == 'VINTRP':
        src = 'p10' if row.name == 'V_INTERP_MOV_F32' else 'v20'
        words = assemble('{} v10, {}, attr3.y'.format(mnemonic(row), src), 'bonaire')
        case = Case('{} v10, {}, attr3.y'.format(mnemonic(row), src), words=words)
        expect(case, row, e, [('v', 10, 1)] + ([('v', 20, 1)] if src == 'v20' else []),
               ['d0', 's0'], words)
        return case
    if e == 'DS':
        return try_candidates(row, e, None, ds_candidates(row))
    if e in ('MUBUF', 'MTBUF'):
        if row.name.startswith('BUFFER_WBINVL1'):
            return try_candidates(row, e, None, [([], [])])
        return try_candidates(row, e, None, buffer_candidates(row))
    if e == 'MIMG':
        return try_candidates(row, e, None, mimg_candidates(row))
    return None


# ---- packed extras: the later additions and the edge rows -----------------

def patch_field(word, low, bits, value):
    mask = ((1 << bits) - 1) << low
    return (word & ~mask) | ((value << low) & mask)


def patched_opcode(low, bits, number):
    return lambda w: [patch_field(w[0], low, bits, number)] + w[1:]


def vop3_patch(raw):
    """A VOP3 word carrying a raw number: bits 17-25 and bit 16 as bit 9."""
    return lambda w: [patch_field(patch_field(w[0], 17, 9, raw & 0x1FF), 16, 1, raw >> 9), w[1]]


class Maker:
    def __init__(self, rows):
        self.by_name = {r.name: r for r in rows}
        self.cases = []

    def add(self, source, mcpu, name, encoding, ops, slots, patch=None, **fields):
        words = assemble(source, mcpu)
        if words is None:
            sys.exit('llvm-mc refused: ' + source)
        if patch:
            words = patch(words)
        label = source if mcpu == 'bonaire' else '{}  [{}]'.format(source, mcpu)
        case = Case(label, mcpu, words)
        expect(case, self.by_name[name], encoding, ops, slots, words)
        for key, value in fields.items():
            if key in ('src', 'dst'):
                for index, operand in value.items():
                    getattr(case, key)[index] = operand
            else:
                setattr(case, key, value)
        self.cases.append(case)
        return case

    def refuse(self, label, words, error):
        case = Case(label, 'bonaire', words)
        case.error = error
        self.cases.append(case)


def later_additions(rows, make):
    """The 16-bit additions, VOP3P and the VOP3 extras, packed from bonaire,
    gfx900 and gfx1010 words with the opcode fields set."""
    by_name = make.by_name
    v3 = [('v', 10, 1), ('v', 20, 1), ('v', 30, 1)]
    for name in ('V_ADD_F16', 'V_SUB_F16', 'V_MUL_F16', 'V_MAX_F16', 'V_MIN_F16',
                 'V_LDEXP_F16'):
        make.add('v_add_f32 v10, v20, v30', 'bonaire', name, 'VOP2', v3, ['d0', 's0', 's1'],
                 patched_opcode(25, 6, by_name[name].number))
    for name in ('V_RCP_F16', 'V_SQRT_F16'):
        make.add('v_rcp_f32 v10, v20', 'bonaire', name, 'VOP1', v3[:2], ['d0', 's0'],
                 patched_opcode(9, 8, by_name[name].number))
    for r in rows:
        if r.encoding == 'VOPC' and r.name.endswith(('_I16', '_U16', '_F16')):
            make.add('v_cmp_lt_f32 vcc, v20, v30', 'bonaire', r.name, 'VOPC',
                     [('vcc',)] + v3[1:], [None, 's0', 's1'], patched_opcode(17, 8, r.number))
    for name in ('V_SUBREV_F16', 'V_LDEXP_F16', 'V_CMP_EQ_I16', 'V_CMP_EQ_U16'):
        r = by_name[name]
        slots = ['cmp', 's0', 's1'] if r.encoding == 'VOPC' else ['d0', 's0', 's1']
        ops = [('s', 10, 2)] + v3[1:] if r.encoding == 'VOPC' else v3
        make.add('v_add_f32_e64 v10, v20, v30', 'bonaire', name, 'VOP3', ops, slots,
                 vop3_patch(vop3_raw(r)))
    for r in rows:
        if r.encoding == 'VOP3' and r.number >= 771:
            three = r.src_count == 3
            source = 'v_mad_f32 v10, v20, v30, v40' if three else 'v_add_f32_e64 v10, v20, v30'
            ops = v3 + ([('v', 40, 1)] if three else [])
            make.add(source, 'bonaire', r.name, 'VOP3', ops, ['d0', 's0', 's1', 's2'][:len(ops)],
                     vop3_patch(r.number))
    for r in rows:
        if r.encoding != 'VOP3P':
            continue
        ops = v3 + ([('v', 40, 1)] if r.src_count == 3 else [])
        slots = ['d0', 's0', 's1', 's2'][:len(ops)]
        source = mnemonic(r) + ' ' + ', '.join(format_operand(o) for o in ops)
        if r.name.startswith('V_MAD_MIX'):
            # gfx900 words: the same fields under other encoding bits.
            make.add(source, 'gfx900', r.name, 'VOP3P', ops, slots,
                     lambda w: [(w[0] & 0x007FFFFF) | 0xCC000000, w[1]])
        else:
            make.add(source, 'gfx1010', r.name, 'VOP3P', ops, slots)


def edge_rows(make):
    by_name = make.by_name
    mov = patched_opcode(9, 8, by_name['V_MOV_B32'].number)
    add_f32 = patched_opcode(25, 6, by_name['V_ADD_F32'].number)
    cmp_lt = patched_opcode(17, 8, by_name['V_CMP_LT_I32'].number)
    v10 = [('v', 10, 1)]
    # Literals: one word read by two sources; the extra operand of setreg.
    make.add('s_add_u32 s10, 0x12345678, 0x12345678', 'bonaire', 'S_ADD_U32', 'SOP2',
             [('s', 10, 1)], ['d0'], length=8,
             src={0: F('LiteralConst', 0x12345678), 1: F('LiteralConst', 0x12345678)})
    make.add('v_add_f32 v10, 0x41200000, v30', 'bonaire', 'V_ADD_F32', 'VOP2',
             v10 + [('v', 30, 1)], ['d0', 's1'], length=8,
             src={0: F('LiteralConst', 0x41200000)})
    make.add('s_mov_b32 vcc_hi, 0x1234', 'bonaire', 'S_MOV_B32', 'SOP1', [], [], length=8,
             src={0: F('LiteralConst', 0x1234)}, dst={0: F('VccHi', 107)})
    # Inline constants and special registers.
    make.add('s_add_u32 s10, 64, -16', 'bonaire', 'S_ADD_U32', 'SOP2', [('s', 10, 1)], ['d0'],
             src={0: F('SignedConstIntPos', 192), 1: F('SignedConstIntNeg', 208)})
    make.add('s_and_b64 exec, vcc, 0', 'bonaire', 'S_AND_B64', 'SOP2', [], [],
             src={0: F('VccLo', 106), 1: F('ConstZero', 128)}, dst={0: F('ExecLo', 126)})
    make.add('v_mul_f32 v10, -4.0, v30', 'bonaire', 'V_MUL_F32', 'VOP2', v10 + [('v', 30, 1)],
             ['d0', 's1'], src={0: F('ConstFloatNeg_4_0', 247)})
    make.add('s_mov_b32 m0, scc', 'bonaire', 'S_MOV_B32', 'SOP1', [], [], src={0: F('Scc', 253)},
             dst={0: F('M0', 124)})
    make.add('s_buffer_load_dwordx2 s[10:11], s[20:23], s30', 'bonaire',
             'S_BUFFER_LOAD_DWORDX2', 'SMRD', [('s', 10, 2), ('s', 20, 4), ('s', 30, 1)],
             ['d0', 's0', 's1'])
    # VOP3: modifiers, clamp and output scale; a compare; the VOP3b forms.
    make.add('v_mad_f32 v10, -|v20|, v30, -v40 clamp mul:4', 'bonaire', 'V_MAD_F32', 'VOP3',
             v10 + [('v', 20, 1), ('v', 30, 1), ('v', 40, 1)], ['d0', 's0', 's1', 's2'],
             mods={('src', 0): ['Neg', 'Abs'], ('src', 2): ['Neg'], ('dst', 0): ['Clamp']},
             multiplier=4.0)
    make.add('v_cmp_lt_f32_e64 s[4:5], v1, v2', 'bonaire', 'V_CMP_LT_F32', 'VOP3',
             [('s', 4, 2), ('v', 1, 1), ('v', 2, 1)], ['cmp', 's0', 's1'])
    make.add('v_add_i32_e64 v10, s[12:13], v20, v30', 'bonaire', 'V_ADD_I32', 'VOP3',
             v10 + [('s', 12, 2), ('v', 20, 1), ('v', 30, 1)], ['d0', 'sdst', 's0', 's1'])
    make.add('v_mad_u64_u32 v[10:11], s[12:13], v20, v30, v[40:41]', 'bonaire',
             'V_MAD_U64_U32', 'VOP3',
             [('v', 10, 2), ('s', 12, 2), ('v', 20, 1), ('v', 30, 1), ('v', 40, 2)],
             ['d0', 'sdst', 's0', 's1', 's2'])
    # Control words of buffers, images and the data share.
    make.add('buffer_load_dwordx3 v[10:12], v20, s[24:27], s30 offen offset:16', 'bonaire',
             'BUFFER_LOAD_DWORDX3', 'MUBUF',
             [('v', 10, 3), ('v', 20, 1), ('s', 24, 4), ('s', 30, 1)], ['s1', 's0', 's2', 's3'])
    make.add('image_sample_c_lz_o v[10:13], v[20:23], s[24:31], s[32:35] dmask:0xf', 'bonaire',
             'IMAGE_SAMPLE_C_LZ_O', 'MIMG',
             [('v', 10, 4), ('v', 20, 4), ('s', 24, 8), ('s', 32, 4)], ['d0', 's0', 's2', 's3'])
    make.add('ds_read2st64_b32 v[10:11], v20 offset0:1 offset1:2', 'bonaire',
             'DS_READ2ST64_B32', 'DS', [('v', 10, 2), ('v', 20, 1)], ['d0', 's0'])
    make.add('ds_read_i8 v10, v20 offset:7', 'bonaire', 'DS_READ_I8', 'DS',
             [('v', 10, 1), ('v', 20, 1)], ['d0', 's0'])
    make.add('exp param3 v10, off, v30, off', 'bonaire', 'EXP', 'EXP',
             [('v', 10, 1), ('v', 30, 1)], ['s0', 's2'])
    make.add('exp pos0 v10, v20, v30, v40 done', 'bonaire', 'EXP', 'EXP',
             [('v', 10, 1), ('v', 20, 1), ('v', 30, 1), ('v', 40, 1)], ['s0', 's1', 's2', 's3'])
    make.add('v_interp_p2_f32 v10, v20, attr31.w', 'bonaire', 'V_INTERP_P2_F32', 'VINTRP',
             [('v', 10, 1), ('v', 20, 1)], ['d0', 's0'])
    # SDWA and DPP, from gfx900 words with the bonaire opcode numbers.
    make.add('v_mov_b32_sdwa v1, v2 dst_sel:WORD_1 dst_unused:UNUSED_PRESERVE '
             'src0_sel:BYTE_2', 'gfx900', 'V_MOV_B32', 'VOP1', [('v', 1, 1)], ['d0'], mov,
             length=8, src={0: V(2), 1: F('VectorGPR', 0xFFFFFFFF)}, sdwa=(2, 0, 5, 2))
    make.add('v_mov_b32_sdwa v1, s2 dst_sel:WORD_0', 'gfx900', 'V_MOV_B32', 'VOP1',
             [('v', 1, 1)], ['d0'], mov, length=8,
             src={0: S(2), 1: F('VectorGPR', 0xFFFFFFFF)}, sdwa=(6, 0, 4, 2))
    make.add('v_add_f32_sdwa v1, -v2, |v3| clamp mul:2 dst_sel:DWORD dst_unused:UNUSED_PAD '
             'src0_sel:WORD_1 src1_sel:BYTE_0', 'gfx900', 'V_ADD_F32', 'VOP2',
             [('v', 1, 1), ('v', 3, 1)], ['d0', 's1'], add_f32, length=8, src={0: V(2)},
             mods={('src', 0): ['Neg'], ('src', 1): ['Abs'], ('dst', 0): ['Clamp']},
             multiplier=2.0,
             sdwa=(5, 0, 6, 0))
    make.add('v_cmp_lt_i32_sdwa s[6:7], v1, sext(v2) src0_sel:WORD_0 src1_sel:WORD_1',
             'gfx900', 'V_CMP_LT_I32', 'VOPC', [('v', 2, 1)], ['s1'], cmp_lt, length=8,
             src={0: V(1)}, dst={0: S(6)}, mods={('src', 1): ['Sext']}, sdwa=(4, 5, 7, 3))
    make.add('v_mov_b32_dpp v1, v2 quad_perm:[3,2,1,0] row_mask:0xa bank_mask:0x5 '
             'bound_ctrl:0', 'gfx900', 'V_MOV_B32', 'VOP1', [('v', 1, 1)], ['d0'], mov, length=8,
             src={0: V(2)}, dpp=('DppQuadPerm', 0x1B, 'true', 0xa, 0x5))
    make.add('v_add_f32_dpp v1, -v2, |v3| row_shr:15 row_mask:0xf bank_mask:0x3', 'gfx900',
             'V_ADD_F32', 'VOP2', [('v', 1, 1), ('v', 3, 1)], ['d0', 's1'], add_f32, length=8,
             src={0: V(2)}, mods={('src', 0): ['Neg'], ('src', 1): ['Abs']},
             dpp=('DppRowShr', 15, 'false', 0xf, 0x3))
    make.add('v_mov_b32_dpp v1, v2 row_half_mirror row_mask:0x1 bank_mask:0xf', 'gfx900',
             'V_MOV_B32', 'VOP1', [('v', 1, 1)], ['d0'], mov, length=8, src={0: V(2)},
             dpp=('DppRowHalfMirror', 0, 'false', 0x1, 0xf))
    make.add('v_pk_fma_f16 v1, v2, v3, v4 op_sel:[1,0,1] op_sel_hi:[0,1,0] neg_lo:[1,0,0] '
             'neg_hi:[0,1,0] clamp', 'gfx1010', 'V_PK_FMA_F16', 'VOP3P',
             [('v', 1, 1), ('v', 2, 1), ('v', 3, 1), ('v', 4, 1)], ['d0', 's0', 's1', 's2'],
             mods={('src', 0): ['Neg', 'OpSel'], ('src', 1): ['NegHi', 'OpSelHi'],
                   ('src', 2): ['OpSel'], ('dst', 0): ['Clamp']})
    # Refusals.
    make.refuse('s_cbranch_join s20', assemble('s_cbranch_join s20', 'bonaire'),
                refusal(by_name['S_CBRANCH_JOIN'], 'SOP1'))
    dpp = mov(assemble('v_mov_b32_dpp v1, v2 row_shl:1', 'gfx900'))
    make.refuse('v_mov_b32_dpp v1, v2 row_shl:1 with dpp_ctrl 0x130  [gfx900]',
                [dpp[0], patch_field(dpp[1], 8, 9, 0x130)], 'malformed dpp_ctrl')
    make.refuse('.long 0xffffffff', [0xFFFFFFFF], 'illegal encoding: 0xffffffff')


# ---- output ----------------------------------------------------------------

def cpp_operand(op, flags):
    flag_text = ' | '.join(flags) if flags else ''
    if op is None:
        return 'Op(Undefined, 0xffffffff{})'.format(', ' + flag_text if flags else '') \
            if flags else 'N'
    field, code = op
    if not flags and field == 'ScalarGPR':
        return 'S({})'.format(code)
    if not flags and field == 'VectorGPR' and code != 0xFFFFFFFF:
        return 'V({})'.format(code)
    code_text = '{:#x}'.format(code) if code > 255 else str(code)
    return 'Op({}, {}{})'.format(field, code_text, ', ' + flag_text if flags else '')


def cpp_case(case):
    words = ', '.join('{:#010x}'.format(w) for w in case.words)
    source = case.source.replace('\\', '\\\\').replace('"', '\\"')
    if case.error:
        return '{{"{}", {{{}}}, {{}}, "{}"}},'.format(source, words, case.error)
    src = ', '.join(cpp_operand(o, case.mods.get(('src', i))) for i, o in enumerate(case.src))
    dst = ', '.join(cpp_operand(o, case.mods.get(('dst', i))) for i, o in enumerate(case.dst))
    extra = ''
    if case.multiplier:
        extra += ', {}f'.format(case.multiplier)
    elif case.sdwa or case.dpp:
        extra += ', 0.0f'
    if case.sdwa:
        extra += ', Sels{{{}, {}, {}, {}}}'.format(*case.sdwa)
    elif case.dpp:
        extra += ', std::nullopt'
    if case.dpp:
        extra += ', DppExpect{{DppCtrl::{}, {}, {}, {}, {}}}'.format(*case.dpp)
    return '{{"{}", {{{}}}, {{Opcode::{}, {}, {}, {}, {{{}}}, {{{}}}, {:#x}{}}}}},'.format(
        source, words, case.opcode, case.length, case.src_count, case.dst_count, src, dst,
        case.control, extra)


def render(cases):
    lines = ['// Written by tools/gcn_fixtures.py from llvm-mc; do not edit by hand.',
             '// {source, words, expected record} or {source, words, {}, refusal}.']
    lines += [cpp_case(c) for c in cases]
    return '\n'.join(lines) + '\n'


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    parser.add_argument('--check', action='store_true')
    args = parser.parse_args()
    rows = read_rows()
    jobs = []
    for row in rows:
        jobs.append((row, None))
        if row.encoding in ('VOP1', 'VOP2', 'VOPC') and row.rows != 'Empty':
            jobs.append((row, 'e64'))
    with concurrent.futures.ThreadPoolExecutor(max_workers=6) as pool:
        results = list(pool.map(bonaire_case, jobs))
    cases = [c for c in results if c is not None]
    missing = [(j[0].name, j[1]) for j, c in zip(jobs, results) if c is None]
    make = Maker(rows)
    later_additions(rows, make)
    edge_rows(make)
    cases += make.cases
    text = render(cases)
    if args.check:
        with open(OUTPUT) as f:
            if f.read() != text:
                sys.exit('decode_cases.inc differs from a fresh run of tools/gcn_fixtures.py')
        print('decode_cases.inc: {} cases, up to date'.format(len(cases)))
        return
    with open(OUTPUT, 'w') as f:
        f.write(text)
    print('{} cases; not assembled for bonaire: {}'.format(
        len(cases), ', '.join('{}{}'.format(n, '_e64' if f else '') for n, f in missing)))


if __name__ == '__main__':
    main()
