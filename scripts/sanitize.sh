#!/usr/bin/env bash
# The whole suite under AddressSanitizer + UndefinedBehaviorSanitizer, then
# the concurrency tests under ThreadSanitizer. Both trees build at -O1.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh"
common=(-DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" -DCMAKE_C_FLAGS_DEBUG="-O1 -g" -DQX_BUILD_EXAMPLES=OFF)
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
bash "$root/scripts/build.sh" "$root/build/asan" "${common[@]}" -DQX_SANITIZE=address,undefined
bash "$root/scripts/ctest_run.sh" "$root/build/asan"

export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
cmake -S "$root" -B "$root/build/tsan" -G Ninja "${common[@]}" -DQX_SANITIZE=thread >/dev/null
cmake --build "$root/build/tsan" -j "$(nproc)" --target qx_concurrency_tests
# --no-tests=error: a tree whose test programs cannot even list their tests
# (for example a crash before main) fails instead of passing with no tests.
bash "$root/scripts/ctest_run.sh" "$root/build/tsan" -L concurrency --no-tests=error
