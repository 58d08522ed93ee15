#!/usr/bin/env python3
"""Every C++ source the build compiles passes clang-tidy's checks, by the
project's .clang-tidy:

    check_tidy.py SOURCE_DIR BUILD_DIR [CLANG_TIDY]

The sources are those of app/, frame/, tests/, bench/ and tools/ in the
build's compile_commands.json, each checked with the flags it is built
with. clang-tidy's versions check differently, so only the one that
CONTRIBUTING names is asked; with another, with none, or without the
compile commands, the check skips (status 77), saying so, and under CI it
fails instead.
"""
import concurrent.futures
import json
import os
import subprocess
import sys

from pinned_tool import PINNED, pinned_tool, skip

DIRECTORIES = ("app", "frame", "tests", "bench", "tools")
JOBS = 4  # the test's PROCESSORS in tests/CMakeLists.txt


def main():
    if len(sys.argv) not in (3, 4):
        sys.exit(__doc__)
    source, build = os.path.realpath(sys.argv[1]), sys.argv[2]
    tool = pinned_tool("clang-tidy", "check_tidy.py", sys.argv[3] if len(sys.argv) > 3 else None)
    database = os.path.join(build, "compile_commands.json")
    if not os.path.isfile(database):
        skip("check_tidy.py", f"no {database} (configure with -DCMAKE_EXPORT_COMPILE_COMMANDS=ON, as the presets do)")
    with open(database) as commands:
        files = sorted({os.path.realpath(entry["file"]) for entry in json.load(commands)})
    files = [path for path in files
             if os.path.relpath(path, source).split(os.sep)[0] in DIRECTORIES]
    if not files:
        sys.exit(f"check_tidy.py: {database} compiles no source of {', '.join(DIRECTORIES)}")

    def tidy(path):
        return path, subprocess.run([tool, "-p", build, "--quiet", path], capture_output=True, text=True)

    failed = 0
    with concurrent.futures.ThreadPoolExecutor(JOBS) as pool:
        for path, done in pool.map(tidy, files):
            if done.returncode:
                failed += 1
                print(f"{os.path.relpath(path, source)}: clang-tidy {PINNED} finds:\n{done.stdout}{done.stderr}")
    if failed:
        return 1
    print(f"{len(files)} sources pass clang-tidy {PINNED}'s checks (.clang-tidy)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
