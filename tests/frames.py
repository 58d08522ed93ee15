"""The frame the tool writes, worked out by the layout alone, for the scripts
that check real runs (tests/reference.h is the same for the C++ tests): the
luma plane, then every first and every second chroma byte. Every size and
offset is the build's, as its record has them (build-info.json, from
frame/layout.h): none is worked out here."""

import json
import pathlib
import random
import subprocess


def frame_bytes(info):
    """A whole frame of the build whose record is INFO: luma, then the chroma pairs."""
    return info["frame"]["frame_size"]


def i420_from(info, nv12):
    """The planar frame that the semi-planar frame at the start of NV12 becomes."""
    frame = info["frame"]
    chroma = nv12[frame["luma_size"]:frame["frame_size"]]
    i420 = nv12[:frame["luma_size"]] + chroma[0::2] + chroma[1::2]
    assert len(i420) == frame["second_chroma_plane_offset"] + frame["chroma_plane_size"], "not a whole frame"
    return i420


def random_nv12(info, seed=0):
    return random.Random(seed).randbytes(frame_bytes(info))


def build_info(build_dir):
    """What CMake recorded of the build in BUILD_DIR (cmake/BuildInfo.cmake)."""
    path = pathlib.Path(build_dir) / "build-info.json"
    if not path.is_file():
        raise SystemExit(f"no {path}: not a configured build")
    return json.loads(path.read_text())


def listed_forms(info, env=None):
    """Every form of the chroma split the build of INFO has, plainest first, as
    its unit tests list them (deinterleave_test --list-forms, under the build's
    emulator, with ENV): its name, "promised" by the target or "asked" of the
    processor, and whether deinterleave_chroma takes it on this processor."""
    if not info["unit_tests"]:
        raise SystemExit("the build has no unit tests to list the forms of its split")
    listed = subprocess.run([*info["emulator"], info["unit_tests"], "--list-forms"],
                            capture_output=True, text=True, check=True, env=env).stdout
    forms = [line.split() for line in listed.splitlines()]
    if (not forms or any(len(form) not in (2, 3) or form[1] not in ("promised", "asked") or form[2:] not in ([], ["taken"])
                         for form in forms) or sum(len(form) == 3 for form in forms) != 1):
        raise SystemExit(f"{info['unit_tests']} --list-forms listed no forms it can read:\n{listed}")
    return [(form[0], form[1], len(form) == 3) for form in forms]


def run_time_forms(info):
    """The forms of the chroma split that the build of INFO takes only where
    the processor reports them, plainest first."""
    return [name for name, chosen, _ in listed_forms(info) if chosen == "asked"]
