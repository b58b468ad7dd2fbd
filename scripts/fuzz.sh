#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build/fuzz and runs each one on
# its seeds for a while. See docs/fuzzing.md.
#   scripts/fuzz.sh [SECONDS] [TARGET ...]   (default: 20 s each, every target)
#   FUZZ_JOBS=N: targets run at once (default: one a core)
# New inputs the fuzzer finds go to build/fuzz/corpus/<target> (kept between
# runs, so long runs build on short ones); a crash leaves its input in
# build/fuzz/artifacts and fails the run.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
seconds=${1:-20}
[ $# -gt 0 ] && shift
jobs=${FUZZ_JOBS:-$(nproc)}
export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/ccache}

cmake -S . -B build/fuzz -G Ninja -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -gline-tables-only" \
  -DWENDRAL_FUZZ=ON -DWENDRAL_TESTS=OFF -DWENDRAL_BENCH=OFF -DWENDRAL_DESKTOP=OFF -DWENDRAL_WEB=OFF >/dev/null
cmake --build build/fuzz -j "$jobs" --target fuzz-targets

mkdir -p build/fuzz/artifacts
# Targets run side by side, one a core: each still gets its seconds, and the
# step takes about seconds × targets / cores. A failing target leaves a mark
# in build/fuzz/failed: `wait -n` only paces the jobs, because when several end
# at once it can report one that was already reaped as a missing job (127),
# which must not fail a run whose targets all passed.
marks=build/fuzz/failed
rm -rf "$marks"
mkdir -p "$marks"
run_one() {
  local name=$1 program=$2 seeds=$3
  local work=build/fuzz/corpus/$name log=build/fuzz/$name.log
  mkdir -p "$work"
  if ! "$program" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="build/fuzz/artifacts/$name-" "$work" "$seeds" >"$log" 2>&1; then
    tail -n 60 "$log"
    echo "fuzz: $name failed; its input is in build/fuzz/artifacts/" >&2
    touch "$marks/$name"
    return 1
  fi
  echo "== fuzz $name (${seconds} s): $(grep -E '^stat::number_of_executed_units' "$log" | tr -s ' ' | cut -d' ' -f2) runs"
}
running=0
while IFS=$'\t' read -r name program seeds; do
  [ -n "$name" ] || continue
  if [ $# -gt 0 ] && [[ " $* " != *" $name "* ]]; then continue; fi
  if [ "$running" -ge "$jobs" ]; then
    wait -n || true
    running=$((running - 1))
  fi
  run_one "$name" "$program" "$seeds" &
  running=$((running + 1))
done < build/fuzz/fuzz-targets.txt
wait
if [ -n "$(ls -A "$marks")" ]; then
  echo "fuzz: failed targets: $(ls "$marks" | tr '\n' ' ')" >&2
  exit 1
fi
