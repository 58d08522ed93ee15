#!/usr/bin/env python3
"""Checks that the documents a user reads name the program's messages as it prints them.

    tests/check_messages.py SOURCE_DIR

The messages are those of the end-to-end cases' table (`namespace says` in
tests/run_test.cpp), which the cases check against what the program prints.
README.md, the manual page and the Windows README must each hold every one,
word for word, and name no other: a message line there that the program does
not print is one a user would look for in vain.
"""

import pathlib
import re
import sys


def messages_of(run_test):
    table = re.search(r"namespace says \{(.*?)\}  // namespace says", run_test, re.DOTALL)
    if not table:
        sys.exit("check_messages: no `namespace says` table in tests/run_test.cpp")
    return set(re.findall(r'constexpr const char\* \w+ = "([^"]*)\\n";', table.group(1)))


# How each document sets a message apart: in Markdown as code, in the manual
# as a bold line, in the Windows README at the start of a row of its table.
DOCUMENTS = {
    "README.md": re.compile(r"`([A-Z][^`]*!)`"),
    "app/nv12toi420.1.in": re.compile(r"^\.B ([A-Z][^\n]*!)$", re.MULTILINE),
    "cmake/windows/README.txt.in": re.compile(r"^  ([A-Z][A-Za-z ]*!)(?: |$)", re.MULTILINE),
}


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__.split("\n\n")[1])
    source = pathlib.Path(sys.argv[1])
    messages = messages_of((source / "tests" / "run_test.cpp").read_text())
    if not messages:
        sys.exit("check_messages: the table in tests/run_test.cpp holds no message")
    faults = []
    for document, shown in DOCUMENTS.items():
        text = (source / document).read_text()
        named = set(shown.findall(text))
        faults += [f"{document}: does not name the message {m!r}" for m in sorted(messages - named)]
        faults += [f"{document}: names {m!r}, which the program does not print" for m in sorted(named - messages)]
    if faults:
        sys.exit("\n".join(faults))
    print(f"check_messages: {len(messages)} messages, each named as printed in {', '.join(DOCUMENTS)}")


if __name__ == "__main__":
    main()
