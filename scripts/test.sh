#!/usr/bin/env bash
# Sets up, builds (release with debug info) and runs the whole test suite.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh" "$root/build/release" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQX_BUILD_BENCH=ON
bash "$root/scripts/ctest_run.sh" "$root/build/release"
