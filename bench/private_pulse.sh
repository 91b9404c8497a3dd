# Sourced by the microphone benchmarks: starts a private PulseAudio server in
# a temporary folder, whose null sink "mic" (44100 Hz, stereo) has its monitor
# as the default source, the benchmark's microphone; points this shell's
# libpulse clients at it, and stops it and removes the folder on exit.
# Sets `folder` (scratch space of the benchmark) and `socket`. The benchmarks
# compare with the bare engine's microphone mode, so that is checked too.

for tool in pulseaudio pactl pacat pocketsphinx_continuous python3; do
  command -v "$tool" >/dev/null || { echo "$tool is needed (scripts/install-deps.sh --tests)" >&2; exit 1; }
done

folder=$(mktemp -d)
server_pid=
keeper_pid=
stop_private_pulse() {
  [[ -n $keeper_pid ]] && kill "$keeper_pid" 2>/dev/null || true
  [[ -n $server_pid ]] && kill "$server_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$folder"
}
trap stop_private_pulse EXIT

mkdir -p "$folder/run" "$folder/home" "$folder/client"
socket=$folder/run/control
HOME=$folder/home XDG_RUNTIME_DIR=$folder/run PULSE_RUNTIME_PATH=$folder/run/pulse \
  pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no --system=no \
  --realtime=no --high-priority=no --log-target=stderr \
  "--load=module-native-protocol-unix auth-anonymous=1 socket=$socket" \
  "--load=module-null-sink sink_name=mic rate=44100 channels=2" 2>"$folder/server.log" &
server_pid=$!
for _ in $(seq 200); do
  pactl -s "unix:$socket" info >/dev/null 2>&1 && break
  sleep 0.05
done
pactl -s "unix:$socket" info >/dev/null || { echo "pulseaudio did not start:" >&2; cat "$folder/server.log" >&2; exit 1; }
pactl -s "unix:$socket" set-default-source mic.monitor
# A low-latency recording on the monitor makes the null sink deliver at once,
# as a hardware microphone does (idle, it renders in two-second blocks).
pacat -s "unix:$socket" --record --raw --device=mic.monitor --latency-msec=10 /dev/null &
keeper_pid=$!

# The dictations' saved front-end states stay in the scratch folder too,
# never in the real user's cache; the speech models are read from the real
# hub cache, wherever the dictations' cache folder is.
# The token table the program made from the model's tokenizer is kept in
# its own cache folder: the user's is where a dictation's cache folder gets
# it from when the bench's own has none (bench/program_events.py).
export BENCH_USER_TOKENS=${XDG_CACHE_HOME:-$HOME/.cache}/vantorel-dictation/tokens
export HF_HUB_CACHE=${HF_HUB_CACHE:-${HF_HOME:+$HF_HOME/hub}}
[[ -n $HF_HUB_CACHE ]] || HF_HUB_CACHE=${XDG_CACHE_HOME:-$HOME/.cache}/huggingface/hub
export PULSE_SERVER=unix:$socket HOME=$folder/client XDG_RUNTIME_DIR=$folder/client \
  XDG_CACHE_HOME=$folder/client/.cache
