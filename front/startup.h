// The dictation part of start-up, once the command line has been checked:
// build the session, install the stop controls, queue the start and hand the
// main thread to the main queue.
#pragma once

#include "front/options.h"
#include "platform/platform.h"

namespace vantorel {

// Main thread. Does not return while the main queue serves (the real one
// never stops); the process ends through Process::exit.
void serveDictation(Platform& platform, const Arguments& arguments);

}  // namespace vantorel
