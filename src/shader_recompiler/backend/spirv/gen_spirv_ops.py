#!/usr/bin/env python3
"""Writes the instruction methods of Sirit::Module from the SPIR-V grammar.

Every instruction a shader body can hold becomes one method named after it
(OpIAdd, OpLoad, ...), and every instruction of the extended sets named on
the command line one method that calls OpExtInst (OpFMin, OpSMin3AMD, ...).
The declarations go into a file included in the class body, the definitions
and the tables (opcode names, operand counts of parameterised masks, the
extended sets) into a source file.

usage: gen_spirv_ops.py CORE_GRAMMAR SPIRV_HPP11 OUT_INC OUT_CPP
                        [SET_NAME=EXTINST_GRAMMAR ...]
"""

import json
import keyword
import re
import sys

# Classes the module writes by hand (types and constants are deduplicated,
# module-level and debug instructions go to their own sections) or that no
# graphics shader holds.
SKIPPED_CLASSES = {
    "Type-Declaration", "Constant-Creation", "Debug", "Annotation", "Extension",
    "Mode-Setting", "@exclude", "Pipe", "Device-Side_Enqueue",
}
HAND_WRITTEN = {"OpLabel", "OpFunction", "OpFunctionParameter", "OpFunctionEnd", "OpVariable",
                "OpExtInst"}
ID_KINDS = {"IdRef", "IdScope", "IdMemorySemantics"}
CPP_KEYWORDS = set(keyword.kwlist) | {
    "default", "delete", "new", "operator", "register", "switch", "case", "template", "this",
    "union", "volatile", "const", "signed", "unsigned", "int", "float", "double", "bool",
    "char", "short", "long", "auto", "do", "goto", "private", "public", "protected",
}

MASK_PARAM_TYPES = {"ids": "std::span<const Id>", "literals": "std::span<const u32>",
                    "mixed": "std::span<const Operand>"}


def fail(message):
    sys.stderr.write(f"gen_spirv_ops: {message}\n")
    sys.exit(1)


def snake(text):
    text = text.strip("'").replace("~", "")
    text = re.sub(r"([a-z0-9])([A-Z])", r"\1_\2", text)
    text = re.sub(r"[^A-Za-z0-9]+", "_", text).strip("_").lower()
    if not text or text[0].isdigit():
        text = "operand_" + text
    if text in CPP_KEYWORDS:
        text += "_"
    return text


class Kinds:
    """What the grammar says about each operand kind, and what spirv.hpp11 has."""

    def __init__(self, grammar, hpp_text):
        self.by_name = {k["kind"]: k for k in grammar["operand_kinds"]}
        self.cpp_enums = set(re.findall(r"enum class (\w+) : unsigned", hpp_text))

    def category(self, kind):
        return self.by_name[kind]["category"]

    def mask_params(self, kind):
        """None when no bit of the mask takes operands, else ids/literals/mixed."""
        kinds = {p["kind"] for e in self.by_name[kind]["enumerants"]
                 for p in e.get("parameters", [])}
        if not kinds:
            return None
        if kinds <= ID_KINDS:
            return "ids"
        if kinds == {"LiteralInteger"}:
            return "literals"
        return "mixed"

    def mask_counts(self, kind):
        counts = []
        for e in self.by_name[kind]["enumerants"]:
            params = e.get("parameters", [])
            value = int(e["value"], 16) if isinstance(e["value"], str) else e["value"]
            if params and value:
                counts.append((value, len(params)))
        return sorted(set(counts))

    def value_enum_has_params(self, kind):
        return any(e.get("parameters") for e in self.by_name[kind]["enumerants"])


class Param:
    """One C++ parameter and how it is written into the instruction."""

    def __init__(self, cpp_type, name, write, optional=False, default=None):
        self.cpp_type = cpp_type
        self.name = name
        self.write = write  # lines of C++ with {n} for the name
        self.optional = optional
        self.default = default


def make_params(inst, kinds):
    """The parameter list of one instruction, or None when it cannot be expressed."""
    params = []
    names = set()
    index = 0
    has_result = False
    for operand in inst.get("operands", []):
        kind = operand["kind"]
        quantifier = operand.get("quantifier")
        if kind == "IdResultType":
            params.append(Param("Id", "result_type", ["PutId(code, result_type, op, {i});"]))
            names.add("result_type")
            index += 1
            continue
        if kind == "IdResult":
            has_result = True
            params.append(None)  # marks where the result id goes
            index += 1
            continue
        given = operand.get("name", "")
        if quantifier == "*" and ("," in given or any(c.isdigit() for c in given) or not given):
            base = "operands"
        else:
            base = snake(given) if given else snake(kind)
        name = base
        suffix = 2
        while name in names or name in ("result", "op", "at", "code"):
            name = f"{base}_{suffix}"
            suffix += 1
        names.add(name)
        category = kinds.category(kind)
        if kind in ID_KINDS:
            if quantifier is None:
                params.append(Param("Id", name, ["PutId(code, {n}, op, {i});"]))
            elif quantifier == "?":
                params.append(Param("std::optional<Id>", name,
                                    ["if ({n}) PutId(code, *{n}, op, {i});"], True, "std::nullopt"))
            else:
                params.append(Param("std::span<const Id>", name,
                                    ["PutIds(code, {n}, op, {i});"], True))
        elif kind == "LiteralInteger":
            if quantifier is None:
                params.append(Param("u32", name, ["code.push_back({n});"]))
            elif quantifier == "?":
                params.append(Param("std::optional<u32>", name,
                                    ["if ({n}) code.push_back(*{n});"], True, "std::nullopt"))
            else:
                params.append(Param("std::span<const u32>", name,
                                    ["code.insert(code.end(), {n}.begin(), {n}.end());"], True))
        elif kind == "LiteralString" and quantifier is None:
            params.append(Param("std::string_view", name, ["PutString(code, {n});"]))
        elif kind == "PairIdRefIdRef" and quantifier == "*":
            params.append(Param("std::span<const Id>", name,
                                ["ASSERT_MSG({n}.size() % 2 == 0, \"{o}: odd count of paired ids\");",
                                 "PutIds(code, {n}, op, {i});"], True))
        elif kind in ("PairLiteralIntegerIdRef", "PairIdRefLiteralInteger") and quantifier == "*":
            params.append(Param("std::span<const Operand>", name,
                                ["PutOperands(code, {n}, op, {i});"], True))
        elif category == "ValueEnum":
            if kind not in kinds.cpp_enums or kinds.value_enum_has_params(kind):
                return None
            if quantifier is None:
                params.append(Param(f"spv::{kind}", name, ["code.push_back(static_cast<u32>({n}));"]))
            elif quantifier == "?":
                params.append(Param(f"std::optional<spv::{kind}>", name,
                                    ["if ({n}) code.push_back(static_cast<u32>(*{n}));"], True,
                                    "std::nullopt"))
            else:
                return None
        elif category == "BitEnum":
            if f"{kind}Mask" not in kinds.cpp_enums or quantifier == "*":
                return None
            mask_type = f"spv::{kind}Mask"
            extra = kinds.mask_params(kind)
            if quantifier is None:
                params.append(Param(mask_type, name, ["code.push_back(static_cast<u32>({n}));"]))
                mask_value = name
            else:
                params.append(Param(f"std::optional<{mask_type}>", name,
                                    ["if ({n}) code.push_back(static_cast<u32>(*{n}));"], True,
                                    "std::nullopt"))
                mask_value = f"{name}.value_or({mask_type}{{{{}}}})"
            if extra:
                extra_name = name + "_operands"
                names.add(extra_name)
                put = {"ids": "PutIds", "literals": "PutLiterals", "mixed": "PutOperands"}[extra]
                params.append(Param(MASK_PARAM_TYPES[extra], extra_name, [
                    f"CheckMaskOperands(op, MaskOperandCount({mask_value}), {{n}}.size());",
                    f"{put}(code, {{n}}, op, {{i}});"], True))
        else:
            return None
        index += 1
    return params, has_result


def defaults_from_end(params):
    """Defaults only for a tail of optional parameters."""
    real = [p for p in params if p is not None]
    trailing = True
    for p in reversed(real):
        if not (trailing and p.optional):
            trailing = False
            p.use_default = False
            continue
        p.use_default = True
    return real


def param_decl(p, with_default):
    text = f"{p.cpp_type} {p.name}"
    if with_default and p.use_default:
        text += " = " + (p.default if p.default else "{}")
    return text


def variadic_template(method, real):
    """A variadic form when the last parameter is a list of ids or literals."""
    if not real or real[-1].cpp_type not in ("std::span<const Id>", "std::span<const u32>"):
        return None
    last = real[-1]
    element = "Id" if last.cpp_type == "std::span<const Id>" else "u32"
    head = real[:-1]
    if any(p.use_default for p in head):
        return None
    head_decl = "".join(f"{p.cpp_type} {p.name}, " for p in head)
    head_args = "".join(f"{p.name}, " for p in head)
    if element == "Id":
        constraint = "(std::is_convertible_v<Ts, Id> && ...)"
        make = "Id(values)..."
    else:
        constraint = "(std::is_integral_v<std::remove_cvref_t<Ts>> && ...)"
        make = "static_cast<u32>(values)..."
    return (f"    template <typename... Ts>\n"
            f"        requires {constraint}\n"
            f"    auto {method}({head_decl}Ts&&... values) {{\n"
            f"        const std::array<{element}, sizeof...(Ts)> list{{{make}}};\n"
            f"        return {method}({head_args}std::span<const {element}>{{list}});\n"
            f"    }}\n")


def core_methods(grammar, kinds, taken):
    decls, defs = [], []
    skipped = []
    for inst in grammar["instructions"]:
        opname = inst["opname"]
        if inst.get("class") in SKIPPED_CLASSES or opname in HAND_WRITTEN:
            continue
        made = make_params(inst, kinds)
        if made is None:
            skipped.append(opname)
            continue
        params, has_result = made
        if opname in taken:
            fail(f"{opname} is defined twice")
        taken.add(opname)
        real = defaults_from_end(params)
        ret = "Id" if has_result else "void"
        decls.append(f"    {ret} {opname}({', '.join(param_decl(p, True) for p in real)});\n")
        template = variadic_template(opname, real)
        if template:
            decls.append(template)
        body = [f"{ret} Module::{opname}({', '.join(param_decl(p, False) for p in real)}) {{",
                f"    constexpr spv::Op op = spv::Op::{opname};",
                "    std::vector<u32>& code = module_state.code;"]
        if has_result:
            body.append("    const Id result = AllocateId();")
        body.append("    const std::size_t at = Open(code, op);")
        for index, p in enumerate(params):
            if p is None:
                body.append("    code.push_back(result.value);")
                continue
            for line in p.write:
                body.append("    " + line.format(n=p.name, i=index, o=opname))
        body.append("    Close(code, at);")
        if has_result:
            body.append("    return result;")
        body.append("}")
        defs.append("\n".join(body) + "\n")
    return decls, defs, skipped


def ext_methods(sets, taken):
    decls, defs = [], []
    for set_index, (set_name, grammar) in enumerate(sets):
        decls.append(f"    // {set_name}\n")
        for inst in grammar["instructions"]:
            method = "Op" + inst["opname"]
            if method in taken:
                fail(f"{method} of {set_name} has the name of another instruction")
            taken.add(method)
            names = []
            variadic = False
            for operand in inst.get("operands", []):
                if operand["kind"] != "IdRef" or operand.get("quantifier") not in (None, "*"):
                    fail(f"{method}: operand kind {operand['kind']} is not handled")
                if operand.get("quantifier") == "*":
                    variadic = True
                    names.append("operands")
                else:
                    names.append(snake(operand.get("name", "operand")))
            fixed = names[:-1] if variadic else names
            decl_params = ["Id result_type"] + [f"Id {n}" for n in fixed]
            if variadic:
                decl_params.append("std::span<const Id> operands")
            decls.append(f"    Id {method}({', '.join(decl_params)});\n")
            if variadic:
                head_decl = "".join(f"Id {n}, " for n in fixed)
                head_args = "".join(f"{n}, " for n in fixed)
                decls.append(
                    f"    template <typename... Ts>\n"
                    f"        requires(std::is_convertible_v<Ts, Id> && ...)\n"
                    f"    Id {method}(Id result_type, {head_decl}Ts&&... values) {{\n"
                    f"        const std::array<Id, sizeof...(Ts)> list{{Id(values)...}};\n"
                    f"        return {method}(result_type, {head_args}std::span<const Id>{{list}});\n"
                    f"    }}\n")
            body = [f"Id Module::{method}({', '.join(decl_params)}) {{"]
            if variadic:
                body.append(f"    Common::SmallVector<Id, 8> list;")
                for n in fixed:
                    body.append(f"    list.push_back({n});")
                body.append("    for (const Id operand : operands) list.push_back(operand);")
                body.append(f"    return OpExtInst(result_type, ExtSetId(ExtSet{{{set_index}}}), "
                            f"{inst['opcode']}, std::span<const Id>{{list.data(), list.size()}});")
            else:
                body.append(f"    const std::array<Id, {len(fixed)}> list{{{', '.join(fixed)}}};")
                body.append(f"    return OpExtInst(result_type, ExtSetId(ExtSet{{{set_index}}}), "
                            f"{inst['opcode']}, list);")
            body.append("}")
            defs.append("\n".join(body) + "\n")
    return decls, defs


def tables(grammar, kinds, sets):
    lines = []
    names = {}
    for inst in grammar["instructions"]:
        names.setdefault(inst["opcode"], inst["opname"])
    lines.append("std::string_view OpcodeName(spv::Op op) {")
    lines.append("    switch (static_cast<u32>(op)) {")
    for opcode in sorted(names):
        lines.append(f"    case {opcode}:")
        lines.append(f"        return \"{names[opcode]}\";")
    lines.append("    default:")
    lines.append("        return \"an unknown opcode\";")
    lines.append("    }")
    lines.append("}")
    lines.append("")
    for kind in ("ImageOperands", "MemoryAccess", "LoopControl"):
        lines.append(f"u32 MaskOperandCount(spv::{kind}Mask mask) {{")
        lines.append("    const u32 bits = static_cast<u32>(mask);")
        lines.append("    u32 count = 0;")
        for value, count in kinds.mask_counts(kind):
            lines.append(f"    count += (bits & {value:#x}u) ? {count} : 0;")
        lines.append("    return count;")
        lines.append("}")
        lines.append("")
    lines.append("std::string_view ExtSetName(ExtSet set) {")
    lines.append(f"    static constexpr std::array<std::string_view, {len(sets)}> names{{")
    for set_name, _ in sets:
        lines.append(f"        \"{set_name}\",")
    lines.append("    };")
    lines.append("    return names[static_cast<u32>(set)];")
    lines.append("}")
    return "\n".join(lines) + "\n"


def main(argv):
    if len(argv) < 5:
        fail(__doc__)
    core_path, hpp_path, out_inc, out_cpp = argv[1:5]
    with open(core_path) as f:
        grammar = json.load(f)
    with open(hpp_path) as f:
        kinds = Kinds(grammar, f.read())
    sets = []
    for argument in argv[5:]:
        set_name, path = argument.split("=", 1)
        with open(path) as f:
            sets.append((set_name, json.load(f)))

    taken = set(HAND_WRITTEN)
    decls, defs, skipped = core_methods(grammar, kinds, taken)
    if skipped:
        print("gen_spirv_ops: not expressible, left out:", " ".join(skipped))
    ext_decls, ext_defs = ext_methods(sets, taken)

    header = ("// Generated by gen_spirv_ops.py from the SPIR-V grammar of spirv-headers; "
              "do not edit.\n")
    inc = [header, "// Included in the body of Sirit::Module.\n", "public:\n"]
    inc.append(f"    static constexpr u32 ExtSetCount = {len(sets)};\n")
    inc.append("    // Instructions of a function body, named as in the grammar.\n")
    inc += decls
    inc.append("    // Extended instructions; each imports its set on first use.\n")
    inc += ext_decls
    with open(out_inc, "w") as f:
        f.write("".join(inc))

    cpp = [header,
           "#include \"shader_recompiler/backend/spirv/spirv_module.h\"\n\n",
           "#include <array>\n\n",
           "#include \"common/assert.h\"\n",
           "#include \"common/small_vector.h\"\n\n",
           "namespace Sirit {\n\n",
           tables(grammar, kinds, sets), "\n"]
    cpp += [d + "\n" for d in defs]
    cpp += [d + "\n" for d in ext_defs]
    cpp.append("} // namespace Sirit\n")
    with open(out_cpp, "w") as f:
        f.write("".join(cpp))


if __name__ == "__main__":
    main(sys.argv)
