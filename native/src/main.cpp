#include "lib/run.hpp"

int main(int argc, char** argv) { return corvana::run(corvana::parse_run_options(argc, argv)); }
