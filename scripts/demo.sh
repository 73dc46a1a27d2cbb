#!/usr/bin/env bash
# Sets up, builds and runs the capture example on the virtual cameras.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh" "$root/build/release" -DCMAKE_BUILD_TYPE=RelWithDebInfo
if [ ! -x "$root/build/release/bin/capture" ]; then
  echo "demo: the capture example is not built yet" >&2
  exit 1
fi
out=${1:-"$root/build/demo-out"}
mkdir -p "$out"
cd "$out"
"$root/build/release/bin/capture" "$out"
