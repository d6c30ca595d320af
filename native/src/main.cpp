#include <cstdio>
#include <cstring>

#include "lib/version.hpp"

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("corvana %s\n", corvana::kVersion);
      return 0;
    }
  }
  std::printf("corvana %s\n", corvana::kVersion);
  return 0;
}
