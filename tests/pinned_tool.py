"""The one version of an LLVM tool whose verdict a check takes (clang-format,
clang-tidy: each version lays out and checks code differently), as
CONTRIBUTING.md names it, for check_format.py and check_tidy.py."""
import os
import re
import shutil
import subprocess
import sys

PINNED = 14  # Debian 12's, as CONTRIBUTING.md names it


def skip(script, reason):
    """Skips the check (status 77), saying why; under CI, fails it instead."""
    if os.environ.get("CI"):
        sys.exit(f"{script}: {reason}, and CI needs this check")
    print(f"skipped: {reason}")
    sys.exit(77)


def pinned_tool(name, script, given=None):
    """The path of NAME at the pinned version: GIVEN, else NAME or NAME-14 in
    PATH. Skips the check where there is none, or another version."""
    tool = given or shutil.which(name) or shutil.which(f"{name}-{PINNED}")
    if not tool:
        skip(script, f"no {name} (Debian: apt-get install {name}, version {PINNED})")
    version = subprocess.run([tool, "--version"], capture_output=True, text=True).stdout
    found = re.search(r"version (\d+)\.", version)
    if not found or int(found.group(1)) != PINNED:
        skip(script, f"{tool} is not {name} {PINNED}: {version.strip()}")
    return tool
