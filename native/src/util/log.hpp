#pragma once
// The back end's only log: single lines on standard error, tagged by phase.
#include <functional>
#include <string>

namespace corvana {

// Receives one line without its line break.
using LogSink = std::function<void(const std::string& line)>;

// Writes the line and a line break to standard error in one call, so that
// lines of different threads do not interleave.
void log_stderr(const std::string& line);

}  // namespace corvana
