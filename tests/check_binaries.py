#!/usr/bin/env python3
"""Checks what a build for another machine made, where nothing of it can run.

    tests/check_binaries.py BUILD_DIR FILE...

Each FILE (the tool, its unit tests), and the tool inside the build's
package, is a program for the build's system and processor (build-info.json)
that needs only what it should:
  macOS     a Mach-O executable, position-independent, for macOS 11 or later,
            needing /usr/lib/libSystem.B.dylib alone, and the tool carries no
            part of the C++ runtime (no unwinder, no exception support)
  Windows   a PE console program, randomised (high entropy) and not
            executing its data, importing from KERNEL32.dll and msvcrt.dll
            alone; the tool carries its version information and manifest
The package is the one CPack made in BUILD_DIR: a .tar.gz with the tool in
bin/, or a zip named by processor with the .exe at its top. The project's
own link options carry no ELF linker option (-z): Apple's linker rejects
them, and Zig's takes them without a word."""

import json
import pathlib
import re
import struct
import subprocess
import sys
import tarfile
import zipfile

MACHO_CPU = {"arm64": 0x0100000C, "x86_64": 0x01000007}
PE_MACHINE = {"ARM64": 0xAA64, "AMD64": 0x8664, "x86": 0x14C}
WINDOWS_ZIP = {"ARM64": "winarm64", "AMD64": "win64", "x86": "win32"}
MACOS_LIBRARIES = {"/usr/lib/libSystem.B.dylib"}
WINDOWS_LIBRARIES = {"kernel32.dll", "msvcrt.dll"}
# The C++ runtime's own entry points: none is in a tool that needs no runtime.
CXX_RUNTIME = re.compile(r"_Unwind_|__cxa_|__gxx_personality|__gcc_personality")


def check_macho(name, data, processor):
    faults = []
    magic, cpu, _, filetype, commands, _, flags, _ = struct.unpack_from("<IiiIIIII", data)
    if magic != 0xFEEDFACF:
        return [f"{name}: not a 64-bit Mach-O file"]
    if cpu != MACHO_CPU[processor]:
        faults.append(f"{name}: for CPU type {cpu:#x}, not {processor}")
    if filetype != 2:  # MH_EXECUTE
        faults.append(f"{name}: of file type {filetype}, not an executable")
    if not flags & 0x200000:  # MH_PIE
        faults.append(f"{name}: not position-independent")
    libraries, minimum = set(), None
    offset = 32
    for _ in range(commands):
        command, size = struct.unpack_from("<II", data, offset)
        if command in (0xC, 0x20, 0x80000018, 0x8000001F, 0x80000023):  # every kind of LC_*LOAD*_DYLIB
            (name_at,) = struct.unpack_from("<I", data, offset + 8)
            libraries.add(data[offset + name_at:offset + size].split(b"\0")[0].decode())
        elif command == 0x32:  # LC_BUILD_VERSION
            platform, version = struct.unpack_from("<II", data, offset + 8)
            minimum = (platform, version >> 16, (version >> 8) & 0xFF)
        offset += size
    if libraries != MACOS_LIBRARIES:
        faults.append(f"{name}: needs {sorted(libraries)}, not libSystem alone")
    if minimum is None or minimum[0] != 1 or minimum[1:] > (11, 0):  # PLATFORM_MACOS
        faults.append(f"{name}: built for platform and version {minimum}, not macOS 11")
    return faults


def check_pe(name, data, processor, is_tool):
    if data[:2] != b"MZ":
        return [f"{name}: not a PE file"]
    (header,) = struct.unpack_from("<I", data, 0x3C)
    if data[header:header + 4] != b"PE\0\0":
        return [f"{name}: not a PE file"]
    faults = []
    machine, sections, _, _, _, optional_size, _ = struct.unpack_from("<HHIIIHH", data, header + 4)
    optional = header + 24
    (kind,) = struct.unpack_from("<H", data, optional)
    subsystem, dll_flags = struct.unpack_from("<HH", data, optional + 68)
    directories = optional + (112 if kind == 0x20B else 96)
    import_rva, _, resource_rva, resource_size = struct.unpack_from("<IIII", data, directories + 8)
    if machine != PE_MACHINE[processor]:
        faults.append(f"{name}: for machine {machine:#x}, not {processor}")
    if subsystem != 3:  # IMAGE_SUBSYSTEM_WINDOWS_CUI
        faults.append(f"{name}: subsystem {subsystem}, not a console program")
    wanted = 0x40 | 0x100 | (0x20 if kind == 0x20B else 0)  # DYNAMIC_BASE, NX_COMPAT, HIGH_ENTROPY_VA
    if dll_flags & wanted != wanted:
        faults.append(f"{name}: DLL characteristics {dll_flags:#x} lack {wanted & ~dll_flags:#x}")
    table = optional + optional_size
    spans = [struct.unpack_from("<IIII", data, table + 40 * i + 8) for i in range(sections)]

    def at(rva):
        for size, address, raw_size, raw in spans:
            if address <= rva < address + max(size, raw_size):
                return raw + rva - address
        raise ValueError(f"{name}: address {rva:#x} in no section")

    libraries = set()
    entry = at(import_rva) if import_rva else None
    while entry is not None:
        lookup, _, _, name_rva, thunks = struct.unpack_from("<IIIII", data, entry)
        if not (lookup or name_rva or thunks):
            break
        libraries.add(data[at(name_rva):].split(b"\0")[0].decode().lower())
        entry += 20
    if not libraries or not libraries <= WINDOWS_LIBRARIES:
        faults.append(f"{name}: imports from {sorted(libraries)}, not from KERNEL32.dll and msvcrt.dll alone")
    if is_tool and not (resource_rva and resource_size):
        faults.append(f"{name}: carries no resources (version information, manifest)")
    return faults


def check(name, data, info, is_tool, path=None):
    """The faults of one program; path, where it is a file, for nm to read."""
    processor = info["processor"]
    if info["system"] == "Darwin":
        faults = check_macho(name, data, processor)
        if is_tool and path:
            symbols = subprocess.run([info["nm"], path], capture_output=True, text=True, check=True).stdout
            faults += [f"{name}: carries the C++ runtime's {line.split()[-1]}"
                       for line in symbols.splitlines() if line.split()[-2:-1] != ["U"] and CXX_RUNTIME.search(line)]
        return faults
    if info["system"] == "Windows":
        return check_pe(name, data, processor, is_tool)
    sys.exit(f"check_binaries.py: no check for {info['system']}")


def packaged_tool(build_dir, info):
    """The tool as the package holds it: (its name, its bytes)."""
    if info["system"] == "Windows":
        packages = sorted(build_dir.glob("nv12toi420-*.zip"))
        suffix = "-" + WINDOWS_ZIP[info["processor"]] + ".zip"
        if len(packages) != 1 or not packages[0].name.endswith(suffix):
            sys.exit(f"{build_dir}: {[p.name for p in packages]}, not one zip ending in {suffix}")
        with zipfile.ZipFile(packages[0]) as archive:
            return f"{packages[0].name}:nv12toi420.exe", archive.read("nv12toi420.exe")
    packages = sorted(build_dir.glob("nv12toi420-*.tar.gz"))
    if len(packages) != 1:
        sys.exit(f"{build_dir}: {[p.name for p in packages]}, not one .tar.gz")
    with tarfile.open(packages[0]) as archive:
        member = next((m for m in archive.getmembers() if m.name.endswith("/bin/nv12toi420")), None)
        if member is None:
            sys.exit(f"{packages[0].name}: no bin/nv12toi420 in it")
        return f"{packages[0].name}:{member.name}", archive.extractfile(member).read()


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    build_dir = pathlib.Path(sys.argv[1])
    info = json.loads((build_dir / "build-info.json").read_text())
    faults = [f"the tool links with the ELF option {option}"
              for option in info["link_options"] if re.search(r"(^|[ ,:])-z([ ,]|$)", option)]
    for path in map(pathlib.Path, sys.argv[2:]):
        faults += check(path.name, path.read_bytes(), info, path.stem == "nv12toi420", path)
    name, data = packaged_tool(build_dir, info)
    faults += check(name, data, info, True)
    if faults:
        sys.exit("\n".join(faults))
    names = ", ".join(pathlib.Path(path).name for path in sys.argv[2:])
    print(f"{names} and the package's program: {info['system']} on {info['processor']}, "
          f"needing only {', '.join(sorted(MACOS_LIBRARIES if info['system'] == 'Darwin' else WINDOWS_LIBRARIES))}")


if __name__ == "__main__":
    main()
