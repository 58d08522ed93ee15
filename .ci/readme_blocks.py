#!/usr/bin/env python3
"""Runs every ```sh block of README.md as written, in order, from the
repository root, each in a bash that stops at its first failing command;
a failing block fails the run.
Blocks fenced as ```sh no-ci (viewing frames, installing system packages)
are left out. Ends with the test counts each block printed, so that every
platform's passes and skips stand together."""

import pathlib
import re
import subprocess
import sys

root = pathlib.Path(__file__).resolve().parent.parent
blocks, block, skipped = [], None, 0
for line in (root / "README.md").read_text().splitlines():
    if block is None:
        if line.strip() == "```sh":
            block = []
        elif line.strip().startswith("```sh "):
            skipped += 1
    elif line.strip() == "```":
        blocks.append("\n".join(block))
        block = None
    else:
        block.append(line)

counts = re.compile(r"tests passed|^\[  (PASSED|SKIPPED|FAILED)  ?\] \d+ tests?[.,]")
summary = []
for number, text in enumerate(blocks, 1):
    title = text.splitlines()[0]
    print(f"== README block {number}/{len(blocks)}:\n{text}", flush=True)
    run = subprocess.Popen(["bash", "-euo", "pipefail", "-c", text], cwd=root,
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    found = []
    for line in run.stdout:
        sys.stdout.write(line)
        if counts.search(line):
            found.append(line.strip())
    if run.wait() != 0:
        sys.exit(f"README block {number} failed with status {run.returncode}:\n{text}")
    if found:
        summary.append((title, found))

print(f"== README: {len(blocks)} blocks ran, {skipped} left out (viewing, installing)")
for title, found in summary:
    print(f"{title}\n    " + "\n    ".join(found))
