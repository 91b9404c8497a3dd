/*
 * Supplies the fixed texts that answer a request for help or for the version. The choice between
 * them is made from the parsed arguments alone, and the text is returned rather than printed, so
 * output and exit are left to the caller. The build has to define VANTOREL_VERSION, or compilation
 * stops at the check below.
 */
#include "front/usage.h"

#ifndef VANTOREL_VERSION
#error "VANTOREL_VERSION must give the project's version"
#endif

namespace vantorel {

std::optional<std::string> informationRequested(const Arguments& arguments) {
    // Help is tested first, so "--version --help" gives the usage text whatever the order of the
    // two.
    if (hasOption(arguments, "--help") || hasOption(arguments, "-h")) return usageText();
    if (hasOption(arguments, "--version")) return versionText();
    return std::nullopt;
}

std::string usageText() {
    // A raw string: quotes and line breaks stand as typed, the text starts right after the opening
    // parenthesis, and a closing parenthesis followed by a quote would end it early. Values such
    // as the default of 300 are plain text here and must be kept in step by hand.
    return R"(Usage: vantorel-dictation [--input-file PATH] [--max-seconds SECONDS] [--model NAME|DIR]
       vantorel-dictation --list-models | --download-model [NAME]
       vantorel-dictation --check | --help | --version

Takes dictation from the default microphone, or transcribes an audio file,
recognizing US English on this machine alone, and reports it as JSON lines on
standard output.

Options:
  --input-file PATH      transcribe this audio file instead of the microphone
  --max-seconds SECONDS  time limit counted from "ready" (default 300); it ends
                         a long file too, as a stop does
  --model NAME|DIR       the model setup to dictate with: a name that
                         --list-models gives, or a folder of its files
  --list-models          print the model setups, then exit
  --download-model [NAME]
                         download a setup (the default when no name
                         follows) into the Hugging Face cache, then exit
  --check                print whether recognition is available, then exit
  -h, --help             print this text, then exit
  --version              print the version, then exit
Other options are ignored, with a warning on standard error.

Stopping:
  "stop" on standard input, or the end of standard input for the microphone:
  the last words come, then {"reason":"stopped","type":"end"}.
  SIGTERM or SIGINT: ends at once, exit status 0, no "end" event.

Events (one JSON object per line, keys sorted, "type" naming the event):
  ready      recognition has started
  partial    "text": the whole transcript so far
  level      "level": the microphone's level, 0 or 0.05 to 1
  available  "available": true or false, the answer to --check
  model      "name", "default", "installed", "bytes": a line of --list-models
  download   "file", "bytes", "total": how far --download-model is
  error      "code": failed, unavailable, permission-denied or
             dictation-disabled; exit status 1
  end        "reason": final (the input ended), stopped (a stop or the time
             limit) or interrupted (the microphone kept changing); exit status 0

Exit status: 0 after "end", "available", --help, --version or a signal;
1 after "error". Standard error explains an error in plain words.

See vantorel-dictation(1).
)";
}

// Starting from a std::string makes each + a concatenation; two bare literals could not be added.
// With the macro defined as "1.2", quotes included, the result is "vantorel-dictation 1.2" and a
// line feed.
std::string versionText() { return std::string("vantorel-dictation ") + VANTOREL_VERSION + "\n"; }

}  // namespace vantorel
