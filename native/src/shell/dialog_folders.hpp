#pragma once
// Where the window's file choosers open when the caller names no folder:
// pictures are added from the user's Pictures folder, exports are saved into
// Downloads, and the home folder stands in where either is missing. Never the
// program's working folder, which means nothing to the user.
#include <string>

namespace corvana::shell {

enum class DialogPurpose { OpenFiles, ChooseFolder, Save };

// The first of the purpose's folders that exists as a directory: `pictures`
// (opening files) or `downloads` (saving), then `home`; empty when none does.
// An empty candidate is skipped.
std::string dialog_start_folder(DialogPurpose purpose, const std::string& pictures,
                                const std::string& downloads, const std::string& home);

}  // namespace corvana::shell
