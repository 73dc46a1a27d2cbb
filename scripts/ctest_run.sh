#!/usr/bin/env bash
# ctest_run.sh DIR [ctest options...]: run the tests of one tree in parallel,
# then list the slowest ones. The exit code is ctest's.
set -uo pipefail
dir=$1; shift
log=$(mktemp)
ctest --test-dir "$dir" -j "$(nproc)" --output-on-failure --timeout 600 "$@" | tee "$log"
rc=${PIPESTATUS[0]}
echo "slowest tests:"
grep -E 'Test +#[0-9]+: .* sec' "$log" | sed -E 's/.*Test +#[0-9]+: ([^ ]+) .* ([0-9.]+) sec.*/\2 \1/' | sort -rn | head -n 10 | sed 's/^/  /'
rm -f "$log"
exit "$rc"
