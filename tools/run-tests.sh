#!/usr/bin/env bash
# Installs what is missing, builds and runs every test under AddressSanitizer and
# UndefinedBehaviorSanitizer, runs every fuzz target briefly (clang, side by side) after replaying
# its reproducers, then builds the benchmarks in Release and runs each briefly.
# Extra arguments go to ctest (for example: -L imgproc).
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh
jobs=${VEK_JOBS:-$(nproc)}  # VEK_JOBS narrows the parallelism on a shared machine

cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-g -O1" \
  -DVEK_SANITIZE=ON -DVEK_BUILD_BENCH=OFF >/dev/null
cmake --build build/asan -j "$jobs"
ctest --test-dir build/asan --output-on-failure -j "$jobs" "$@"

# Thread sanitizer: the core and framework tests, built with -fsanitize=thread, the threaded ones
# run (loopers, semaphores, task queues, logging, engine threads, remote calculation, the scratch
# pool, the business configuration's locks), and the person segmenter's looper and remote forms.
# Any report fails the run.
cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-g -O1" \
  -DVEK_SANITIZE_THREAD=ON -DVEK_BUILD_BENCH=OFF >/dev/null
cmake --build build/tsan -j "$jobs" --target test_core test_framework test_humanseg vek_remote_host vek_rcentry_probe
# (Two engine tests stay out: several engines' TBB arenas torn down at exit race inside libtbb's own
# delete[], which TSan reports without a libtbb frame it could be told about.)
ctest --test-dir build/tsan --output-on-failure -j "$jobs" -L 'core|framework|humanseg' \
  -R '^(Semaphore|Looper|TaskQueue|Log|EngineRuntime|RemoteCalc)\.|^MemPool\.ThreadsShareOnePool$|^BizConfig\.Concurrent|^(LooperSegmenter|RemoteWithLocal|RemoteChild|RemoteBlenderChild|Dispatch)\.' \
  -E '^EngineRuntime\.(SeveralEnginesRunAtOnce|ObjectFormComplexFormAndKeptRemoteFields)$'

# Fuzz targets: fuzz/regress/<target>/ replayed, then 20 s each (VEK_FUZZ_SECONDS), in parallel.
VEK_JOBS=$jobs tools/fuzz.sh all "${VEK_FUZZ_SECONDS:-20}"

cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DVEK_BUILD_TESTS=OFF >/dev/null
cmake --build build/release -j "$jobs" --target vekcli bench_smoke
build/release/bin/vekcli --quick --out build/release/vekcli-out >/dev/null
echo "run-tests: all passed"
