#!/usr/bin/env bash
# Times whole runs of nv12toi420 beside its floors, and compares peak
# resident memory and minor page faults:
#   cp                    cp yuv.yuv yuv2.yuv, which leaves the copy to the kernel
#   copy_floor_huge_page  the frame read into one huge-page buffer and written back
#   copy_floor_4k         the same with a plain malloc'ed buffer, in 4 KiB pages
#   nv12toi420_static     the tool linked statically (NV12TOI420_STATIC=ON),
#                         built beside the build directory, in <build-dir>-static
# and nv12toi420 with transparent huge pages turned off for its process,
# beside copy_floor_4k started the same way (through bench/without_thp).
# Each writes over the yuv2.yuv the last run left; then the tool, cp and the
# huge-page floor again, each run making yuv2.yuv anew (the names ending in
# _new), since a filesystem may treat a new file otherwise.
#
#   bench/whole_run.sh [build-dir [directory]]
#
# The build directory is build/native by default. The runs take place in a
# scratch directory made in `directory`, by default /dev/shm (a tmpfs, so
# that a disk's own noise stays out of the ratios); give a directory on ext4
# or btrfs to measure that filesystem.
#
# ROUNDS (default 5) rounds of RUNS (default 100) runs of each command. The
# order of the commands rotates from round to round, and each ratio is the
# median of the rounds' ratios of median times, so that a machine that speeds
# up or slows down during the measurement favours none of them.
#
# Linux only. Needs hyperfine, GNU time (/usr/bin/time) and python3.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${1:-$root/build/native}")
runs=${RUNS:-100}
rounds=${ROUNDS:-5}
for need in hyperfine /usr/bin/time python3; do
  command -v "$need" >/dev/null || { echo "whole_run.sh: $need is missing" >&2; exit 1; }
done

cmake -S "$root" -B "$build" >/dev/null
cmake --build "$build" --target nv12toi420 make_sample_frame copy_floor_4k copy_floor_huge_page without_thp >/dev/null
tool=$build/app/nv12toi420
cmake -S "$root" -B "$build-static" -DCMAKE_BUILD_TYPE=Release -DNV12TOI420_STATIC=ON -DBUILD_TESTING=OFF \
  -DNV12TOI420_BENCHMARKS=OFF >/dev/null
cmake --build "$build-static" --target nv12toi420 >/dev/null
no_thp=$build/bench/without_thp

work=$(mktemp -d -p "${2:-$(test -d /dev/shm && echo /dev/shm || echo "${TMPDIR:-/tmp}")}")
trap 'rm -rf "$work"' EXIT
cd "$work"
"$build/tools/make_sample_frame" yuv.yuv

names=(nv12toi420 cp huge_page_floor 4k_floor nv12toi420_no_thp 4k_floor_no_thp nv12toi420_static)
commands=("$tool" "cp yuv.yuv yuv2.yuv" "$build/bench/copy_floor_huge_page" "$build/bench/copy_floor_4k"
          "$no_thp $tool" "$no_thp $build/bench/copy_floor_4k" "$build-static/app/nv12toi420")
count=${#names[@]}
new_names=(nv12toi420_new cp_new huge_page_floor_new)
new_commands=("${commands[@]:0:3}")
for ((round = 0; round < rounds; round++)); do
  args=()
  for ((i = 0; i < count; i++)); do
    k=$(((i + round) % count))
    args+=(--command-name "${names[k]}" "${commands[k]}")
  done
  hyperfine --shell=none --style none --warmup 20 --runs "$runs" --export-json "round$round.json" "${args[@]}" \
    2>"round$round.log" || { cat "round$round.log" >&2; exit 1; }
  args=()
  for ((i = 0; i < ${#new_names[@]}; i++)); do
    k=$(((i + round) % ${#new_names[@]}))
    args+=(--command-name "${new_names[k]}" "${new_commands[k]}")
  done
  hyperfine --shell=none --style none --warmup 20 --runs "$runs" --prepare "rm -f yuv2.yuv" \
    --export-json "new$round.json" "${args[@]}" 2>"new$round.log" || { cat "new$round.log" >&2; exit 1; }
done

# Peak resident set (KiB) and minor page faults: the medians of nine runs each.
for ((i = 0; i < count; i++)); do
  read -ra words <<<"${commands[i]}"
  for _ in 1 2 3 4 5 6 7 8 9; do /usr/bin/time -f '%M %R' "${words[@]}" 2>&1 >/dev/null; done >"memory-${names[i]}"
done

python3 - "$rounds" "${names[@]}" <<'PY'
import json, statistics, sys
rounds, names = int(sys.argv[1]), sys.argv[2:]
medians = [{r["command"]: r["median"] for kind in ("round", "new")
            for r in json.load(open(f"{kind}{n}.json"))["results"]}
           for n in range(rounds)]
memory = {}
for name in names:
    rows = [tuple(int(v) for v in line.split()) for line in open(f"memory-{name}")]
    memory[name] = (statistics.median(r[0] for r in rows), statistics.median(r[1] for r in rows))

print(f"{'command':<20} {'median time':>12} {'peak RSS':>10} {'minor faults':>13}")
for name in names:
    time = statistics.median(m[name] for m in medians)
    print(f"{name:<20} {time * 1e3:>9.3f} ms {memory[name][0]:>6.0f} KiB {memory[name][1]:>13.0f}")

def ratio(a, b):
    values = sorted(m[a] / m[b] for m in medians)
    return f"{statistics.median(values):.2f} (rounds {values[0]:.2f} to {values[-1]:.2f})"

print()
print(f"nv12toi420 / huge_page_floor, time:          {ratio('nv12toi420', 'huge_page_floor')}")
print(f"nv12toi420 / cp, time:                       {ratio('nv12toi420', 'cp')}")
print(f"nv12toi420 / nv12toi420_static, time:        {ratio('nv12toi420', 'nv12toi420_static')}")
print(f"nv12toi420 / 4k_floor, both without THP:     {ratio('nv12toi420_no_thp', '4k_floor_no_thp')}")
print(f"new yuv2.yuv: nv12toi420 / floor, time:     {ratio('nv12toi420_new', 'huge_page_floor_new')}")
print(f"new yuv2.yuv: nv12toi420 / cp, time:        {ratio('nv12toi420_new', 'cp_new')}")
print(f"nv12toi420 / cp, peak RSS:                   {memory['nv12toi420'][0] / memory['cp'][0]:.2f}")
PY
