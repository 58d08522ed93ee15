#!/usr/bin/env python3
"""Every C++ source of the project is as clang-format leaves it, by the
project's .clang-format:

    check_format.py SOURCE_DIR [CLANG_FORMAT]

clang-format's versions lay code out differently, so only the one that
CONTRIBUTING names is asked; with another, or with none, the check skips
(status 77), saying so, and under CI it fails instead.
"""
import os
import re
import shutil
import subprocess
import sys

PINNED = 14  # the major version CONTRIBUTING.md names
DIRECTORIES = ["app", "frame", "tests", "bench", "tools"]


def skip(reason):
    if os.environ.get("CI"):
        sys.exit(f"check_format.py: {reason}, and CI needs this check")
    print(f"skipped: {reason}")
    sys.exit(77)


def main():
    source = sys.argv[1]
    tool = sys.argv[2] if len(sys.argv) > 2 else shutil.which("clang-format")
    if not tool:
        skip(f"no clang-format (Debian: apt-get install clang-format, version {PINNED})")
    version = subprocess.run([tool, "--version"], capture_output=True, text=True).stdout
    found = re.search(r"version (\d+)\.", version)
    if not found or int(found.group(1)) != PINNED:
        skip(f"{tool} is not clang-format {PINNED}: {version.strip()}")
    files = sorted(os.path.join(root, name)
                   for top in DIRECTORIES
                   for root, _, names in os.walk(os.path.join(source, top))
                   for name in names if name.endswith((".cpp", ".h")))
    unformatted = [path for path in files
                   if subprocess.run([tool, "--dry-run", "--Werror", path], capture_output=True).returncode]
    for path in unformatted:
        print(f"{os.path.relpath(path, source)}: not as clang-format {PINNED} lays it out "
              f"(clang-format -i {os.path.relpath(path, source)})")
    if unformatted:
        return 1
    print(f"{len(files)} sources as clang-format {PINNED} lays them out")
    return 0


if __name__ == "__main__":
    sys.exit(main())
