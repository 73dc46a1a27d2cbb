#!/usr/bin/env bash
# Installs the Debian packages the build, tests and benchmarks need.
# Does nothing when they are all present.
set -euo pipefail
pkgs=(
  build-essential cmake ninja-build pkg-config clang-format clang-tidy-14
  libtinyxml2-dev libfxdiv-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libopencv-dev libopencv-core-dev libopencv-imgproc-dev libopencv-calib3d-dev libeigen3-dev libceres-dev
)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi
echo "setup: installing ${missing[*]}"
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y --no-install-recommends "${missing[@]}"
