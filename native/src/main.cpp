#include "lib/run.hpp"
#include "shell/hosts.hpp"

int main(int argc, char** argv) {
  corvana::RunOptions options = corvana::parse_run_options(argc, argv);
  // The window lives in a program of its own, so serving never loads the toolkit.
  if (!options.serve && corvana::shell::display_named()) corvana::shell::exec_window_program(argv);
  return corvana::run(options, nullptr);
}
