#!/usr/bin/env bash
# clang-build.sh [cmake options...]: builds the library with clang 14 into
# build/clang, failing on any warning: the shared library Qx3dRgbd with its
# object libraries and the stand-in libraries it loads and links. Tests,
# benchmarks and examples are left out. Then checks clang's vector objects
# as the test VectorObjects.StayOnTheirPath does GCC's. Uses ccache where it
# is installed; QX_JOBS overrides the number of parallel compile jobs.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh"
if ! command -v clang++-14 >/dev/null; then
  echo "clang-build: installing clang-14"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y --no-install-recommends clang-14
fi
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
# -Werror for this tree only: the flags come from this configure line, not
# from the project's CMake files.
cmake -S "$root" -B "$root/build/clang" -G Ninja \
  -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_C_COMPILER=clang-14 \
  -DCMAKE_CXX_FLAGS=-Werror -DCMAKE_C_FLAGS=-Werror \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQX_BUILD_TESTS=OFF -DQX_BUILD_BENCH=OFF -DQX_BUILD_EXAMPLES=OFF \
  "${launcher[@]}" "$@" >/dev/null
cmake --build "$root/build/clang" -j "${QX_JOBS:-$(nproc)}" --target Qx3dRgbd QxCameraControl QxSimControl
nm=$(sed -n 's/^CMAKE_NM:FILEPATH=//p' "$root/build/clang/CMakeCache.txt")
cmake -DOBJECTS_FILE="$root/build/clang/qx_objects.txt" -DNM="$nm" -P "$root/cmake/QxVectorObjects.cmake"
