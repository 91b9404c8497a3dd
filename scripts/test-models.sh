#!/usr/bin/env bash
# Downloads the model setups the tests use, through the program itself, into
# the user's Hugging Face hub cache (HF_HUB_CACHE, else $HF_HOME/hub, else
# ~/.cache/huggingface/hub), as a user would: moonshine-base, the default,
# which the speech tests transcribe with, and moonshine-tiny, which the
# download tests serve from a fake hub and the damaged-cache tests break.
# Setups already there are checked by SHA-256, not fetched again.
#
#   scripts/test-models.sh [BUILD_DIR]      (default build/)
set -euo pipefail
cd "$(dirname "$0")/.."
program=${1:-build}/vantorel-dictation
for setup in moonshine-base moonshine-tiny; do
  echo "== test models: $setup" >&2
  "$program" --download-model "$setup" >/dev/null
done
