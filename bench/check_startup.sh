#!/usr/bin/env bash
# "--check" as a whole process against a C++ program that only prints a line,
# measured in the same run. Prints both medians and their ratio.
set -euo pipefail
build_dir=${1:-build}
runs=${RUNS:-200}
command -v hyperfine >/dev/null || { echo "hyperfine is needed (scripts/install-deps.sh)" >&2; exit 1; }
out=$(mktemp)
trap 'rm -f "$out"' EXIT
hyperfine -N --warmup 20 --runs "$runs" --export-json "$out" \
  "$build_dir/print_line" "$build_dir/vantorel-dictation --check" >/dev/null
python3 - "$out" <<'PY'
import json, sys
results = json.load(open(sys.argv[1]))["results"]
base, check = (r["median"] * 1000 for r in results)
print(f"print-only program median: {base:.2f} ms")
print(f"--check median:            {check:.2f} ms")
print(f"ratio:                     {check / base:.2f}x (target at most 3x)")
PY
