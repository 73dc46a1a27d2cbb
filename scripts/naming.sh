#!/usr/bin/env bash
# naming.sh [FILE...]: checks the naming rule of the root .clang-tidy
# (readability-identifier-naming alone) over the algorithm library's sources,
# alg/*/src/*.cpp with the private and alg/common headers they include, or
# over the .cpp files given; prints every finding once and fails on any (and
# on a file clang-tidy cannot parse). Uses the compile database of
# build/release (QX_NAMING_BUILD names another tree) and configures
# build/naming when there is none; runs one clang-tidy per file, QX_JOBS at a
# time (default: every core).
# clang-tidy 14 does not report a name that a macro body uses (it could not
# rename it there): such names escape the check.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
tidy=${CLANG_TIDY:-clang-tidy-14}
if ! command -v "$tidy" >/dev/null; then
  echo "naming: $tidy not found (scripts/setup.sh installs it)" >&2
  exit 1
fi
db=${QX_NAMING_BUILD:-build/release}
if [ ! -f "$db/compile_commands.json" ]; then
  db=build/naming
  cmake -S . -B "$db" -G Ninja -DQX_BUILD_BENCH=OFF -DQX_BUILD_EXAMPLES=OFF >/dev/null
fi
if [ $# -gt 0 ]; then
  files=("$@")
else
  mapfile -t files < <(git ls-files 'alg/*/src/*.cpp')
fi
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
start=$SECONDS
# The fold expressions of the median networks nest deeper than clang's
# default limit of 256.
printf '%s\n' "${files[@]}" | xargs -P "${QX_JOBS:-$(nproc)}" -I{} sh -c \
  '"$0" -p "$1" --quiet --extra-arg=-fbracket-depth=1024 "$2" >"$3/$(printf %s "$2" | tr / _).log" 2>&1 || true' \
  "$tidy" "$db" {} "$out"
# Findings and errors with their place; a header's finding comes once.
find "$out" -name '*.log' -exec cat {} + |
  grep -E '^[^ ]+:[0-9]+:[0-9]+: (warning|error): ' |
  sed -e "s|^$root/||" | sort -u >"$out/findings" || true
n=$(wc -l <"$out/findings")
cat "$out/findings"
echo "naming: ${#files[@]} files, $n findings, $((SECONDS - start)) s"
[ "$n" -eq 0 ]
