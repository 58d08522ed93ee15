#!/usr/bin/env python3
"""Runs a musl preset's workflow in a scratch build tree: configure, build, test, package.

    tests/musl_workflow.py SOURCE_DIR SCRATCH_DIR PRESET

The steps are those of `cmake --workflow --preset PRESET`, in SCRATCH_DIR
instead of the preset's own tree, so that a developer's build of it is left
alone. Where a Debian package the preset names (its vendor field, which CI
installs from, or unpacks where apt cannot install it) is missing, the
check is skipped (status 77), saying which; under CI (CI set in the
environment) it fails.
"""

import json
import os
import pathlib
import shutil
import subprocess
import sys

SKIP = 77


def installed(package):
    done = subprocess.run(["dpkg-query", "-W", "-f=${Status}", package], capture_output=True, text=True)
    return done.returncode == 0 and "install ok installed" in done.stdout


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__.split("\n\n")[1])
    source, scratch, preset = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2]), sys.argv[3]
    presets = json.loads((source / "CMakePresets.json").read_text())
    by_name = {p["name"]: p for p in presets["configurePresets"]}
    configure = by_name[preset]
    # Its own packages and those of the presets it inherits (base's Ninja).
    packages, lineage = [], [configure]
    while lineage:
        current = lineage.pop(0)
        packages += current.get("vendor", {}).get("nv12toi420/debian-packages", [])
        parents = current.get("inherits", [])
        lineage += [by_name[name] for name in ([parents] if isinstance(parents, str) else parents)]
    missing = [package for package in packages if not installed(package)] if shutil.which("dpkg-query") else packages
    # What apt cannot install beside the host's own, unpacked where the build looks (.ci/run install).
    unpacked = configure.get("vendor", {}).get("nv12toi420/debian-unpacked", {})
    missing += [f"{' '.join(names)} unpacked in {directory}" for directory, names in unpacked.items()
                if not os.path.isdir(directory)]
    if missing:
        message = f"{preset} needs {', '.join(missing)} (Debian packages; .ci/run install puts them in place)"
        if os.environ.get("CI"):
            print(f"musl_workflow: {message}, which CI must have", file=sys.stderr)
            return 1
        print(f"musl_workflow: skipped: {message}")
        return SKIP
    shutil.rmtree(scratch, ignore_errors=True)
    # The caller's flags are for the host, and would reach this build too.
    environment = {k: v for k, v in os.environ.items() if k not in ("CXXFLAGS", "CFLAGS", "LDFLAGS", "CPPFLAGS")}
    for step in (["cmake", "--preset", preset, "-B", scratch],
                 ["cmake", "--build", scratch],
                 ["ctest", "--test-dir", scratch, "--output-on-failure", "--no-tests=error"],
                 ["cpack", "--config", scratch / "CPackConfig.cmake"]):
        print("+ " + " ".join(map(str, step)), flush=True)
        subprocess.run([str(word) for word in step], cwd=source if step[0] == "cmake" else scratch,
                       env=environment, check=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
