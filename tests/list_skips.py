#!/usr/bin/env python3
"""Runs a build's tests and lists each one that skipped, with its reason.

    tests/list_skips.py BUILD_DIR [CTEST_OPTION...]     (say, -LE slow)

ctest marks a skipped case Skipped and keeps its reason in the case's own
output: this prints the two together, one case a line. Its status is
ctest's."""

import os
import re
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ElementTree


def reason(output):
    lines = output.splitlines()
    for i, line in enumerate(lines):
        if line.endswith(": Skipped") and i + 1 < len(lines):  # GoogleTest's GTEST_SKIP
            return lines[i + 1].strip()
        if found := re.search(r"skipped: (.*)", line):  # the scripts' own
            return found.group(1)
    return "(no reason given)"


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    with tempfile.TemporaryDirectory(dir=os.path.abspath(sys.argv[1])) as scratch:
        report = os.path.join(scratch, "tests.xml")
        ran = subprocess.run(["ctest", "--test-dir", sys.argv[1], "--output-junit", report, *sys.argv[2:]],
                             stdout=subprocess.DEVNULL)
        cases = ElementTree.parse(report).getroot().iter("testcase")
        skipped = [(case.get("name"), reason(case.findtext("system-out") or ""))
                   for case in cases if case.find("skipped") is not None]
    for name, why in skipped:
        print(f"{name}: {why}")
    print(f"{len(skipped)} skipped")
    return ran.returncode


if __name__ == "__main__":
    sys.exit(main())
