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


def run_time_forms(info):
    """The forms of the chroma split that the build of INFO takes only where
    the processor reports them, plainest first, as its unit tests list them
    (deinterleave_test --list-forms, under the build's emulator)."""
    if not info["unit_tests"]:
        raise SystemExit("the build has no unit tests to list the forms of its split")
    listed = subprocess.run([*info["emulator"], info["unit_tests"], "--list-forms"],
                            capture_output=True, text=True, check=True).stdout
    forms = [line.split() for line in listed.splitlines()]
    if not forms or any(len(form) != 2 or form[1] not in ("promised", "asked") for form in forms):
        raise SystemExit(f"{info['unit_tests']} --list-forms listed no forms it can read:\n{listed}")
    return [name for name, chosen in forms if chosen == "asked"]
