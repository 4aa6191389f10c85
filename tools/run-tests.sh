#!/usr/bin/env bash
# Installs what is missing, builds and runs every test under AddressSanitizer and
# UndefinedBehaviorSanitizer, the threaded ones again under ThreadSanitizer, runs every fuzz target
# briefly (clang, side by side) after replaying its reproducers, then builds the benchmarks in
# Release and runs each briefly.
# Extra arguments go to the first ctest (for example: -L imgproc).
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh
jobs=${VEK_JOBS:-$(nproc)}  # VEK_JOBS narrows the parallelism on a shared machine
# Each stage says how long it took (its build included).
stage_start=$SECONDS
stage_done() { echo "run-tests: $1: $((SECONDS - stage_start)) s"; stage_start=$SECONDS; }

cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-g -O1" \
  -DVEK_SANITIZE=ON -DVEK_BUILD_BENCH=OFF >/dev/null
cmake --build build/asan -j "$jobs"
ctest --test-dir build/asan --output-on-failure -j "$jobs" "$@"
stage_done "AddressSanitizer and UndefinedBehaviorSanitizer"

# Thread sanitizer: the programs that hold threaded code, built with -fsanitize=thread, and their
# threaded tests run. Every process writes its reports into build/tsan/tsan-reports/ (a remote
# test's child too, which may die of one without its parent failing); any report fails the run.
# The media tests run with one libavcodec thread per decoder (VEK_MEDIA_THREADS=1): libavcodec's
# own frame threads are not instrumented and hand frame buffers to our threads through ordering
# TSan cannot see, which it reports as races between its workers' allocations and our frees. The
# decoders' own threads (picture sequence, asynchronous producer) stay fully checked.
tsan_programs=(test_core test_framework test_media test_enhance test_hand test_humanseg vek_remote_host vek_rcentry_probe)
tsan_labels=(core framework media enhance hand humanseg)
tsan_tests=(
  # core: semaphores, loopers, task queues, logging, engine threads, remote calculation, remote
  # engines, the hardware-decode check in a child
  'Semaphore\.' 'Looper\.' 'TaskQueue\.' 'Log\.' 'EngineRuntime\.' 'RemoteCalc\.' 'RemoteEngine\.'
  'Answers/HWDecodeCheck\.'
  # framework: the scratch pool, the business configuration's locks
  'MemPool\.ThreadsShareOnePool$' 'BizConfig\.Concurrent'
  # media: picture-sequence and asynchronous decoders, factories, the decoder registry of the flat
  # API, the per-path check cache, the check in a child and its faulty children
  'PictureSequence\.' 'PictureSequenceStart\.' 'Rates/StoreTest\.' 'VideoAsync\.' 'VideoAsyncTest\.'
  'FactoryTest\.' 'DecoderFlatApi\.' 'HardwareTest\.' 'RemoteCheckTest\.' 'Faults/FaultyChildTest\.'
  # enhance: face beauty's asynchronous worker (also behind its remote entry), the video-quality
  # engine cache, the remote round trips (face beauty, super resolution with its asynchronous start,
  # gaze correction)
  'FaceBeautyAsync\.' 'FaceBeautyEntry\.' 'EngineCache\.' 'SharedCache\.' 'FaceBeautyRemote\.'
  'SuperResForms\.' 'GazeRemote\.'
  # hand: two segmenters on two threads share the point-searcher registry
  'HandSegmentThreads\.'
  # humanseg: the background's asynchronous video decoder, the chroma keyer's networks in a child,
  # the person segmenter's looper, its remote forms and blender clients, the creation dispatch
  'Background\.' 'ChromaKeyRemote\.' 'LooperSegmenter\.' 'RemoteWithLocal\.' 'RemoteChild\.'
  'RemoteBlenderChild\.' 'Dispatch\.'
)
# Two engine tests stay out: several engines' TBB arenas torn down at exit race inside libtbb's own
# delete[], which TSan reports without a libtbb frame it could be told about.
tsan_excluded=('EngineRuntime\.SeveralEnginesRunAtOnce$' 'EngineRuntime\.ObjectFormComplexFormAndKeptRemoteFields$')
join() { local IFS='|'; echo "$*"; }
cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-g -O1" \
  -DVEK_SANITIZE_THREAD=ON -DVEK_BUILD_BENCH=OFF >/dev/null
cmake --build build/tsan -j "$jobs" --target "${tsan_programs[@]}"
rm -rf build/tsan/tsan-reports && mkdir -p build/tsan/tsan-reports
VEK_MEDIA_THREADS=1 ctest --test-dir build/tsan --output-on-failure -j "$jobs" -L "^($(join "${tsan_labels[@]}"))\$" \
  -R "^($(join "${tsan_tests[@]}"))" -E "^($(join "${tsan_excluded[@]}"))" || tsan_failed=1
if [ -n "$(ls build/tsan/tsan-reports)" ]; then
  cat build/tsan/tsan-reports/*
  echo "run-tests: ThreadSanitizer reported (build/tsan/tsan-reports/)" >&2
  exit 1
fi
[ -z "${tsan_failed:-}" ] || exit 1
stage_done ThreadSanitizer

# Fuzz targets: fuzz/regress/<target>/ replayed, then 20 s each (VEK_FUZZ_SECONDS), in parallel.
VEK_JOBS=$jobs tools/fuzz.sh all "${VEK_FUZZ_SECONDS:-20}"
stage_done fuzzing

cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DVEK_BUILD_TESTS=OFF >/dev/null
cmake --build build/release -j "$jobs" --target vekcli bench_smoke
build/release/bin/vekcli --quick --out build/release/vekcli-out >/dev/null
stage_done "benchmarks and demo"
echo "run-tests: all passed"
