// bindings-export: writes the front end's typed command bindings from the
// command table and the records' field tables.
//   bindings-export OUT.ts        write the file
//   bindings-export --check FILE  fail, with a diff, when FILE is not current
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "catalogue/bindings_render.hpp"
#include "catalogue/command_catalogue.hpp"

using namespace corvana::catalogue;

int main(int argc, char** argv) {
  bool check = argc == 3 && std::string(argv[1]) == "--check";
  if (!(argc == 2 && argv[1][0] != '-') && !check) {
    std::fprintf(stderr, "usage: bindings-export OUT.ts | bindings-export --check FILE\n");
    return 2;
  }
  TypeCollection types;
  auto commands = build_command_catalogue(types);
  std::string text, error;
  if (!render_bindings(commands, types, text, error)) {
    std::fprintf(stderr, "bindings-export: %s\n", error.c_str());
    return 1;
  }
  std::string path = check ? argv[2] : argv[1];
  if (check) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream current;
    if (in) current << in.rdbuf();
    std::string diff = line_diff(text, current.str());
    if (!in || !diff.empty()) {
      std::fprintf(stderr, "%s is not current; run `make bindings` and commit it.\n", path.c_str());
      std::fputs(diff.c_str(), stderr);
      return 1;
    }
    return 0;
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out) {
    std::fprintf(stderr, "bindings-export: cannot write %s\n", path.c_str());
    return 1;
  }
  return 0;
}
