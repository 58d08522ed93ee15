#!/usr/bin/env python3
"""Every word of the caller's CXXFLAGS on every compile line of a build, and
of its LDFLAGS on the tool's link line:

    flags_reached.py BUILD_DIR

BUILD_DIR holds compile_commands.json; BUILD_DIR.links, one link command a
line, as the linker launcher recorded them.
"""
import json, os, shlex, sys
build = sys.argv[1]
wanted = shlex.split(os.environ["CXXFLAGS"])
for entry in json.load(open(os.path.join(build, "compile_commands.json"))):
    words = shlex.split(entry["command"])
    missing = [flag for flag in wanted if flag not in words]
    if missing:
        sys.exit(f"{entry['file']}: compiled without {missing}")
links = [line.split() for line in open(build + ".links")]
link = [words for words in links if "-o" in words and words[words.index("-o") + 1] == "nv12toi420"]
if len(link) != 1:
    sys.exit(f"nv12toi420's link line not found among {len(links)}")
missing = [flag for flag in shlex.split(os.environ["LDFLAGS"]) if flag not in link[0]]
if missing:
    sys.exit(f"nv12toi420 linked without {missing}")
