#!/usr/bin/env python3
"""Signals nv12toi420 at random moments of its run and checks what each run left.

    tests/signal_storm.py BUILD_DIR [--runs=N] [--storm-runs=N] [--seed=N] [--jobs=N] [--probe=PATH]

Each run is one conversion in a scratch directory of its own, started in a
process group of its own; DELAY after the start the signal goes to the tool
and then once more to its group, as timeout(1) sends it, so every run meets
two copies at once.

1. For every signal the tool cleans up after, and on Linux 32 up to the
   program's SIGRTMIN, which it holds back instead (--probe, a program built
   as the tool is, prints that SIGRTMIN; without it, Python's own is taken), --runs runs (100) at a random moment 0.2 to 1.6 ms
   after the start, every other one over an old output.
2. --storm-runs runs (2,000) of that double SIGTERM at 1 to 2 ms, from no output.

After each run, yuv2.yuv must be missing, the old output as it was, or the
whole converted frame; never an empty file or part of a frame. The input must
be unchanged, nothing else may appear (a core file), and the tool must have
finished (status 0) or been killed by that signal, as its wait status tells:
an exit with 128 + its number is a fault. Exit status 1 on any fault.
Where the signals land depends on the machine, so the figures vary; only the
faults count.
"""

import argparse
import os
import random
import resource
import signal
import subprocess
import sys
import tempfile
import time
from concurrent.futures import ProcessPoolExecutor

from frames import build_info, frame_bytes, i420_from


def cleanup_signals(sigrtmin):
    """SIGRTMIN as the program's C library sets it: sigrtmin, where known."""
    names = ["SIGHUP", "SIGINT", "SIGQUIT", "SIGTRAP", "SIGABRT", "SIGUSR1", "SIGUSR2", "SIGALRM",
             "SIGTERM", "SIGSTKFLT", "SIGXCPU", "SIGVTALRM", "SIGPROF", "SIGIO", "SIGPWR", "SIGSYS"]
    found = [(name, getattr(signal, name)) for name in names if hasattr(signal, name)]
    if hasattr(signal, "SIGRTMIN"):
        found += [("SIGRTMIN+%d" % (n - sigrtmin), n) for n in range(sigrtmin, signal.SIGRTMAX + 1)]
    # The kernel's first real-time signals, which the program's C library
    # keeps for itself below its SIGRTMIN (32 and 33 on glibc, 32 to 34 on
    # musl): no program may catch them, yet they end it. The tool holds them
    # until its frame is complete.
    if sys.platform.startswith("linux"):
        found += [("signal %d" % n, n) for n in range(32, sigrtmin)]
    return found


class Scratch:
    """One directory per worker, the input written once and checked after every run."""

    def __init__(self, root, nv12, i420):
        self.dir = tempfile.mkdtemp(dir=root)
        self.input = os.path.join(self.dir, "yuv.yuv")
        self.output = os.path.join(self.dir, "yuv2.yuv")
        self.nv12 = nv12
        self.i420 = i420
        with open(self.input, "wb") as f:
            f.write(nv12)


# A run that hangs is a fault, not a stuck CI.
TIME_LIMIT = 60
# LeakSanitizer checks at exit from a tracer in the tool's process group,
# which the group's copy of the signal can kill, leaving the tool stopped for
# good. Leaks are the other tests' business; here only what a run leaves counts.
RUN_ENVIRONMENT = dict(os.environ, ASAN_OPTIONS=":".join(
    filter(None, [os.environ.get("ASAN_OPTIONS"), "detect_leaks=0"])))


def one_run(program, scratch, signal_number, delay, old):
    """Returns what the run left, or a fault as a string starting with 'FAULT'."""
    if os.path.lexists(scratch.output):
        os.unlink(scratch.output)
    if old is not None:
        with open(scratch.output, "wb") as f:
            f.write(old)
    # The tool is this process's own child, so its wait status is seen as it
    # is: a negative returncode is the signal that killed it. Nothing else
    # reaps it before the kills, so its number names no other process.
    child = subprocess.Popen([program], cwd=scratch.dir, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL, process_group=0, env=RUN_ENVIRONMENT)
    time.sleep(delay)
    for send in (os.kill, os.killpg):
        try:
            send(child.pid, signal_number)
        except ProcessLookupError:
            pass
    faults = []
    try:
        returncode = child.wait(timeout=TIME_LIMIT)
        if returncode not in (0, -signal_number):
            faults.append("killed by signal %d" % -returncode if returncode < 0 else "exit status %d" % returncode)
    except subprocess.TimeoutExpired:
        os.killpg(child.pid, signal.SIGKILL)
        child.wait()
        faults.append("did not end within %d s" % TIME_LIMIT)
    others = set(os.listdir(scratch.dir)) - {"yuv.yuv", "yuv2.yuv"}
    if others:
        faults.append("left %s" % sorted(others))
    with open(scratch.input, "rb") as f:
        if f.read() != scratch.nv12:
            faults.append("changed the input")
    left = "nothing"
    if os.path.lexists(scratch.output):
        with open(scratch.output, "rb") as f:
            bytes_left = f.read()
        if bytes_left == scratch.i420:
            left = "whole"
        elif old is not None and bytes_left == old:
            left = "old"
        else:
            faults.append("left %s of %d bytes in yuv2.yuv" %
                          ("an empty file" if not bytes_left else "a file", len(bytes_left)))
    if faults:
        return "FAULT (signal %d at %.2f ms%s): %s" % (signal_number, delay * 1000,
                                                       ", over an old output" if old else "", "; ".join(faults))
    return left


def run_all(program, jobs, root, nv12, i420, plan):
    """Runs `plan`, a list of (signal_number, delay, old), spread over `jobs` scratch directories."""
    scratches = [Scratch(root, nv12, i420) for _ in range(jobs)]
    results = [None] * len(plan)
    # Processes, not threads: a thread waiting for the interpreter's lock
    # would send its signal milliseconds late, after most runs have ended.
    with ProcessPoolExecutor(jobs) as pool:
        slices = [pool.submit(run_slice, program, scratches[i], plan[i::jobs]) for i in range(jobs)]
        for i, done in enumerate(slices):
            results[i::jobs] = done.result()
    return results


def run_slice(program, scratch, plan):
    return [one_run(program, scratch, *step) for step in plan]


def summary(label, results):
    faults = [r for r in results if r.startswith("FAULT")]
    counts = {kind: results.count(kind) for kind in ("nothing", "old", "whole")}
    print("%-16s %5d runs: %5d left no output, %4d the old output, %5d the whole frame; %d faults" %
          (label, len(results), counts["nothing"], counts["old"], counts["whole"], len(faults)))
    for fault in faults[:3]:
        print("    " + fault)
    return len(faults)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build_dir")
    parser.add_argument("--runs", type=int, default=100)
    parser.add_argument("--storm-runs", type=int, default=2000)
    parser.add_argument("--seed", type=int, default=None)
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 1)
    parser.add_argument("--probe", default=None)
    args = parser.parse_args()
    sigrtmin = getattr(signal, "SIGRTMIN", 0)
    if args.probe:
        sigrtmin = int(subprocess.run([args.probe], check=True, capture_output=True, text=True).stdout)
    info = build_info(args.build_dir)
    program = os.path.abspath(info["program"])
    if not os.access(program, os.X_OK):
        sys.exit("signal_storm.py: no program at %s" % program)
    seed = args.seed if args.seed is not None else random.randrange(1 << 32)
    print("seed %d (--seed=%d runs the same moments again)" % (seed, seed))
    rng = random.Random(seed)
    # A core file would be a file the run left behind, and is not what is tested.
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
    nv12 = rng.randbytes(frame_bytes(info))
    i420 = i420_from(info, nv12)
    old = b"\xee" * (2 * len(nv12))
    faults = 0
    # In the build tree, where a run killed midway leaves nothing elsewhere.
    with tempfile.TemporaryDirectory(prefix="signal-storm-", dir=args.build_dir) as root:
        signals = cleanup_signals(sigrtmin)
        plan = [(number, rng.uniform(0.0002, 0.0016), old if i % 2 else None)
                for _, number in signals for i in range(args.runs)]
        results = run_all(program, args.jobs, root, nv12, i420, plan)
        for k, (name, _) in enumerate(signals):
            faults += summary(name, results[k * args.runs:(k + 1) * args.runs])
        storm = [(signal.SIGTERM, rng.uniform(0.001, 0.002), None) for _ in range(args.storm_runs)]
        faults += summary("SIGTERM twice", run_all(program, args.jobs, root, nv12, i420, storm))
    print("no faults" if faults == 0 else "%d faults" % faults)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
