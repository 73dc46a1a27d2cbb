#!/usr/bin/env bash
# consumer.sh BUILD_DIR: the examples as an application builds them, out of
# tree against the installed library, run on inputs the project makes itself.
#  1. The main component alone (no libFramix.so, no camera library): every
#     installed header compiles on its own; all examples build through the
#     CMake package; the algorithm-only runs work: stereo_depth on a pair
#     from files and calibrate (one camera and a stereo pair) on the board
#     views of the test renderer (BUILD_DIR/bin/qx_board_views).
#  2. Main and simulator components: the examples build through pkg-config;
#     capture and stereo_depth run against the installed virtual cameras.
# What the examples print is checked against the truth of their inputs.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
main=$work/main
full=$work/full

fail() { echo "consumer: $*" >&2; exit 1; }
# run LOG COMMAND...: runs in the log's folder; shows the log on failure.
run() {
  local log=$1; shift
  (cd "$(dirname "$log")" && "$@") >"$log" 2>&1 || { cat "$log"; fail "$* failed"; }
}
# field LOG PATTERN N: the N-th word of the first line matching PATTERN.
field() { awk -v n="$3" "/$2/ { print \$n; exit }" "$1"; }
# check WHAT VALUE CONDITION (awk expression in v)
check() { awk -v v="$2" "BEGIN { exit !($3) }" || fail "$1 is $2, wanted $3"; }

cmake --install "$build" --prefix "$main" --component main >/dev/null
cmake --install "$build" --prefix "$full" --component main >/dev/null
cmake --install "$build" --prefix "$full" --component simulator >/dev/null
ls "$main/lib" | grep -q -e Framix -e QxCameraControl && fail "the main component installs a platform library"

# Every public header stands alone on the installed folder.
inc=$main/include/qx3drgbd
for h in "$inc"/*.h; do
  printf '#include "%s"\n' "$(basename "$h")" | g++ -std=c++20 -fsyntax-only -I"$inc" -x c++ - ||
    fail "$(basename "$h") does not compile on its own"
done

# 1. Main component alone, CMake package.
cmake -S "$root/tests/consumer/app" -B "$work/cm" -G Ninja -DCMAKE_PREFIX_PATH="$main" \
  -DQX_EXAMPLES_DIR="$root/examples" -DCMAKE_BUILD_RPATH="$main/lib" >/dev/null
cmake --build "$work/cm" >/dev/null
# 2. Main and simulator, pkg-config.
mkdir -p "$work/pc"
for src in "$root"/examples/*.cpp; do
  g++ -std=c++20 -O1 -o "$work/pc/$(basename "$src" .cpp)" "$src" \
    $(PKG_CONFIG_PATH=$full/lib/pkgconfig pkg-config --cflags --libs qx3drgbd) -Wl,-rpath,"$full/lib"
done

# Capture on the virtual cameras.
mkdir -p "$work/capture"
run "$work/capture/log" "$work/pc/capture" "$work/capture"
grep -q '2 camera(s):' "$work/capture/log" || { cat "$work/capture/log"; fail "capture did not list the two virtual cameras"; }

# Stereo depth on the virtual USB camera's pair, then on that pair read back
# from files by the main-only build: the same pair gives the same depth map.
mkdir -p "$work/sv" "$work/sf"
run "$work/sv/log" "$work/pc/stereo_depth" "$work/sv"
density=$(field "$work/sv/log" "^depth: density" 3)
within=$(field "$work/sv/log" "^against the camera" 6)
check "the virtual pair's density (%)" "$density" "v >= 40"
check "the share within 5 % of the camera's depth (%)" "$within" "v >= 50"
read -r f cx cy baseline < <(sed -n 's/^pair: .*, f \([0-9.]*\) px, cx \([0-9.]*\), cy \([0-9.]*\), baseline \([0-9.]*\)$/\1 \2 \3 \4/p' "$work/sv/log")
run "$work/sf/log" "$work/cm/stereo_depth" "$work/sv/left.pgm" "$work/sv/right.pgm" "$f" "$cx" "$cy" "$baseline" "$work/sf"
[ "$(field "$work/sf/log" "^depth: density" 3)" = "$density" ] || { cat "$work/sf/log"; fail "the pair from files gave another density"; }
cmp -s "$work/sv/stereo_depth.pgm" "$work/sf/stereo_depth.pgm" || fail "the pair from files gave another depth map"

# Calibration on the test renderer's board views, by the main-only build.
boards=$work/boards
mkdir -p "$boards"
"$build/bin/qx_board_views" "$boards" >/dev/null
truth=$boards/truth.txt
run "$boards/mono.log" "$work/cm/calibrate" --out "$boards/camera.txt" 9 6 20 "$boards/left"
run "$boards/stereo.log" "$work/cm/calibrate" --out "$boards/stereo.txt" 9 6 20 "$boards/left" "$boards/right"
[ -s "$boards/camera.txt" ] && [ -s "$boards/stereo.txt" ] || fail "calibrate wrote no record"
tfx=$(field "$truth" "^left" 3); tcx=$(field "$truth" "^left" 7); tb=$(field "$truth" "^baseline" 2)
check "the camera's fx" "$(field "$boards/mono.log" "^  fx" 2)" "v > 0.99 * $tfx && v < 1.01 * $tfx"
check "the camera's cx" "$(field "$boards/mono.log" "^  cx" 2)" "v > $tcx - 2 && v < $tcx + 2"
check "the camera's RMS" "$(field "$boards/mono.log" "RMS reprojection" 4)" "v < 0.2"
check "the left camera's fx" "$(field "$boards/stereo.log" "^  fx" 2)" "v > 0.99 * $tfx && v < 1.01 * $tfx"
check "the baseline" "$(field "$boards/stereo.log" "^  baseline" 2)" "v > 0.99 * $tb && v < 1.01 * $tb"

echo "consumer: installed headers; examples built by CMake package (main component alone) and pkg-config;"
echo "consumer: capture and stereo depth on the virtual cameras, stereo depth from files and calibration without any platform library"
echo "consumer: stereo depth density ${density} %, ${within} % within 5 %; calibration checked against the rig's truth"
