#!/usr/bin/env bash
# File transcription against the bare engine on a long recording: the 32 s of
# bench/file_transcription.sh six times over (about 3 min 20 s of speech),
# which takes one decoder per core. RUNS defaults to 1 here.
exec env REPEAT="${REPEAT:-6}" RUNS="${RUNS:-1}" "$(dirname "$0")/file_transcription.sh" "$@"
