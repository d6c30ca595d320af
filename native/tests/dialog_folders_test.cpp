/*
 * Checks which folder dialog_start_folder picks for each purpose, using real folders under a
 * temporary root that also serves as home, and paths to folders that do not exist.
 */
#include "shell/dialog_folders.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace corvana::shell {
namespace {

namespace fs = std::filesystem;

class DialogFolders : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time out of each other's folders.
    root_ = fs::temp_directory_path() / ("corvana-dialog-folders-" + std::to_string(::getpid()));
    fs::create_directories(root_ / "Pictures");
    fs::create_directories(root_ / "Downloads");
  }
  void TearDown() override { fs::remove_all(root_); }
  // Only builds the path and creates nothing, so at("NoPictures") names a missing folder.
  std::string at(const char* name) const { return (root_ / name).string(); }
  fs::path root_;
};

TEST_F(DialogFolders, EachPurposeStartsInItsFolderAndFallsBackToHome) {
  const std::string home = root_.string();
  struct Case {
    DialogPurpose purpose;
    std::string pictures, downloads, home, want;
  };
  // The wanted folder comes last in each row; ChooseFolder goes to home even though both other
  // folders exist.
  const Case cases[] = {
      {DialogPurpose::OpenFiles, at("Pictures"), at("Downloads"), home, at("Pictures")},
      {DialogPurpose::Save, at("Pictures"), at("Downloads"), home, at("Downloads")},
      {DialogPurpose::ChooseFolder, at("Pictures"), at("Downloads"), home, home},
      // A folder that is missing, or unnamed, gives way to home.
      {DialogPurpose::OpenFiles, at("NoPictures"), at("Downloads"), home, home},
      {DialogPurpose::Save, at("Pictures"), "", home, home},
      // Nothing usable: the dialog keeps its own choice.
      {DialogPurpose::Save, "", at("NoDownloads"), at("NoHome"), ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(dialog_start_folder(c.purpose, c.pictures, c.downloads, c.home), c.want)
        << static_cast<int>(c.purpose) << " " << c.pictures << " " << c.downloads;
}

}  // namespace
}  // namespace corvana::shell
