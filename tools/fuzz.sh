#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (build/fuzz), replays fuzz/regress/<target>/ and fuzzes.
#   tools/fuzz.sh                 every target, 20 s each, side by side
#   tools/fuzz.sh graph 600       one target for ten minutes
#   tools/fuzz.sh all 0           replay the reproducers only
# Settings: VEK_FUZZ_JOBS targets at once (default: all of them, at most the cores),
# VEK_FUZZ_RUNS stops a target after that many runs as well, VEK_JOBS the build's parallelism.
# Corpora grow in build/fuzz/corpus/<target>/; a finding lands in build/fuzz/artifacts/<target>/.
set -euo pipefail
cd "$(dirname "$0")/.."
target=${1:-all}
seconds=${2:-20}
build=build/fuzz
jobs=${VEK_JOBS:-$(nproc)}

tools/setup.sh >/dev/null
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-g -O1" \
  -DVEK_BUILD_FUZZ=ON >/dev/null
mapfile -t all < "$build/fuzz_targets.txt"
if [ "$target" = all ]; then
  targets=("${all[@]}")
else
  if ! printf '%s\n' "${all[@]}" | grep -qx "$target"; then
    echo "fuzz: no target '$target' (have: ${all[*]})" >&2
    exit 2
  fi
  targets=("$target")
fi
cmake --build "$build" -j "$jobs" --target "${targets[@]/#/fuzz_}"

mkdir -p "$build/logs"
run_one() {
  local t=$1 bin="$build/bin/fuzz_$1" log="$build/logs/$1.log"
  local seeds="$build/seeds/$t" corpus="$build/corpus/$t" artifacts="$build/artifacts/$t/"
  rm -rf "$seeds"
  mkdir -p "$corpus" "$artifacts"
  VEK_FUZZ_SEEDS="$seeds" "$bin" >"$log" 2>&1 || { echo "fuzz: $t: seeds failed"; cat "$log"; return 1; }
  local regress=()
  [ -d "fuzz/regress/$t" ] && mapfile -t regress < <(find "fuzz/regress/$t" -type f | sort)
  if [ "${#regress[@]}" -gt 0 ]; then
    if ! "$bin" -runs=1 "${regress[@]}" >>"$log" 2>&1; then
      echo "fuzz: $t: a reproducer of fuzz/regress/$t fails again"; tail -n 40 "$log"; return 1
    fi
  fi
  [ "$seconds" -gt 0 ] || { echo "fuzz: $t: ${#regress[@]} reproducers replayed"; return 0; }
  local args=(-max_total_time="$seconds" -timeout=30 -rss_limit_mb=2560 -print_final_stats=1
              -artifact_prefix="$artifacts")
  [ -n "${VEK_FUZZ_RUNS:-}" ] && args+=(-runs="$VEK_FUZZ_RUNS")
  [ -f "fuzz/$t.dict" ] && args+=(-dict="fuzz/$t.dict")
  if ! "$bin" "${args[@]}" "$corpus" "$seeds" >>"$log" 2>&1; then
    echo "fuzz: $t: FOUND A FAULT (input in $artifacts)"; grep -m1 -A30 "ERROR\|runtime error\|deadly signal" "$log" || tail -n 40 "$log"
    return 1
  fi
  # The closing lines of libFuzzer: runs, speed and coverage.
  local runs speed cov
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n1)
  speed=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -n1)
  cov=$(grep -o 'cov: [0-9]* ft: [0-9]*' "$log" | tail -n1)
  echo "fuzz: $t: $runs runs, $speed exec/s, $cov, corpus $(ls "$corpus" | wc -l) files"
}

parallel=${VEK_FUZZ_JOBS:-$(( ${#targets[@]} < $(nproc) ? ${#targets[@]} : $(nproc) ))}
failed=0
pids=()
for t in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$parallel" ]; do wait -n || failed=1; done
  run_one "$t" &
  pids+=($!)
done
for pid in "${pids[@]}"; do wait "$pid" || failed=1; done
if [ "$failed" -ne 0 ]; then
  echo "fuzz: FAILED (logs in $build/logs)"
  exit 1
fi
echo "fuzz: ${#targets[@]} targets clean"
