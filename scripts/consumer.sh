#!/usr/bin/env bash
# consumer.sh BUILD_DIR: installs the built tree (library and simulator)
# into a temporary prefix, checks that every installed header compiles on
# its own, builds the capture example out of tree against the installed
# library twice (CMake package, pkg-config) and runs both against the
# installed virtual cameras.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

cmake --install "$build" --prefix "$prefix" --component main >/dev/null
cmake --install "$build" --prefix "$prefix" --component simulator >/dev/null

# Every public header stands alone on the installed folder.
inc=$prefix/include/qx3drgbd
for h in "$inc"/*.h; do
  printf '#include "%s"\n' "$(basename "$h")" | g++ -std=c++20 -fsyntax-only -I"$inc" -x c++ - ||
    { echo "consumer: $(basename "$h") does not compile on its own"; exit 1; }
done

# 1. CMake package.
cmake -S "$root/tests/consumer" -B "$work/cm" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
  -DQX_EXAMPLE_SOURCE="$root/examples/capture.cpp" -DCMAKE_BUILD_RPATH="$prefix/lib" >/dev/null
cmake --build "$work/cm" >/dev/null
# 2. pkg-config.
export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
g++ -std=c++20 -O1 -o "$work/capture_pc" "$root/examples/capture.cpp" \
  $(pkg-config --cflags --libs qx3drgbd) -Wl,-rpath,"$prefix/lib"

for exe in "$work/cm/capture" "$work/capture_pc"; do
  out=$work/run_$(basename "$exe")
  mkdir -p "$out"
  (cd "$out" && "$exe" "$out") >"$out/log" 2>&1 || { cat "$out/log"; echo "consumer: $exe failed"; exit 1; }
  grep -q '2 camera(s):' "$out/log" || { cat "$out/log"; echo "consumer: $exe did not list the two virtual cameras"; exit 1; }
done
echo "consumer: installed headers, CMake package and pkg-config builds all run against the installed simulator"
