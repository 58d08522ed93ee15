#!/usr/bin/env python3
"""Fails when the chroma split has fallen far behind a plain copy.

Usage: bench/check_split.py BUILD_DIR [--repetitions N]

Runs BUILD_DIR/bench/deinterleave_bench, takes the fastest repetition of
DeinterleaveChroma and of CopyLoop (the copy of the same bytes, built with the
same flags), prints their ratio and exits 1 when it is above LIMIT, 2 when
it cannot measure; and prints the split's ratio to libyuv's, where the
benchmark has it. On a vectorised build the split runs at about the speed of
the copy; a compiler or a flag that leaves it scalar makes it several to
thirty times slower, far past the limit, while a shared machine's noise moves
the ratio by a few tenths. The two run interleaved, so that a busy spell slows
both.
"""

import argparse
import json
import pathlib
import subprocess
import sys

LIMIT = 3.0
SPLIT = "DeinterleaveChroma"
FLOOR = "CopyLoop"
# libyuv's split, where the benchmark has it: shown beside, never a limit.
LIBYUV = "Libyuv"
NANOSECONDS = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}


def cannot_measure(message):
    print(f"check_split: {message}", file=sys.stderr)
    sys.exit(2)


def fastest_times(program, repetitions):
    """The fastest repetition of the split and of the floor, in nanoseconds."""
    run = subprocess.run(
        [str(program), f"--benchmark_filter=^({SPLIT}|{FLOOR}|{LIBYUV})$",
         f"--benchmark_repetitions={repetitions}", "--benchmark_enable_random_interleaving=true",
         "--benchmark_format=json"],
        capture_output=True, text=True, check=True)
    fastest = {}
    for result in json.loads(run.stdout)["benchmarks"]:
        if result.get("run_type") != "iteration":
            continue
        time = result["real_time"] * NANOSECONDS[result["time_unit"]]
        name = result["run_name"]
        fastest[name] = min(time, fastest.get(name, time))
    return fastest


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build_dir", type=pathlib.Path)
    parser.add_argument("--repetitions", type=int, default=20)
    args = parser.parse_args()

    program = args.build_dir / "bench" / "deinterleave_bench"
    if not program.is_file():
        cannot_measure(f"no {program} (is Google Benchmark installed? libbenchmark-dev)")
    try:
        fastest = fastest_times(program, args.repetitions)
    except subprocess.CalledProcessError as failure:
        cannot_measure(f"{program} failed with status {failure.returncode}:\n{failure.stderr}")
    missing = {SPLIT, FLOOR} - fastest.keys()
    if missing:
        cannot_measure(f"{program} reported no {', '.join(sorted(missing))}")

    ratio = fastest[SPLIT] / fastest[FLOOR]
    verdict = "ok" if ratio <= LIMIT else f"FAIL: above {LIMIT}"
    print(f"{SPLIT} {fastest[SPLIT]:.0f} ns, {FLOOR} {fastest[FLOOR]:.0f} ns: "
          f"{ratio:.2f} x the copy ({verdict})")
    if LIBYUV in fastest:
        print(f"{LIBYUV} {fastest[LIBYUV]:.0f} ns: the split takes {fastest[SPLIT] / fastest[LIBYUV]:.2f} x its time")
    return 0 if ratio <= LIMIT else 1


if __name__ == "__main__":
    sys.exit(main())
