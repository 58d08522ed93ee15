#!/usr/bin/env python3
"""Fails when the tool's own code needs more than its package's architecture.

Usage: tests/check_baseline.py BUILD_DIR [--run-time-form NAME ...]

Disassembles the project's object files in BUILD_DIR (the frame library's and
the program's, not the C library linked in with them) with the build's own
objdump, and finds every function that uses a register or instruction beyond
the baseline of the Debian architecture the build packages for. The build's
record (build-info.json) names all three; the forms of the chroma split
chosen at run time are those its unit tests list as asked of the processor
(deinterleave_test --list-forms), unless --run-time-form names them. Each
such function must belong to one of those forms, NAME: frame::forms::NAME
itself, or a function local to its file (deinterleave_NAME.cpp). Anything else fails: an inline function of a
library header compiled into that file is kept in one copy for the whole
program, and it could be this one. A run-time form that shows nothing beyond
the baseline fails too, for then the check would see nothing.

Exits 1 when it finds either, 2 when it cannot check.
"""

import argparse
import pathlib
import re
import subprocess
import sys

from frames import build_info, run_time_forms

# What x86 compilers emit past SSE2 without touching a vector register, and
# the vector instructions SSE3 to SSE4.2 add.
X86_BEYOND_SSE2 = (
    r"^(popcnt|lzcnt|tzcnt|andn|bextr|bls(i|msk|r)|bzhi|mulx|pdep|pext|rorx|sarx|shlx|shrx|movbe|crc32\w*"
    r"|cmpxchg16b|lahf|sahf|lddqu|mov(s[hl]|d)dup|h(add|sub)p[sd]|addsubp[sd]|pshufb|palignr|ph(add|sub)\w*"
    r"|pabs[bwd]|psign[bwd]|pmaddubsw|pmulhrsw|p?blendv?\w*|pm(in|ax)[su][bwd]|pmov[sz]x\w*|pmul(dq|ld)"
    r"|pcmp(eq|gt)q|ptest|packusdw|pextr[bdq]|pinsr[bdq]|extractps|insertps|round[ps][sd]|dpp[sd]|mpsadbw"
    r"|phminposuw|pcmp[ei]stri|pcmp[ei]strm)\b")

# Per Debian architecture: its baseline, and what its compilers emit only
# past it, as objdump writes them (registers, and the mnemonics that use
# none of those registers).
BEYOND = {
    "amd64": ("x86-64: SSE2, nothing later", r"%[yz]mm\d+|%k[0-7]\b|^v[a-z]|" + X86_BEYOND_SSE2),
    "i386": ("i686: no MMX, SSE or SSE2",
             r"%x?mm\d+|%[yz]mm\d+|%k[0-7]\b|^v[a-z]"
             r"|^(movnti|[lms]fence|prefetch\w*|clflush\w*|[ls]dmxcsr|emms|maskmovq)\b|" + X86_BEYOND_SSE2),
    # Past Armv7-A: the integer divide (Armv7VE), VFPv4's fused and half-precision
    # forms, and Armv8's additions to its 32-bit state.
    "armhf": ("Armv7-A with VFPv3-D16: no NEON",
              r"\bq\d+\b|\bd(1[6-9]|2\d|3[01])\b|^v\w*\.([ip](8|16|32|64)|[su]8)\b|^v(ld|st)[1-4]\."
              r"|^([su]div\w*|vfn?m[as]\w*|vcvt[btanpm]\w*|vrint\w*|vsel\w*|vm(ax|in)nm\w*|lda\w*|stl\w*"
              r"|crc32\w*|aes[a-z]+|sha(1|256)\w*)\b"),
    "armel": ("Armv5TE, soft float: no VFP, no NEON, nothing from Armv6 on",
              r"\b[sdq]\d+\b|^v[a-z]|^\w+\.w\b"
              r"|^(ldrex\w*|strex\w*|rev\w*|[su]xt\w*|dmb|dsb|isb|movw\w*|movt\w*|[su]bfx\w*|bfi\w*|bfc\w*"
              r"|rbit\w*|cbn?z|it[te]*|[su]div\w*|[su]sat\w*|pkh\w*|umaal\w*|sel)\b"),
    # The cryptography and CRC instructions are optional in Armv8.0-A: the
    # Raspberry Pi 3's and 4's cores have neither the AES nor the SHA ones.
    "arm64": ("Armv8.0-A: NEON, no SVE, no LSE atomics, no cryptography or CRC extensions",
              r"\b[zp]\d+\.[bhsdq]\b|\bp\d+/[zm]\b"
              r"|^(casp?|ld(add|clr|eor|set|smax|smin|umax|umin)|st(add|clr|eor|set|smax|smin|umax|umin)|swp)"
              r"(a|l|al)?[bh]?\b|^(aes(e|d|mc|imc)|sha(1[cmphsu]\w*|256\w*|512\w*)|crc32\w*)\b"
              r"|^pmull2?\s.*\.1q\b"),
    # Past z196: zEC12's transactions and traps, z13's vectors and loads on
    # condition, z14's and z15's arithmetic, logic, selects and guarded storage.
    "s390x": ("z196: no vector facility, nothing from zEC12 on",
              r"%v\d+\b|^(tbeginc?|tend|tabort|etnd|ntstg|ppa|niai|bprp?|l(g|fh|lgf|lgt)?at|clg?t\w*|risbgnz?"
              r"|c[dx]zt|cz[dx]t|locg?hi\w*|lochhi\w*|locfhr?\w*|stocfh\w*|lzr[fg]|llzrgf|lcbb|agh|sgh|mgh|mg|mgrk"
              r"|msg?c|msg?rkc|bic|lgg|llgfsg|lgsc|stgsc|kma|prno|n[cnox]g?rk|ocg?rk|sel(g|fh)?r\w*|mvcrl|dfltcc"
              r"|sortl)\b|^popcnt\s+%r\d+,%r\d+,\d+"),
    "mipsel": ("MIPS32r2 with an FPU: no MSA, nothing from r6", r"\$w\d+\b|^(bc|balc|[bj]ialc|jic|lsa|aui)\b"),
    "mips64el": ("MIPS64r2: no MSA, nothing from r6", r"\$w\d+\b|^(bc|balc|[bj]ialc|jic|lsa|dlsa|aui|dahi|dati)\b"),
    "ppc64el": ("POWER8 with VSX: nothing from POWER9 (ISA 3.0) on",
                r"^(lxvx?|stxvx?|lxvl|stxvl|lxvll|stxvll|lxvwsx|lxvb16x|stxvb16x|lxvh8x|stxvh8x|lxsd|stxsd|lxssp"
                r"|stxssp|lxsi[bh]zx|stxsi[bh]x|xxbr[dhqw]|xxpermr?|xxextractuw|xxinsertw|xxspltib|mtvsrdd|mtvsrws"
                r"|mfvsrld|vabsdu[bhw]|vcmpnez?[bhw]\.?|vpermr|vctz[bhwd]|vclzlsbb|vctzlsbb|vextu[bhw][lr]x"
                r"|vrl[dw](mi|nm)|modu[dw]|mods[dw]|darn|cnttz[dw]\.?|extswsli\.?|cmp(rb|eqb)|maddh(d|du)|maddld"
                r"|setb|addpcis)\b"),
    "riscv64": ("RV64GC: no vector, no bit-manipulation extensions",
                r"^vset\w*|^v[a-z0-9]+\.[vxwfi]+\b|^(sh[123]add(\.uw)?|add\.uw|slli\.uw|andn|orn|xnor|clzw?|ctzw?"
                r"|cpopw?|maxu?|minu?|sext\.[bh]|zext\.h|rolw?|rori?w?|rev8|orc\.b|bclri?|bexti?|binvi?|bseti?"
                r"|clmul[hr]?)\b"),
}

FUNCTION = re.compile(r"^[0-9a-f]+ <(?P<name>[^>]+)>:$")
INSTRUCTION = re.compile(r"^\s+[0-9a-f]+:\t(?P<text>.*)$")


def cannot_check(message):
    print(f"check_baseline: {message}", file=sys.stderr)
    sys.exit(2)


def debian_architecture(info):
    if info["system"] != "Linux" or not info["debian_architecture"]:
        cannot_check("the build names no Debian architecture: not a Linux build")
    return info["debian_architecture"]


def demangled(names):
    out = subprocess.run(["c++filt"], input="\n".join(names), capture_output=True, text=True, check=True)
    return dict(zip(names, out.stdout.splitlines()))


def binutils(info):
    """The nm and objdump the build found for its target, which know its instructions.

    A Clang build finds LLVM's, whose disassembly reads differently from the
    GNU form the patterns above are written for; Clang builds here are x86,
    which the host's own GNU binutils disassemble."""
    return [name if not path or pathlib.Path(path).name.startswith("llvm-") else path
            for name, path in (("nm", info["nm"]), ("objdump", info["objdump"]))]


def local_functions(nm, obj):
    """Functions that the object keeps to itself (nm's lower-case t)."""
    out = subprocess.run([nm, "--defined-only", str(obj)], capture_output=True, text=True, check=True)
    return {fields[2] for fields in (line.split() for line in out.stdout.splitlines())
            if len(fields) == 3 and fields[1] == "t"}


def beyond_in(objdump, obj, pattern):
    """Each function of the object, with its first instruction past the baseline, if any."""
    out = subprocess.run([objdump, "-d", "--no-show-raw-insn", str(obj)],
                         capture_output=True, text=True, check=True)
    found, function = {}, None
    for line in out.stdout.splitlines():
        if match := FUNCTION.match(line):
            function = match["name"]
            found.setdefault(function, None)
        elif function and (match := INSTRUCTION.match(line)):
            # The instruction alone: no address with its symbol (a branch's
            # target, which may read as a register), no comment.
            text = re.sub(r"\b(?:0x)?[0-9a-f]+ <[^>]*>|<[^>]*>", "", match["text"])
            text = re.split(r"\s(?:[#@;]|//)\s", text)[0].strip()
            if found[function] is None and pattern.search(text):
                found[function] = text
    return found


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build_dir", type=pathlib.Path)
    parser.add_argument("--run-time-form", action="append", metavar="NAME")
    args = parser.parse_args()
    info = build_info(args.build_dir)
    if args.run_time_form is None:
        args.run_time_form = run_time_forms(info)

    architecture = debian_architecture(info)
    if architecture not in BEYOND:
        cannot_check(f"no baseline known for Debian's {architecture}")
    baseline, pattern = BEYOND[architecture]
    pattern = re.compile(pattern)
    objects = sorted(pathlib.Path(p) for p in info["objects"] if pathlib.Path(p).suffix in (".o", ".obj"))
    if not objects or not all(p.is_file() for p in objects):
        cannot_check(f"no object files of the frame library or the program in {args.build_dir}")

    nm, objdump = binutils(info)
    forms = {f"deinterleave_{name}.cpp.o": name for name in args.run_time_form}
    seen_in_form = set()
    failures = []
    for obj in objects:
        found = {name: text for name, text in beyond_in(objdump, obj, pattern).items() if text}
        if not found:
            continue
        form = forms.get(obj.name)
        local = local_functions(nm, obj)
        names = demangled(list(found))
        for name, text in found.items():
            readable = names[name]
            allowed = form is not None and (readable.startswith(f"frame::forms::{form}(") or name in local)
            print(f"{'run-time form' if allowed else 'BEYOND THE BASELINE'}: {obj.name}: {readable}: {text}")
            if allowed:
                seen_in_form.add(form)
            else:
                failures.append(readable)
    for name in args.run_time_form:
        if name not in seen_in_form:
            failures.append(f"the {name} form, which shows nothing beyond {baseline}")

    print(f"{len(objects)} object files of {args.build_dir} for {architecture} ({baseline}): ", end="")
    if failures:
        print("beyond the baseline outside the forms chosen at run time:\n  " + "\n  ".join(failures))
        return 1
    print("nothing beyond the baseline" + (f" outside the {', '.join(args.run_time_form)} form"
                                          if args.run_time_form else ""))
    return 0


if __name__ == "__main__":
    sys.exit(main())
