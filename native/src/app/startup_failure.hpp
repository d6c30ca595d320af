#pragma once
// What the user is told when start-up cannot complete: which file, what
// happened in plain words, and what to do. The window shows it in a dialog,
// the browser host prints it; both then exit.
#include <filesystem>

#include "util/app_error.hpp"

namespace corvana {

// The Startup error for a failure of the setup step (a Startup error passes
// as it stands). A file found damaged is copied beside itself first, so the
// text can say where the copy is.
AppError describe_startup_failure(const AppError& error, const std::filesystem::path& data_dir);

}  // namespace corvana
