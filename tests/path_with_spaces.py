#!/usr/bin/env python3
"""Configures, builds and tests a preset in a copy of the source under a path with spaces.

    tests/path_with_spaces.py SOURCE_DIR SCRATCH_DIR PRESET

A user's checkout may be anywhere ("~/My Projects/..."), and every path the
build writes into a command line (the source's, the build tree's, a
toolchain's files) must stay one word there. The source is copied (what git
tracks and what it would, or in a tree that is no checkout, every file but
the builds') into SCRATCH_DIR/with space/nv12 toi420, and the preset is
configured, built and tested there as the README says, with ctest leaving
out the tests labelled slow or bench (this one among them).
"""

import pathlib
import shutil
import subprocess
import sys


def files_of(source):
    if (source / ".git").exists() and shutil.which("git"):
        # Read whoever owns the checkout, as when the tests run as nobody in root's.
        listed = subprocess.run(["git", "-c", f"safe.directory={source}", "-C", source, "ls-files", "-z", "--cached",
                                 "--others", "--exclude-standard"],
                                capture_output=True, check=True).stdout
        return [pathlib.Path(name.decode()) for name in listed.split(b"\0") if name]
    return [path.relative_to(source) for path in source.rglob("*")
            if path.is_file() and path.relative_to(source).parts[0] not in ("build", ".git")]


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__.split("\n\n")[1])
    source, scratch, preset = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2]), sys.argv[3]
    copy = scratch / "with space" / "nv12 toi420"
    shutil.rmtree(scratch, ignore_errors=True)
    for name in files_of(source):
        if (source / name).is_file():  # a file git lists may be gone from the tree
            (copy / name).parent.mkdir(parents=True, exist_ok=True)
            shutil.copy2(source / name, copy / name, follow_symlinks=False)
    # As many jobs as ctest gives this test (its PROCESSORS).
    for step in (["cmake", "--preset", preset],
                 ["cmake", "--build", "--preset", preset, "-j", "4"],
                 ["ctest", "--preset", preset, "-LE", "slow|bench", "-j", "4", "--output-on-failure"]):
        print("+ " + " ".join(step), flush=True)
        subprocess.run(step, cwd=copy, check=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
