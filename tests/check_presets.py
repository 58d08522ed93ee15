#!/usr/bin/env python3
"""Fails when a platform is added only in part (CONTRIBUTING.md, "Adding a platform").

Usage: tests/check_presets.py SOURCE_DIR

For every configure preset in CMakePresets.json that is not hidden:
  - a build, a test and a package preset for it, and a workflow preset that
    configures it and runs those in that order; a preset whose workflow runs
    fewer steps says which in its "vendor" field "nv12toi420/steps" ([] for
    one that only configures, ["build"] for one that only compiles, ["build",
    "test"] for one never packaged), and then has no preset of the steps it
    leaves out;
  - where it names a processor at its architecture's baseline
    (NV12TOI420_BASELINE_CPU), a BEYOND entry in tests/check_baseline.py for
    its Debian architecture (NV12TOI420_DEBIAN_ARCHITECTURE, a cache variable
    of the preset or set by its toolchain file, or the host's), and a row of
    docs/platforms.md's table of packages naming the preset, and that
    processor in its "tested on" column;
  - a row of docs/platforms.md's table of presets;
  - where it is packaged, a row of the README's Install table, unless its
    "vendor" field "nv12toi420/not-offered" says why not.
Every preset a table names must exist. The tables are found by their header
cells ("preset"; "package" and "tested on"), so rows and columns may be
added; a row names its presets as `name` in the column headed "preset" (or,
in the table of packages, in its first cell).

Exits 1 when a step is missing, 2 when it cannot check.
"""

import json
import pathlib
import re
import shutil
import subprocess
import sys

from check_baseline import BEYOND

KINDS = ("build", "test", "package")


def tables(path):
    """Each Markdown table of PATH, as its header cells and its rows of cells."""
    found, current = [], None
    for line in path.read_text().splitlines():
        if line.startswith("|"):
            cells = [cell.strip() for cell in line.strip().strip("|").split("|")]
            if current is None:
                current = (cells, [])
                found.append(current)
            elif not all(re.fullmatch(r":?-+:?", cell) for cell in cells):
                current[1].append(cells)
        else:
            current = None
    return found


def named(cell):
    return re.findall(r"`([^`\s]+)`", cell)


def table_with(path, *headers):
    for header, rows in tables(path):
        lowered = [cell.lower() for cell in header]
        if all(h in lowered for h in headers):
            return lowered, rows
    return None, None


def parents(preset, by_name):
    """The presets PRESET inherits from, the one that wins first."""
    named = preset.get("inherits", [])
    return [by_name[n] for n in ([named] if isinstance(named, str) else named) if n in by_name]


def inherited(preset, key, by_name):
    """PRESET's KEY, as CMake resolves it: its own, else the first parent's that has one."""
    if key in preset:
        return preset[key]
    for parent in parents(preset, by_name):
        if (value := inherited(parent, key, by_name)) is not None:
            return value
    return None


def cache_variables(preset, by_name):
    variables = {}
    for parent in reversed(parents(preset, by_name)):
        variables.update(cache_variables(parent, by_name))
    variables.update(preset.get("cacheVariables", {}))
    return variables


def host_architecture():
    if not shutil.which("dpkg"):
        return None
    return subprocess.run(["dpkg", "--print-architecture"], capture_output=True, text=True).stdout.strip() or None


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    source = pathlib.Path(sys.argv[1])
    presets = json.loads((source / "CMakePresets.json").read_text())
    by_kind = {kind: {p["name"]: p for p in presets.get(f"{kind}Presets", [])} for kind in ("configure", *KINDS)}
    configures = by_kind["configure"]
    platforms = [p for p in configures.values() if not p.get("hidden")]
    failures = []

    for preset in platforms:
        name, vendor = preset["name"], preset.get("vendor", {})
        steps = vendor.get("nv12toi420/steps", list(KINDS))
        if not set(steps) <= set(KINDS):
            failures.append(f"{name}: nv12toi420/steps names {steps}; the steps are {', '.join(KINDS)}")
            continue
        steps = [kind for kind in KINDS if kind in steps]
        of_kind = {kind: [p["name"] for p in presets.get(f"{kind}Presets", []) if not p.get("hidden")
                          and inherited(p, "configurePreset", by_kind[kind]) == name] for kind in KINDS}
        for kind in KINDS:
            if kind in steps and not of_kind[kind]:
                failures.append(f"{name}: no {kind} preset (or nv12toi420/steps leaving {kind} out)")
            if kind not in steps and of_kind[kind]:
                failures.append(f"{name}: a {kind} preset, which its nv12toi420/steps leaves out")
        workflows = [w for w in presets.get("workflowPresets", [])
                     if w.get("steps") and w["steps"][0] == {"type": "configure", "name": name}]
        if len(workflows) != 1:
            failures.append(f"{name}: {len(workflows)} workflow presets configure it, not one")
        else:
            workflow = workflows[0]
            ran = [step["type"] for step in workflow["steps"][1:]]
            if ran != steps:
                failures.append(f"{name}: its workflow {workflow['name']} runs {', '.join(ran) or 'nothing'} "
                                f"after the configure, not {', '.join(steps)}")
            for step in workflow["steps"][1:]:
                if step["name"] not in of_kind.get(step["type"], []):
                    failures.append(f"{name}: its workflow {workflow['name']} runs {step['name']}, "
                                    f"which is no {step['type']} preset of {name}")

    # Named baseline processors, and the Debian architecture each is of.
    baselines = {}
    for preset in platforms:
        variables = cache_variables(preset, configures)
        cpu = variables.get("NV12TOI420_BASELINE_CPU")
        toolchain = inherited(preset, "toolchainFile", configures)
        if not cpu:
            continue
        baselines[preset["name"]] = cpu
        if "NV12TOI420_DEBIAN_ARCHITECTURE" in variables:
            architecture = variables["NV12TOI420_DEBIAN_ARCHITECTURE"]
        elif toolchain:
            text = (source / toolchain.replace("${sourceDir}", ".")).read_text()
            match = re.search(r"^set\(NV12TOI420_DEBIAN_ARCHITECTURE\s+([^\s)]+)\)", text, re.MULTILINE)
            architecture = match[1] if match else None
            if not architecture:
                failures.append(f"{preset['name']}: names a baseline processor, but neither its cache variables "
                                f"nor {toolchain} name its NV12TOI420_DEBIAN_ARCHITECTURE")
                continue
        else:
            architecture = host_architecture()
            if not architecture:
                print(f"{preset['name']}: not checked against check_baseline.py: no dpkg to name the host's architecture")
                continue
        if architecture not in BEYOND:
            failures.append(f"{preset['name']}: names the baseline processor {cpu}, but tests/check_baseline.py "
                            f"has no BEYOND entry for Debian's {architecture}")

    names = set(configures)
    platform_names = {p["name"] for p in platforms}
    packaged = {inherited(p, "configurePreset", by_kind["package"]) for p in by_kind["package"].values()
                if not p.get("hidden")}
    docs = source / "docs" / "platforms.md"

    header, rows = table_with(docs, "preset")
    if header is None:
        failures.append("docs/platforms.md: no table with a column headed \"preset\"")
    else:
        column = header.index("preset")
        listed = {n for row in rows for n in named(row[column])}
        failures += [f"docs/platforms.md: no row for the preset {n}" for n in sorted(platform_names - listed)]
        failures += [f"docs/platforms.md: a row for {n}, which is no preset" for n in sorted(listed - names)]

    header, rows = table_with(docs, "package", "tested on")
    if header is None:
        failures.append("docs/platforms.md: no table with columns headed \"package\" and \"tested on\"")
    else:
        tested = header.index("tested on")
        listed = {}
        for row in rows:
            for n in named(row[0]):
                listed[n] = row[tested] if tested < len(row) else ""
        for n in sorted(set(listed) - packaged):
            failures.append(f"docs/platforms.md: a package of {n}, which is no packaged preset")
        for n, cpu in sorted(baselines.items()):
            model = cpu.split(",")[0]
            if n not in listed:
                failures.append(f"docs/platforms.md: no package row for {n}, which names the baseline processor {cpu}")
            elif model not in listed[n]:
                failures.append(f"docs/platforms.md: the row for {n} is not tested on {model}, its baseline processor")

    readme = source / "README.md"
    header, rows = table_with(readme, "preset", "machine")
    if header is None:
        failures.append("README.md: no Install table with columns headed \"machine\" and \"preset\"")
    else:
        column = header.index("preset")
        listed = {n for row in rows for n in named(row[column])}
        offered = {n for n in packaged if "nv12toi420/not-offered" not in configures.get(n, {}).get("vendor", {})}
        failures += [f"README.md: no Install row for {n} (or its nv12toi420/not-offered)" for n in sorted(offered - listed)]
        failures += [f"README.md: an Install row for {n}, which is no offered package" for n in sorted(listed - offered)]

    if failures:
        print("CMakePresets.json and the documents' platforms disagree:\n  " + "\n  ".join(failures))
        return 1
    print(f"{len(platforms)} presets, each with its steps, its baseline's entry and the documents' rows")
    return 0


if __name__ == "__main__":
    sys.exit(main())
