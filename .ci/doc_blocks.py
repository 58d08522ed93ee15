#!/usr/bin/env python3
"""Runs every ```sh block of every document as written, each document on its
own in a fresh clone of the repository (the documents side by side), as a
reader who opens only that one would: its blocks in order, each in a bash
that stops at its first failing command, the first from the clone's root and
each later one where the one before it left off, as in the reader's one
shell. HOME is a scratch directory, so that nothing lands in the builder's
home. Blocks fenced ```sh no-ci (installing system packages, viewing
frames, running CI itself) are left out.

    .ci/doc_blocks.py [DOCUMENT...]     (default: README.md, CONTRIBUTING.md, docs/*.md)

Ends with the test counts each block printed."""

import concurrent.futures
import os
import pathlib
import re
import subprocess
import sys
import tempfile

root = pathlib.Path(__file__).resolve().parent.parent
documents = sys.argv[1:] or ["README.md", "CONTRIBUTING.md"] + sorted(
    str(p.relative_to(root)) for p in (root / "docs").glob("*.md"))


def blocks_of(text):
    blocks, block, skipped = [], None, 0
    for line in text.splitlines():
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
    return blocks, skipped


counts = re.compile(r"tests passed|^\[  (PASSED|SKIPPED|FAILED)  ?\] \d+ tests?[.,]")


def run_document(document):
    """Runs one document's blocks in a clone of its own; returns its log, the
    counts its blocks printed, and what failed, if anything."""
    blocks, skipped = blocks_of((root / document).read_text())
    log, summary = [], []
    with tempfile.TemporaryDirectory(prefix="nv12toi420-docs-") as scratch:
        clone, home = pathlib.Path(scratch) / "clone", pathlib.Path(scratch) / "home"
        home.mkdir()
        subprocess.run(["git", "clone", "-q", str(root), str(clone)], check=True)
        environment = dict(os.environ, HOME=str(home))
        # Where each block leaves its shell, written as it exits.
        left_in, directory = pathlib.Path(scratch) / "directory", clone
        for number, text in enumerate(blocks, 1):
            log.append(f"== {document}, block {number}/{len(blocks)}:\n{text}\n")
            script = f'trap \'pwd >"{left_in}"\' EXIT\n{text}'
            run = subprocess.run(["bash", "-euo", "pipefail", "-c", script], cwd=directory, env=environment,
                                 stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
            if left_in.exists():
                directory = pathlib.Path(left_in.read_text().strip())
            log.append(run.stdout)
            found = [line.strip() for line in run.stdout.splitlines() if counts.search(line)]
            if run.returncode != 0:
                return log, summary, f"{document}, block {number} failed with status {run.returncode}:\n{text}"
            if found:
                summary.append((f"{document}, block {number}", found))
    log.append(f"== {document}: {len(blocks)} blocks ran, {skipped} left out\n")
    return log, summary, None


# The documents side by side, each in its own clone; their logs in order.
with concurrent.futures.ThreadPoolExecutor(max_workers=len(documents)) as pool:
    results = list(pool.map(run_document, documents))
failures = []
for log, _, failure in results:
    sys.stdout.write("".join(log))
    if failure:
        failures.append(failure)
if failures:
    sys.exit("\n".join(failures))

print("== Test counts of the documents' blocks")
for _, summary, _ in results:
    for title, found in summary:
        print(f"{title}\n    " + "\n    ".join(found))
