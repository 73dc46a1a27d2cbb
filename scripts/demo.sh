#!/usr/bin/env bash
# demo.sh [output folder]: sets up, builds only what the demo runs (the
# library, the stand-ins for the camera-control and image-scaling libraries,
# and the examples; not the test suite) and runs two examples against the
# virtual cameras: capture, then stereo depth on the virtual USB camera's
# stereo pair. QX_JOBS overrides the number of parallel compile jobs.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/release
bash "$root/scripts/setup.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
echo "demo: building the library, the virtual cameras and the examples (not the tests)"
cmake --build "$build" -j "${QX_JOBS:-$(nproc)}" --target \
  Qx3dRgbd QxCameraControl QxSimControl Framix capture pointcloud stereo_depth calibrate
out=${1:-"$root/build/demo-out"}
mkdir -p "$out"
cd "$out"
"$build/bin/capture" "$out"
"$build/bin/stereo_depth" "$out"
