#!/usr/bin/env bash
# Times a whole nv12toi420 run beside its floor, `cp` of the same frame file,
# and compares their peak resident memory. Prints the ratios.
#
#   bench/whole_run.sh [build-dir]      (default: build)
#
# ROUNDS (default 5) rounds of RUNS (default 100) runs of each command; the
# order of the two alternates from round to round, and the reported ratio is
# the median of the rounds' ratios of median times, so that a machine that
# speeds up or slows down during the measurement favours neither.
#
# Needs hyperfine, GNU time (/usr/bin/time) and python3.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${1:-$root/build}")
runs=${RUNS:-100}
rounds=${ROUNDS:-5}
for need in hyperfine /usr/bin/time python3; do
  command -v "$need" >/dev/null || { echo "whole_run.sh: $need is missing" >&2; exit 1; }
done

cmake -S "$root" -B "$build" >/dev/null
cmake --build "$build" --target nv12toi420 make_sample_frame >/dev/null
tool=$build/app/nv12toi420

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
"$build/tools/make_sample_frame" yuv.yuv

tool_first=(--command-name nv12toi420 "$tool" --command-name cp "cp yuv.yuv yuv2.yuv")
cp_first=(--command-name cp "cp yuv.yuv yuv2.yuv" --command-name nv12toi420 "$tool")
for ((round = 1; round <= rounds; round++)); do
  if ((round % 2)); then order=("${tool_first[@]}"); else order=("${cp_first[@]}"); fi
  hyperfine --shell=none --style basic --warmup 20 --runs "$runs" --export-json "round$round.json" "${order[@]}"
done

# Peak resident set in KiB: the median of a few runs of each.
peak() {
  for _ in 1 2 3 4 5 6 7 8 9; do /usr/bin/time -f %M "$@" 2>&1 >/dev/null; done | sort -n | sed -n 5p
}
tool_peak=$(peak "$tool")
cp_peak=$(peak cp yuv.yuv yuv2.yuv)

python3 - "$rounds" "$tool_peak" "$cp_peak" <<'PY'
import json, statistics, sys
rounds, tool_peak, cp_peak = (int(v) for v in sys.argv[1:4])
medians = []
for n in range(1, rounds + 1):
    results = {r["command"]: r["median"] for r in json.load(open(f"round{n}.json"))["results"]}
    medians.append((results["nv12toi420"], results["cp"]))
    print(f"round {n}: nv12toi420 {medians[-1][0] * 1e3:.3f} ms, cp {medians[-1][1] * 1e3:.3f} ms")
ratio = statistics.median(tool / cp for tool, cp in medians)
tool = statistics.median(t for t, _ in medians)
cp = statistics.median(c for _, c in medians)
print(f"median time:   nv12toi420 {tool * 1e3:.3f} ms, cp {cp * 1e3:.3f} ms, ratio {ratio:.2f}")
print(f"peak resident: nv12toi420 {tool_peak} KiB, cp {cp_peak} KiB, ratio {tool_peak / cp_peak:.2f}")
PY
