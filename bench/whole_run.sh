#!/usr/bin/env bash
# Times a whole nv12toi420 run beside its floor, `cp` of the same frame file,
# and compares their peak resident memory. Prints the ratios.
#
#   bench/whole_run.sh [build-dir]      (default: build; RUNS=300 by default)
#
# Needs hyperfine, GNU time (/usr/bin/time) and python3.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${1:-$root/build}")
runs=${RUNS:-300}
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

hyperfine --shell=none --warmup 20 --runs "$runs" --export-json times.json \
  --command-name nv12toi420 "$tool" --command-name cp "cp yuv.yuv yuv2.yuv"

# Peak resident set in KiB: the median of a few runs of each.
peak() {
  for _ in 1 2 3 4 5 6 7 8 9; do /usr/bin/time -f %M "$@" 2>&1 >/dev/null; done | sort -n | sed -n 5p
}
tool_peak=$(peak "$tool")
cp_peak=$(peak cp yuv.yuv yuv2.yuv)

python3 - "$tool_peak" "$cp_peak" <<'PY'
import json, sys
results = {r["command"]: r for r in json.load(open("times.json"))["results"]}
tool, cp = results["nv12toi420"]["median"], results["cp"]["median"]
tool_peak, cp_peak = (int(v) for v in sys.argv[1:3])
print(f"median time:   nv12toi420 {tool * 1e3:.3f} ms, cp {cp * 1e3:.3f} ms, ratio {tool / cp:.2f}")
print(f"peak resident: nv12toi420 {tool_peak} KiB, cp {cp_peak} KiB, ratio {tool_peak / cp_peak:.2f}")
PY
