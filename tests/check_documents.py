#!/usr/bin/env python3
"""Fails when a document states a frame other than the build's.

Usage: tests/check_documents.py SOURCE_DIR BUILD_DIR

frame/layout.h holds the geometry; what CMake writes (the manual, the Windows
README, the packages' descriptions) is filled in from it. The documents read
as they are (README.md, CONTRIBUTING.md, docs/*.md, and NEWS.md's newest
release: the older ones tell of their own) state it in prose, so each of
their figures is checked against the build's record (build-info.json): every
"W x H", "W × H" or "WxH" of two numbers of three digits or more must be the
geometry, and every number grouped in thousands (1,234,567) one of the byte
counts derived from it. README.md must state both, so that the check sees
something.

Exits 1 when a figure disagrees, 2 when it cannot check.
"""

import pathlib
import re
import sys

from frames import build_info

GEOMETRY = re.compile(r"\b(\d{3,}) ?(?:×|x) ?(\d{3,})\b")
GROUPED = re.compile(r"\b\d{1,3}(?:,\d{3})+\b")


def figures(info):
    frame = info["frame"]
    return (frame["width"], frame["height"]), {
        frame["luma_size"]: "the luma plane",
        frame["first_chroma_plane_offset"]: "where the first chroma plane starts",
        frame["chroma_block_size"]: "the chroma block",
        frame["chroma_plane_size"]: "a chroma plane, and its pairs",
        frame["second_chroma_plane_offset"]: "where the second chroma plane starts",
        frame["frame_size"]: "the frame",
    }


def documents(source):
    for path in [source / "README.md", source / "CONTRIBUTING.md", *sorted((source / "docs").glob("*.md"))]:
        yield path, path.read_text()
    news = (source / "NEWS.md").read_text()
    entries = [m.start() for m in re.finditer(r"^## ", news, re.MULTILINE)]
    yield source / "NEWS.md", news[: entries[1]] if len(entries) > 1 else news


def main():
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    source = pathlib.Path(sys.argv[1])
    geometry, sizes = figures(build_info(sys.argv[2]))
    stated = f"{geometry[0]} × {geometry[1]}"
    failures = []
    for path, text in documents(source):
        for number, line in enumerate(text.splitlines(), 1):
            where = f"{path.relative_to(source)}:{number}"
            for match in GEOMETRY.finditer(line):
                if (int(match[1]), int(match[2])) != geometry:
                    failures.append(f"{where}: {match[0]}, but the frame is {stated}")
            for match in GROUPED.finditer(line):
                if int(match[0].replace(",", "")) not in sizes:
                    failures.append(f"{where}: {match[0]} is none of the byte counts of a {stated} frame")
    readme = (source / "README.md").read_text()
    frame = f"{max(sizes):,}"
    for needed in (stated, frame):
        if needed not in readme:
            failures.append(f"README.md states no {needed}")
    if failures:
        print("documents that state another frame than frame/layout.h's:\n  " + "\n  ".join(failures))
        return 1
    print(f"every figure of the documents is of the {stated} frame ({frame} bytes)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
