#!/usr/bin/env bash
# Installs what is needed, builds and runs every test:
#   1. release build, all tests
#   2. debug build with AddressSanitizer and UndefinedBehaviorSanitizer, all tests
#   3. ThreadSanitizer build, the threaded tests (suites whose names end in "Threads")
#   4. the tempo analysis and its tests built with fused multiply-add instructions
#      allowed (-mfma, as the device's 64-bit ARM processor always has them): its
#      sums must give the same bits as in every other build
#   5. the end-to-end run: the release executable driven from outside under Xvfb
#      (tests/e2e, label "e2e"), on its own so that no other test loads the machine
# The sanitizer builds run each test suite in a process of its own, not each test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1

echo "== release build =="
bash scripts/build.sh build/release -DCMAKE_BUILD_TYPE=Release
(cd build/release && ctest --output-on-failure -j "$jobs" -LE e2e)

echo "== debug build, address and undefined-behaviour sanitizers =="
bash scripts/build.sh build/asan -DCMAKE_BUILD_TYPE=Debug -DSANITIZE=address -DMOXEL_BUILD_BENCH=OFF -DMOXEL_TEST_PER_SUITE=ON
(cd build/asan && ctest --output-on-failure -j "$jobs")

echo "== thread sanitizer build, threaded tests =="
bash scripts/build.sh build/tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g" -DSANITIZE=thread -DMOXEL_BUILD_BENCH=OFF -DMOXEL_TEST_PER_SUITE=ON
(cd build/tsan && ctest --output-on-failure -j "$jobs" -R 'Threads\.')

echo "== tempo analysis with fused multiply-add instructions allowed =="
if [ "$(uname -m)" = x86_64 ] && grep -qw fma /proc/cpuinfo; then
  cmake -S . -B build/fma -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS=-mfma -DMOXEL_BUILD_BENCH=OFF >/dev/null
  cmake --build build/fma -j "$jobs" --target test_tempo
  build/fma/bin/test_tempo
elif [ "$(uname -m)" = aarch64 ]; then
  echo "the release build above already had them (aarch64)"
else
  echo "skipped: this processor has no FMA instructions"
fi

echo "== end-to-end run, release build =="
(cd build/release && ctest --output-on-failure -L e2e)
