// Standard input, output and error as the process starts. A host (or a shell
// with "<&-" or ">&-") may start the program with some of them closed; the
// next descriptor the program opened would then take that number, so that the
// standard-input reader would read an internal descriptor, or events would be
// written into one.
#pragma once

namespace vantorel {

// Main thread, first thing in main, before anything else is opened: opens
// /dev/null on each of descriptors 0, 1 and 2 that is closed. False when
// /dev/null cannot be opened; the process then cannot run safely.
bool openMissingStandardStreams();

}  // namespace vantorel
