#include <string>
#include <vector>

#include "app/run.hpp"
#include "util/app_paths.hpp"
#include "app/hosts.hpp"

int main(int argc, char** argv) {
  // Before anything is written: the library and all beside it are the user's alone.
  corvana::keep_new_files_private();
  corvana::RunOptions options = corvana::parse_run_options(argc, argv);
  // The window lives in a program of its own, so serving never loads the toolkit.
  if (!options.serve && corvana::shell::display_named())
    corvana::shell::exec_beside(corvana::shell::kWindowProgramName, std::vector<std::string>(argv + 1, argv + argc));
  return corvana::run(options, nullptr);
}
