// Keeps the house plan: each folder of src/ is a target of CMakeLists.txt, and
// a file may include only from its own target and from the targets its target
// links, directly or through them. An include that runs up a layer (a
// repository reaching into the commands, the shell into the window host)
// fails here, whatever the include directories would let compile.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const fs::path kNative = CORVANA_NATIVE_SOURCE_DIR;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The build's plan as CMakeLists.txt states it: which folder (or file) of src/
// belongs to which target, and which targets each target links.
struct Plan {
  std::map<std::string, std::string> folder_target;  // "shell/window" -> corvana_window_host
  std::map<std::string, std::string> file_target;    // "app/main/main.cpp" -> corvana
  std::map<std::string, std::set<std::string>> links;

  // The target a path under src/ belongs to: its file's own target, else the
  // deepest folder that is a layer.
  std::string target_of(const std::string& path) const {
    if (auto it = file_target.find(path); it != file_target.end()) return it->second;
    for (std::string dir = fs::path(path).parent_path().string(); !dir.empty();
         dir = fs::path(dir).parent_path().string()) {
      if (auto it = folder_target.find(dir); it != folder_target.end()) return it->second;
    }
    return {};
  }

  std::set<std::string> reachable(const std::string& target) const {
    std::set<std::string> seen;
    std::vector<std::string> todo{target};
    while (!todo.empty()) {
      std::string t = todo.back();
      todo.pop_back();
      if (!seen.insert(t).second) continue;
      if (auto it = links.find(t); it != links.end())
        for (const auto& d : it->second) todo.push_back(d);
    }
    return seen;
  }
};

Plan read_plan(const std::string& cmake) {
  Plan plan;
  // One call per match, arguments across lines; comments dropped first.
  std::string text = std::regex_replace(cmake, std::regex("#[^\n]*"), "");
  std::regex call(
      R"((corvana_layer|add_library|add_executable|target_sources|target_link_libraries)\s*\(([^)]*)\))");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), call); it != std::sregex_iterator(); ++it) {
    std::string what = (*it)[1];
    std::istringstream args((*it)[2].str());
    std::vector<std::string> words;
    for (std::string w; args >> w;) words.push_back(w);
    if (words.empty() || words[0].find("${") != std::string::npos) continue;
    const std::string& name = words[0];
    if (what == "corvana_layer" && words.size() >= 2) {
      plan.folder_target[words[1]] = name;
    } else if (what == "add_library" || what == "add_executable" || what == "target_sources") {
      for (const auto& w : words)
        if (w.rfind("src/", 0) == 0) plan.file_target[w.substr(4)] = name;
    } else if (what == "target_link_libraries") {
      for (size_t i = 1; i < words.size(); ++i)
        if (words[i].rfind("corvana", 0) == 0) plan.links[name].insert(words[i]);
    }
  }
  return plan;
}

struct Violation {
  std::string file, include, from, to;
};

std::vector<Violation> upward_includes(const Plan& plan, const fs::path& src) {
  std::vector<Violation> found;
  std::regex include(R"re(^\s*#\s*include\s*"([^"]+)")re");
  for (const auto& entry : fs::recursive_directory_iterator(src)) {
    if (!entry.is_regular_file()) continue;
    auto ext = entry.path().extension();
    if (ext != ".cpp" && ext != ".hpp" && ext != ".h") continue;
    std::string rel = fs::relative(entry.path(), src).generic_string();
    std::string from = plan.target_of(rel);
    if (from.empty()) {
      found.push_back({rel, "", "(no target)", ""});
      continue;
    }
    std::set<std::string> allowed = plan.reachable(from);
    std::istringstream lines(read_file(entry.path()));
    for (std::string line; std::getline(lines, line);) {
      std::smatch m;
      if (!std::regex_search(line, m, include)) continue;
      std::string included = m[1];
      if (included.find('/') == std::string::npos) continue;  // beside the file
      std::string to = plan.target_of(included);
      if (to.empty() || !allowed.count(to)) found.push_back({rel, included, from, to});
    }
  }
  return found;
}

std::string describe(const std::vector<Violation>& found) {
  std::string out;
  for (const auto& v : found)
    out += v.file + " (" + v.from + ") includes \"" + v.include + "\" (" +
           (v.to.empty() ? "no target" : v.to) + ")\n";
  return out;
}

TEST(Layering, EveryIncludeGoesDownTheLinkedLayers) {
  Plan plan = read_plan(read_file(kNative / "CMakeLists.txt"));
  ASSERT_GE(plan.folder_target.size(), 15u) << "the plan could not be read from CMakeLists.txt";
  auto found = upward_includes(plan, kNative / "src");
  EXPECT_TRUE(found.empty()) << describe(found);
}

TEST(Layering, ThePlanIsReadAsCMakeStatesIt) {
  Plan plan = read_plan(read_file(kNative / "CMakeLists.txt"));
  EXPECT_EQ(plan.target_of("repositories/persona_repository.hpp"), "corvana_repositories");
  EXPECT_EQ(plan.target_of("shell/window/window_host.cpp"), "corvana_window_host");
  EXPECT_EQ(plan.target_of("shell/serve_host.cpp"), "corvana_shell");
  EXPECT_EQ(plan.target_of("app/main/main.cpp"), "corvana");
  EXPECT_EQ(plan.target_of("storage/image_codec.hpp"), "corvana_image_codec_api");
  EXPECT_EQ(plan.target_of("storage/thumbnails.cpp"), "corvana_storage");
  auto below_repositories = plan.reachable("corvana_repositories");
  EXPECT_TRUE(below_repositories.count("corvana_db"));
  EXPECT_TRUE(below_repositories.count("corvana_util"));
  EXPECT_FALSE(below_repositories.count("corvana_commands"));
  EXPECT_FALSE(plan.reachable("corvana_shell").count("corvana_window_host"));
}

TEST(Layering, AnIncludeUpALayerIsFound) {
  Plan plan = read_plan(read_file(kNative / "CMakeLists.txt"));
  fs::path src = fs::temp_directory_path() /
                 ("corvana-layering-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
  fs::create_directories(src / "repositories");
  fs::create_directories(src / "commands");
  std::ofstream(src / "repositories" / "fine.cpp")
      << "#include \"db/connection.hpp\"\n#include \"fine.hpp\"\n";
  std::ofstream(src / "repositories" / "up.cpp") << "  #include \"commands/persona_commands.hpp\"\n";
  std::ofstream(src / "commands" / "down.cpp") << "#include \"repositories/fine.hpp\"\n";
  auto found = upward_includes(plan, src);
  fs::remove_all(src);
  ASSERT_EQ(found.size(), 1u) << describe(found);
  EXPECT_EQ(found[0].file, "repositories/up.cpp");
  EXPECT_EQ(found[0].to, "corvana_commands");
}

}  // namespace
