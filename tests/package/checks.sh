# Checks shared by the installation tests: each takes the program (or the
# manual page) to check and fails the test with a message.

fail() {
  echo "FAILED: $*" >&2
  exit 1
}

# The program answers --check, --help and --version, and transcribes a file.
check_program() {
  local program=$1 output
  output=$("$program" --check) || fail "$program --check exited with $?"
  [[ $output == '{"available":true,"type":"available"}' ]] || fail "$program --check said: $output"
  output=$("$program" --help) || fail "$program --help exited with $?"
  [[ $output == "Usage: vantorel-dictation "* ]] || fail "$program --help said: $output"
  output=$("$program" --version) || fail "$program --version exited with $?"
  [[ $output == "vantorel-dictation "[0-9]* ]] || fail "$program --version said: $output"
  check_transcription "$@"
}

# The program transcribes a file (which loads its decoding module).
check_transcription() {
  local program=$1 speech=$2 expected_words=$3 output
  output=$("$program" --input-file "$speech" </dev/null) || fail "transcribing $speech exited with $?: $output"
  [[ $(tail -n 1 <<<"$output") == '{"reason":"final","type":"end"}' ]] || fail "no final end: $output"
  grep -qi "$expected_words" <<<"$output" || fail "\"$expected_words\" not heard in: $output"
}

# The page renders without a warning from the formatter, with its sections.
check_manual_page() {
  local page=$1 text warnings
  [[ -f $page ]] || fail "no manual page at $page"
  warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null) || fail "man -l $page failed: $warnings"
  [[ -z $warnings ]] || fail "man -l $page warned: $warnings"
  text=$(MANWIDTH=80 man -l "$page" 2>/dev/null)  # formatting is dropped when piped
  local section
  for section in NAME SYNOPSIS OPTIONS "STOPPING A DICTATION" EVENTS "EXIT STATUS" DIAGNOSTICS ENVIRONMENT FILES; do
    grep -q "^$section" <<<"$text" || fail "the manual page has no section $section"
  done
  grep -q "vantorel-dictation.audio-file" <<<"$text" || fail "the manual page lists no error domains"
}
