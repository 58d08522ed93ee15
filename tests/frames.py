"""The frame the tool writes, worked out by the layout alone, for the scripts
that check real runs (tests/reference.h is the same for the C++ tests): the
luma plane, then every first and every second chroma byte."""

import json
import pathlib
import random

WIDTH, HEIGHT = 1024, 768
LUMA = WIDTH * HEIGHT
FRAME = LUMA * 3 // 2


def i420_from(nv12):
    chroma = nv12[LUMA:FRAME]
    return nv12[:LUMA] + chroma[0::2] + chroma[1::2]


def random_nv12(seed=0):
    return random.Random(seed).randbytes(FRAME)


def build_info(build_dir):
    """What CMake recorded of the build in BUILD_DIR (cmake/BuildInfo.cmake)."""
    path = pathlib.Path(build_dir) / "build-info.json"
    if not path.is_file():
        raise SystemExit(f"no {path}: not a configured build")
    return json.loads(path.read_text())
