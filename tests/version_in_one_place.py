#!/usr/bin/env python3
"""Fails when a document names the project's version, other than NEWS.md
and the Debian changelog, which record each release.

    tests/version_in_one_place.py SOURCE_DIR VERSION

The version is set once, in CMakeLists.txt; a document that wrote it out
(a package's file name, say) would name a file the next version's build no
longer makes. Documents say <version> or a pattern the shell expands. The
documents: every Markdown file at the top and in docs/, the manual page,
the Windows README and Debian's copyright."""

import pathlib
import re
import sys

RECORDS = {"NEWS.md", "cmake/debian/changelog.in"}


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    source, version = pathlib.Path(sys.argv[1]), sys.argv[2]
    documents = sorted({*source.glob("*.md"), *source.glob("docs/*.md"), *source.glob("app/*.1.in"),
                        *source.glob("cmake/windows/*.txt*"), *source.glob("cmake/debian/*")})
    documents = [d for d in documents if d.relative_to(source).as_posix() not in RECORDS]
    # The version as a whole: not 11.0.0, nor 1.0.0.1; a sentence's full stop may follow.
    named = re.compile(rf"(?<![\d.]){re.escape(version)}(?!\.?\d)")
    found = []
    for document in documents:
        name = document.relative_to(source).as_posix()
        for number, line in enumerate(document.read_text(encoding="utf-8").splitlines(), 1):
            if named.search(line):
                found.append(f"{name}:{number}: {line.strip()}")
    if found:
        print(f"These name the version {version}, which CMakeLists.txt alone sets "
              "(write <version>, or a pattern the shell expands):", *found, sep="\n")
        return 1
    print(f"{len(documents)} documents, none naming the version {version}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
