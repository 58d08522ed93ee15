#!/usr/bin/env python3
"""Every C++ source of the project is as clang-format leaves it, by the
project's .clang-format:

    check_format.py SOURCE_DIR [CLANG_FORMAT]

clang-format's versions lay code out differently, so only the one that
CONTRIBUTING names is asked; with another, or with none, the check skips
(status 77), saying so, and under CI it fails instead.
"""
import os
import subprocess
import sys

from pinned_tool import PINNED, pinned_tool

DIRECTORIES = ["app", "frame", "tests", "bench", "tools"]


def main():
    source = sys.argv[1]
    tool = pinned_tool("clang-format", "check_format.py", sys.argv[2] if len(sys.argv) > 2 else None)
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
