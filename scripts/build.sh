#!/usr/bin/env bash
# build.sh DIR [cmake options...]: configure (Ninja) and build one tree.
# QX_JOBS overrides the number of parallel compile jobs.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=$1; shift
cmake -S "$root" -B "$dir" -G Ninja "$@" >/dev/null
cmake --build "$dir" -j "${QX_JOBS:-$(nproc)}"
