// The model commands of the command line: "--list-models" and
// "--download-model [NAME]". Each writes its events and returns the exit
// status; main thread.
#pragma once

#include <string>

#include "platform/platform.h"

namespace vantorel {

// One "model" event per setup of the catalogue: its name, whether it is the
// default, whether its files are all in the cache (sizes only), and the bytes
// a download fetches. 0.
int listModels();

// Downloads the setup `name` ("default" too) into the hub's cache: "download"
// events as it goes (at most 10 a second; each file's last one has "bytes"
// equal to "total"), a progress bar on standard error when that is a
// terminal, then "end" "final" (0); or the two lines "download failed:
// DOMAIN CODE" and the plain words on standard error and "error" "failed"
// (1).
int downloadModel(Process& process, const std::string& name);

}  // namespace vantorel
