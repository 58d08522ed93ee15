#!/usr/bin/env python3
"""Checks the package a build made (nv12toi420*.deb, .zip or .tar.gz in BUILD_DIR).

Usage: tests/check_package.py BUILD_DIR CHECK

  lintian         pedantically lintian-clean; the note that the program has
                  no checked calls present exactly where Clang built it
  installed_size  Installed-Size as dpkg-gencontrol counts the files
  architecture    the package's architecture is the one the compiler links for
                  (lintian takes either 32-bit Arm ABI's program for the other's)
  links           as a distribution ships it: Depends names the C library
                  alone, the program is a hardened PIE (links_as_shipped.cmake,
                  and hardening-check where the host runs it)
  zip             the Windows zip: its text files end lines in CR LF, and its
                  program embeds no library its notices leave out (winpthreads)
  musl_links      a musl build's archive: its program is a static PIE, with
                  no C++ runtime and no executable stack (and hardening-check
                  where the host runs it)
  converts        the packaged program converts a frame under the build's emulator
  baseline        where the preset names a processor at the architecture's
                  baseline: nothing past it outside a form chosen at run time
                  (check_baseline.py), the packaged and the built program
                  converting on it, taking no such form, and the unit tests
                  skipping exactly those forms; the documents' other processors,
                  and those the package does not start on; the widest processor
                  taking the widest form

What it knows of the build it reads from build-info.json. A tool it needs
that is missing skips the check (status 77), except under CI (CI set in the
environment), where it fails. Everything it unpacks stays in BUILD_DIR.
"""

import os
import pathlib
import re
import resource
import shutil
import subprocess
import sys
import tarfile
import tempfile
import zipfile

from frames import build_info, i420_from, listed_forms, random_nv12, run_time_forms

HERE = pathlib.Path(__file__).resolve().parent
SKIP = 77


def fail(message):
    print(f"check_package: {message}", file=sys.stderr)
    sys.exit(1)


def need(*tools):
    missing = [tool for tool in tools if not shutil.which(tool)]
    if missing:
        message = f"needs {', '.join(missing)}"
        if os.environ.get("CI"):
            fail(message + ", which CI must have")
        print(f"check_package: skipped: {message}")
        sys.exit(SKIP)


def run(command, **options):
    print("+ " + " ".join(map(str, command)), flush=True)
    return subprocess.run([str(word) for word in command], check=True, **options)


def output(command, **options):
    return subprocess.run([str(word) for word in command], check=True, capture_output=True, text=True,
                          **options).stdout.strip()


class Package:
    def __init__(self, build_dir, scratch):
        self.build_dir, self.scratch = build_dir, scratch
        found = sorted(build_dir.glob("nv12toi420*.deb")) + sorted(build_dir.glob("nv12toi420*.zip")) + \
            sorted(build_dir.glob("nv12toi420*.tar.gz"))
        if len(found) != 1:
            fail(f"{build_dir}: {len(found)} packages, not one (is the package made? cmake --build ... --target package)")
        self.path = found[0]
        self.deb = self.path.suffix == ".deb"
        self.tarball = self.path.name.endswith(".tar.gz")
        self._unpacked = None

    def field(self, name):
        return output(["dpkg-deb", "-f", self.path, name])

    def unpacked(self):
        if self._unpacked is None:
            self._unpacked = self.scratch / "unpacked"
            self._unpacked.mkdir()
            if self.deb:
                need("dpkg-deb")
                run(["dpkg-deb", "-x", self.path, self._unpacked])
            elif self.tarball:
                with tarfile.open(self.path) as archive:
                    archive.extractall(self._unpacked)  # of our own making
            else:
                with zipfile.ZipFile(self.path) as archive:
                    archive.extractall(self._unpacked)
        return self._unpacked

    def program(self):
        if self.tarball:
            found = sorted(self.unpacked().glob("*/bin/nv12toi420"))
            if len(found) != 1:
                fail(f"{self.path}: {len(found)} programs in bin/, not one")
            program = found[0]
        else:
            program = self.unpacked() / ("usr/bin/nv12toi420" if self.deb else "nv12toi420.exe")
        program.chmod(0o755)
        return program


def converts(command, directory, nv12, info):
    """Runs COMMAND in DIRECTORY on a fresh input; true when it wrote the frame."""
    directory.mkdir(exist_ok=True)
    (directory / "yuv.yuv").write_bytes(nv12)
    (directory / "yuv2.yuv").unlink(missing_ok=True)
    run(command, cwd=directory)
    return (directory / "yuv2.yuv").read_bytes() == i420_from(info, nv12)


def check_lintian(package, info):
    need("lintian", "dpkg-deb")
    run(["lintian", "--pedantic", "--fail-on", "error,warning,info,pedantic", package.path],
        env=dict(os.environ, TMPDIR=str(package.scratch)))
    # Clang cannot take the C library's checked forms in C++ (cmake/Packaging.cmake
    # says why): a Clang build's package, and only one, notes that for lintian.
    # Which compiler built it is the build's own record, never the package's word.
    overrides = package.unpacked() / "usr/share/lintian/overrides/nv12toi420"
    noted = overrides.is_file() and "hardening-no-fortify-functions" in overrides.read_text()
    if noted != (info["compiler_id"] == "Clang"):
        fail(f"{package.path}: built by {info['compiler_id']}, yet its lintian notes say otherwise of its checked calls")
    print(f"{package.path}: lintian-clean; built by {info['compiler_id']}, {'noted' if noted else 'no note'}")


def check_installed_size(package, info):
    need("dpkg-deb", "dpkg-gencontrol")
    work = package.scratch / "gencontrol"
    (work / "debian").mkdir(parents=True)
    (work / "debian/control").write_text(
        "Source: nv12toi420\nMaintainer: CI <ci@localhost>\n\n"
        "Package: nv12toi420\nArchitecture: any\nDescription: -\n -\n")
    (work / "debian/changelog").write_text(
        "nv12toi420 (0) unstable; urgency=low\n\n  * -\n\n -- CI <ci@localhost>  Thu, 01 Jan 1970 00:00:00 +0000\n")
    run(["dpkg-deb", "-x", package.path, work / "tree"])
    counted = output(["dpkg-gencontrol", "-Ptree", "-O"], cwd=work)
    counted = re.search(r"^Installed-Size: (\d+)$", counted, re.MULTILINE).group(1)
    size = package.field("Installed-Size")
    if size != counted:
        fail(f"{package.path}: Installed-Size {size}, where dpkg-gencontrol counts {counted}")
    print(f"{package.path}: Installed-Size {size}, as dpkg-gencontrol counts it")


def check_architecture(package, info):
    need("dpkg-deb", "dpkg-architecture")
    architecture = package.field("Architecture")
    multiarch = subprocess.run(["dpkg-architecture", "-a", architecture, "-qDEB_HOST_MULTIARCH"],
                               capture_output=True, text=True).stdout.strip()
    if multiarch != info["library_architecture"]:
        fail(f"{package.path}: architecture {architecture}, but its program is built for {info['library_architecture']}")
    print(f"{package.path}: architecture {architecture}, as its program is built for {multiarch}")


def check_links(package, info):
    need("dpkg-deb", "readelf", "dpkg")
    depends = package.field("Depends")
    # The target's own C library, never a cross toolchain's package.
    if not re.fullmatch(r"libc6 \(>= [0-9][0-9.]*\)", depends):
        fail(f"{package.path}: Depends: {depends}")
    run(["cmake", "-DREADELF=readelf", f"-DPROGRAM={package.program()}", "-P", HERE / "links_as_shipped.cmake"])
    # Debian 12's own C start files carry no control-flow (CET) mark, so no
    # program built on it can: that check is left out, for /bin/ls as for this.
    if package.field("Architecture") == output(["dpkg", "--print-architecture"]):
        need("hardening-check")
        unchecked = ["--nofortify"] if info["compiler_id"] == "Clang" else []
        run(["hardening-check", "--nocfprotection", *unchecked, package.program()])
    print(f"{package.path}: Depends: {depends}")


def check_musl_links(package, info):
    need("readelf")
    program = package.program()
    elf = output(["readelf", "-W", "--file-header", "--program-headers", "--dynamic", program])
    # A static PIE: position-independent, loaded by no loader, needing no library.
    if not re.search(r"Type:\s+DYN ", elf) or not re.search(r"\(FLAGS_1\)[^\n]*\bPIE\b", elf):
        fail(f"{package.path}: its program is not position-independent")
    interpreter = re.search(r"\[Requesting program interpreter: ([^]]+)\]", elf)
    needed = re.findall(r"\(NEEDED\)[^[]*\[([^]]+)\]", elf)
    if interpreter or needed:
        fail(f"{package.path}: its program is not static: loader {interpreter and interpreter.group(1)}, needs {needed}")
    if not re.search(r"GNU_STACK[^\n]* RW ", elf):
        fail(f"{package.path}: its program may have an executable stack")
    # Static, everything it calls is inside: the C++ runtime must not be. The
    # packaged program is stripped; the built one names what it holds.
    symbols = subprocess.run([info["nm"] or "nm", info["program"]], capture_output=True, text=True).stdout
    runtime = sorted(set(re.findall(r" (_Unwind_[A-Za-z_]+|__cxa_[a-z_]+|_ZNSt[A-Za-z0-9_]+)$", symbols, re.MULTILINE)))
    if runtime:
        fail(f"{package.path}: its program carries the C++ runtime: {runtime[:3]}")
    if not info["emulator"]:
        # hardening-check finds the stack protector by a call into a shared C
        # library, which a static program has not: its own copy of
        # __stack_chk_fail shows it instead. musl's start files, like Debian
        # 12's, carry no control-flow (CET) mark.
        if not re.search(r" T __stack_chk_fail$", symbols, re.MULTILINE):
            fail(f"{package.path}: its program has no stack protector")
        need("hardening-check")
        run(["hardening-check", "--nostackprotector", "--nocfprotection", program])
    print(f"{package.path}: its program is a static PIE, with no C++ runtime and no executable stack")


def check_zip(package, info):
    for name in ("README.txt", "LICENSE.txt", "THIRD-PARTY-NOTICES.txt"):
        text = (package.unpacked() / name).read_bytes()
        if text.count(b"\n") == 0 or text.count(b"\n") != text.count(b"\r\n"):
            fail(f"{package.path}: {name} does not end its lines in CR LF")
    # The notices name every library the program embeds: winpthreads is not among them.
    if re.search(rb"(?i)winpthread", package.program().read_bytes()):
        fail(f"{package.path}: the program embeds winpthreads, whose notice the zip lacks")
    print(f"{package.path}: text in CR LF, no winpthreads")


def check_converts(package, info):
    if not converts([*info["emulator"], package.program()], package.scratch / "run", random_nv12(info), info):
        fail(f"{package.path}: its program did not convert the frame")
    print(f"{package.path}: converts a frame{' under ' + info['emulator'][0] if info['emulator'] else ''}")


def ran_form(log, form):
    """qemu's log of the code it translated (-d in_asm) names each function by
    its symbol: frame::forms::NAME begins _ZN5frame5forms<length of NAME><NAME>E."""
    return re.search(rf"^IN: _ZN5frame5forms{len(form)}{form}E", log.read_text(), re.MULTILINE) is not None


def skipped_forms(text):
    return sorted(set(re.findall(r"^\[  SKIPPED \] EveryForm/DeinterleaveChroma\.[A-Za-z]*/([a-z0-9_]+)$",
                                 text, re.MULTILINE)))


def unit_tests_on(command, info):
    done = subprocess.run([*command, info["unit_tests"]], capture_output=True, text=True)
    if done.returncode != 0:
        print(done.stdout, done.stderr)
        fail(f"the unit tests failed under {' '.join(command)}")
    return skipped_forms(done.stdout)


def check_baseline(package, info):
    baseline = info["baseline"]
    need(baseline["emulator"][0])
    forms = run_time_forms(info)
    run([sys.executable, HERE / "check_baseline.py", package.build_dir])
    on = lambda cpu: [*baseline["emulator"], "-cpu", cpu]
    cpu, nv12, where = baseline["cpu"], random_nv12(info), package.scratch / "run"
    if not converts([*on(cpu), package.program()], where, nv12, info):
        fail(f"{package.path}: did not convert on {cpu}")
    # The build's program, with its symbols: it takes no form the processor lacks.
    log = package.scratch / "baseline.log"
    if not converts([*on(cpu), "-d", "in_asm", "-D", log, info["program"]], where, nv12, info):
        fail(f"{info['program']}: did not convert on {cpu}")
    for form in forms:
        if ran_form(log, form):
            fail(f"{info['program']} took the {form} form on {cpu}")
    skipped = unit_tests_on(on(cpu), info)
    if skipped != sorted(set(forms)):
        fail(f"the unit tests on {cpu} skipped the forms {skipped}, not {forms}")
    print(f"{package.path}: converts, and the unit tests pass, on {cpu}"
          f"{' (skipping the ' + ', '.join(forms) + ' form)' if forms else ''}")
    for other in baseline["also_on"]:
        if not converts([*on(other), package.program()], where, nv12, info):
            fail(f"{package.path}: did not convert on {other}")
    for other in baseline["not_on"]:
        (where / "yuv2.yuv").unlink(missing_ok=True)
        # No core file: the death is expected.
        died = subprocess.run([*on(other), package.program()], cwd=where, stderr=subprocess.DEVNULL,
                              preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_CORE, (0, 0))).returncode
        if died == 0 or (where / "yuv2.yuv").exists():
            fail(f"{package.path}: ran on -cpu {other}, which the documents say it does not start on")
    if baseline["also_on"] or baseline["not_on"]:
        print(f"{package.path}: converts on {', '.join(baseline['also_on']) or 'no other'}; "
              f"does not start on {', '.join(baseline['not_on']) or 'any named'}")
    if forms:
        # Where the processor has them all, the widest is taken; qemu's "max"
        # may lack the widest (AVX-512 in qemu 7.2), and then takes the widest
        # it has, which the unit tests skip none of.
        skipped = unit_tests_on(on("max"), info)
        ran = [form for form in forms if form not in skipped]
        if not ran or skipped != sorted(forms[len(ran):]):
            fail(f"the unit tests on max skipped the forms {skipped} of {forms}: not the widest only")
        widest = ran[-1]
        taken_on(on("max"), widest, forms, package, info)
        # With that one's instructions turned off, the next below it.
        lower = ran[-2] if len(ran) > 1 else None
        taken_on(on(f"max,-{widest}"), lower, forms, package, info)
        print(f"{package.path}: takes the {widest} form on max, and {lower or 'no form it asks for'} "
              f"without {widest}; the unit tests skip {', '.join(skipped) or 'none'} there")
    if forms and not info["emulator"]:
        takes_the_next_without(forms, info)


def takes_the_next_without(forms, info):
    """On the host's own processor, which may have forms qemu lacks: the split
    takes the widest form the kernel's flags name; and, where that is the
    widest of all, with glibc's record of each asked form turned off, widest
    first (GLIBC_TUNABLES), the next below it."""
    listed = listed_forms(info)
    names = [name for name, _, _ in listed]
    # The kernel's flags name the forms as the split does.
    flags = re.search(r"^flags\s*:(.*)$", pathlib.Path("/proc/cpuinfo").read_text(), re.MULTILINE)[1].split()
    reported = [form for form in forms if form in flags]
    expected = reported[-1] if reported else [name for name, chosen, _ in listed if chosen == "promised"][-1]
    taken = next(name for name, _, is_taken in listed if is_taken)
    if taken != expected:
        fail(f"the split takes the {taken} form on this processor, whose flags in /proc/cpuinfo say {expected}")
    if taken != forms[-1]:
        print(f"this processor takes the {taken} form: the choices below {forms[-1]} are checked under qemu alone")
        return
    off = []
    for form in reversed(forms):
        off.append(f"-{form.upper()}")
        env = dict(os.environ, GLIBC_TUNABLES="glibc.cpu.hwcaps=" + ",".join(off))
        expected = names[names.index(form) - 1]
        taken = next(name for name, _, is_taken in listed_forms(info, env) if is_taken)
        if taken != expected:
            fail(f"with {env['GLIBC_TUNABLES']}, the split takes the {taken} form, not {expected}")
        print(f"with {env['GLIBC_TUNABLES']}, the split takes the {taken} form")


def taken_on(command, expected, forms, package, info):
    """The build's program under COMMAND takes the EXPECTED form of those it
    asks the processor for (None: none of them)."""
    log = package.scratch / "taken.log"
    if not converts([*command, "-d", "in_asm", "-D", log, info["program"]], package.scratch / "run",
                    random_nv12(info), info):
        fail(f"{info['program']}: did not convert under {' '.join(command)}")
    taken = [form for form in forms if ran_form(log, form)]
    if taken != ([expected] if expected else []):
        fail(f"{info['program']} took {taken or 'no form it asks for'} under {' '.join(command)}, "
             f"not {expected or 'none of them'}")


CHECKS = {name[len("check_"):]: check for name, check in globals().items() if name.startswith("check_")}


def main():
    if len(sys.argv) != 3 or sys.argv[2] not in CHECKS:
        sys.exit(f"usage: {sys.argv[0]} BUILD_DIR {{{','.join(CHECKS)}}}")
    build_dir = pathlib.Path(sys.argv[1]).resolve()
    info = build_info(build_dir)
    with tempfile.TemporaryDirectory(prefix=f"check-{sys.argv[2]}-", dir=build_dir) as scratch:
        CHECKS[sys.argv[2]](Package(build_dir, pathlib.Path(scratch)), info)
    return 0


if __name__ == "__main__":
    sys.exit(main())
