#!/usr/bin/env python3
"""Runs every ```sh block of every document as written, each document on its
own in a fresh clone of the repository, as a reader who opens only that one
would: its blocks in order, from the clone's root, each in a bash that stops
at its first failing command. HOME is a scratch directory, so that nothing
lands in the builder's home. Blocks fenced ```sh no-ci (installing system
packages, viewing frames, running CI itself) are left out.

    .ci/doc_blocks.py [DOCUMENT...]     (default: README.md, CONTRIBUTING.md, docs/*.md)

Ends with the test counts each block printed."""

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
summary = []
for document in documents:
    blocks, skipped = blocks_of((root / document).read_text())
    with tempfile.TemporaryDirectory(prefix="nv12toi420-docs-") as scratch:
        clone, home = pathlib.Path(scratch) / "clone", pathlib.Path(scratch) / "home"
        home.mkdir()
        subprocess.run(["git", "clone", "-q", str(root), str(clone)], check=True)
        environment = dict(os.environ, HOME=str(home))
        for number, text in enumerate(blocks, 1):
            print(f"== {document}, block {number}/{len(blocks)}:\n{text}", flush=True)
            run = subprocess.Popen(["bash", "-euo", "pipefail", "-c", text], cwd=clone, env=environment,
                                   stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
            found = []
            for line in run.stdout:
                sys.stdout.write(line)
                if counts.search(line):
                    found.append(line.strip())
            if run.wait() != 0:
                sys.exit(f"{document}, block {number} failed with status {run.returncode}:\n{text}")
            if found:
                summary.append((f"{document}, block {number}", found))
    print(f"== {document}: {len(blocks)} blocks ran, {skipped} left out", flush=True)

print("== Test counts of the documents' blocks")
for title, found in summary:
    print(f"{title}\n    " + "\n    ".join(found))
