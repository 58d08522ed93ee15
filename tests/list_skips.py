#!/usr/bin/env python3
"""Lists each test of a build's last run that skipped, with its reason.

    tests/list_skips.py BUILD_DIR                     the last run, as recorded
    tests/list_skips.py BUILD_DIR CTEST_OPTION...     a new run (say, -LE slow)

Every run through a test preset (`ctest --preset NAME`, and so the
workflow's) records its results in BUILD_DIR/Testing/last-run.xml, which
this reads: it costs nothing. Given ctest options, or where no run through
a preset is recorded, it runs ctest itself, which takes as long as those
tests do (a minute or more for the whole suite). ctest marks a skipped case
Skipped and keeps its reason in the case's own output: this prints the two
together, one case a line. Its status is that of the run it read."""

import datetime
import os
import re
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ElementTree

RECORD = os.path.join("Testing", "last-run.xml")  # the test presets' outputJUnitFile


def reason(output):
    lines = output.splitlines()
    for i, line in enumerate(lines):
        if line.endswith(": Skipped") and i + 1 < len(lines):  # GoogleTest's GTEST_SKIP
            return lines[i + 1].strip()
        if found := re.search(r"skipped: (.*)", line):  # the scripts' own
            return found.group(1)
    return "(no reason given)"


def list_skips(report):
    cases = list(ElementTree.parse(report).getroot().iter("testcase"))
    for case in cases:
        if case.find("skipped") is not None:
            print(f"{case.get('name')}: {reason(case.findtext('system-out') or '')}")
    skipped = sum(case.find("skipped") is not None for case in cases)
    failed = sum(case.find("failure") is not None for case in cases)
    print(f"{skipped} skipped of {len(cases)}" + (f", {failed} failed" if failed else ""))
    return 1 if failed else 0


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    build_dir, options = os.path.abspath(sys.argv[1]), sys.argv[2:]
    record = os.path.join(build_dir, RECORD)
    if not options and os.path.exists(record):
        when = datetime.datetime.fromtimestamp(os.path.getmtime(record)).strftime("%Y-%m-%d %H:%M")
        print(f"The run of {when}, as {RECORD} records it:")
        return list_skips(record)
    if not options:
        print(f"No run through a test preset is recorded in {record}: running every test now, "
              "a minute or more", file=sys.stderr, flush=True)
    with tempfile.TemporaryDirectory(dir=build_dir) as scratch:
        report = os.path.join(scratch, "tests.xml")
        # As many at once as the host's test presets run, unless the caller says otherwise.
        jobs = [] if os.environ.get("CTEST_PARALLEL_LEVEL") else ["-j8"]
        ran = subprocess.run(["ctest", "--test-dir", build_dir, "--output-junit", report, *jobs, *options],
                             stdout=subprocess.DEVNULL)
        listed = list_skips(report)
    return ran.returncode or listed


if __name__ == "__main__":
    sys.exit(main())
