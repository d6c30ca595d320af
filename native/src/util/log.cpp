/*
 * Sends a finished log line to standard error and flushes it.
 */
#include "util/log.hpp"

#include <cstdio>

namespace corvana {

void log_stderr(const std::string& line) {
  std::string out = line;
  out += '\n';
  std::fwrite(out.data(), 1, out.size(), stderr);
  std::fflush(stderr);
}

}  // namespace corvana
