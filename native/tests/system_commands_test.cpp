#include "commands/system_commands.hpp"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "command_test_support.hpp"
#include "util/version.hpp"

using namespace corvana;
using corvana::testing::CommandHarness;
using corvana::testing::TempDir;
namespace fs = std::filesystem;

namespace {

void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

nlohmann::json ok_json(CommandHarness& h, const std::string& name) {
  return nlohmann::json::parse(h.ok(name));
}

}  // namespace

TEST(SystemFigures, BytesToGb) {
  struct Case {
    uint64_t bytes;
    double gb;
    int32_t whole;
  };
  const uint64_t GiB = 1073741824ull;
  const Case cases[] = {
      {0, 0.0, 0},
      {GiB * 7 / 2, 3.5, 4},  // halves away from zero
      {1000000000, 0.93, 1},
      {4293918720, 4.0, 4},  // 3.999 GiB
      {16 * GiB, 16.0, 16},
      {GiB * 8 + GiB / 250, 8.0, 8},       // 8.004
      {GiB / 8, 0.13, 0},                  // exactly 0.125: the half goes up
      {~0ull, 17179869184.0, 2147483647},  // saturates as a whole number
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(commands::bytes_to_gb(c.bytes), c.gb) << c.bytes;
    EXPECT_EQ(commands::bytes_to_whole_gb(c.bytes), c.whole) << c.bytes;
  }
}

TEST(SystemFigures, SpecsAndRuntimeInfoArePlausible) {
  CommandHarness h;
  auto specs = ok_json(h, "get_system_specs");
  EXPECT_GT(specs["cpuCores"].get<int>(), 0);
  EXPECT_GT(specs["totalRamGb"].get<double>(), 0.0);
  EXPECT_FALSE(specs["os"].get<std::string>().empty());
  EXPECT_GT(specs["availableDiskGb"].get<double>(), 0.0);
  // The adapter is optional, but both keys are always there.
  EXPECT_TRUE(specs.contains("gpuName"));
  EXPECT_TRUE(specs.contains("gpuVramGb"));

  auto info = ok_json(h, "get_runtime_info");
  EXPECT_EQ(info["platform"], "Linux");
  EXPECT_FALSE(info["arch"].get<std::string>().empty());
  EXPECT_EQ(info["appVersion"], kVersion);
  EXPECT_TRUE(info["webviewVersion"].is_null());  // the test shell has no web view
  EXPECT_TRUE(info["osVersion"].is_string());
  EXPECT_EQ(info["totalRamGb"].get<int>(), static_cast<int>(std::lround(specs["totalRamGb"].get<double>())));
}

TEST(SystemFigures, FreeSpaceIsThatOfTheDataDirectorysFileSystem) {
  CommandHarness h;
  struct statvfs vfs {};
  ASSERT_EQ(::statvfs(h.app.data_dir().c_str(), &vfs), 0);
  double expected = commands::bytes_to_gb(static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize);
  double answered = std::stod(h.ok("get_available_disk_gb"));
  // Other programs write meanwhile: the same file system within a little.
  EXPECT_NEAR(answered, expected, 1.0);

  // A data directory that does not exist yet is measured where it will be created.
  corvana::testing::RecordingApp later(h.dir.path() / "not" / "yet" / "there", h.dir.path() / "cache");
  auto far = commands::get_available_disk_gb(later);
  ASSERT_TRUE(far);
  EXPECT_NEAR(*far, expected, 1.0);

  corvana::testing::RecordingApp unknown("", "");
  auto none = commands::get_available_disk_gb(unknown);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().display(), "invalid path: the application data directory is not known");
  EXPECT_FALSE(commands::get_system_specs(unknown));
}

TEST(SystemFigures, OsRelease) {
  auto r = commands::parse_os_release(
      "# comment\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME='Debian GNU/Linux'\n"
      "VERSION_ID=12\nVERSION=\"12 \\\"bookworm\\\"\"\n\nBROKEN LINE\nID=debian");
  EXPECT_EQ(r.pretty_name, "Debian GNU/Linux 12 (bookworm)");
  EXPECT_EQ(r.name, "Debian GNU/Linux");
  EXPECT_EQ(r.version_id, "12");
  EXPECT_EQ(r.version, "12 \"bookworm\"");
  auto empty = commands::parse_os_release("PRETTY_NAME=\"\"\n");
  EXPECT_EQ(empty.pretty_name, std::nullopt);
}

TEST(SystemFigures, GraphicsAdapterFromSysfs) {
  TempDir root;
  fs::path drm = root.path() / "drm";
  fs::path ids = root.path() / "pci.ids";
  write(ids,
        "# pci.ids\n1002  Advanced Micro Devices, Inc. [AMD/ATI]\n\t73bf  Navi 21 [Radeon RX 6800/6800 XT / "
        "6900 XT]\n"
        "\t\t1002 0e3a  Radeon RX 6900 XT\n10de  NVIDIA Corporation\n\t2484  GA104 [GeForce RTX 3070]\n"
        "C 03  Display controller\n");
  // A firmware framebuffer (no PCI ids), an output connector and a render node come first in name order.
  write(drm / "card0" / "device" / "uevent", "DRIVER=simple-framebuffer\n");
  write(drm / "card1-DP-1" / "status", "connected\n");
  write(drm / "renderD128" / "device" / "vendor", "0x10de\n");
  write(drm / "card1" / "device" / "vendor", "0x1002\n");
  write(drm / "card1" / "device" / "device", "0x73bf\n");
  write(drm / "card1" / "device" / "mem_info_vram_total", "17163091968\n");
  write(drm / "card2" / "device" / "vendor", "0x10de\n");
  write(drm / "card2" / "device" / "device", "0x2484\n");

  using G = commands::GpuInfo;
  EXPECT_EQ(commands::detect_gpu(drm, {root.path() / "missing.ids", ids}),
            (G{"Advanced Micro Devices, Inc. [AMD/ATI] Navi 21 [Radeon RX 6800/6800 XT / 6900 XT]", 15.98}));
  // Without a names database: the vendor's short name and the ids.
  EXPECT_EQ(commands::detect_gpu(drm, {}), (G{"AMD graphics adapter [1002:73bf]", 15.98}));

  // The adapter the firmware booted on wins; no memory figure from its driver.
  write(drm / "card2" / "device" / "boot_vga", "1\n");
  EXPECT_EQ(commands::detect_gpu(drm, {ids}),
            (G{"NVIDIA Corporation GA104 [GeForce RTX 3070]", std::nullopt}));
  // A device the database does not list keeps its vendor's name.
  write(drm / "card2" / "device" / "device", "0x1111\n");
  EXPECT_EQ(commands::detect_gpu(drm, {ids}), (G{"NVIDIA Corporation", std::nullopt}));
  write(drm / "card2" / "device" / "vendor", "0xabcd\n");
  EXPECT_EQ(commands::detect_gpu(drm, {ids}), (G{"Graphics adapter [abcd:1111]", std::nullopt}));

  // Nothing known: no name and no memory.
  EXPECT_EQ(commands::detect_gpu(root.path() / "no-drm", {ids}), G{});
  fs::remove_all(drm / "card1");
  fs::remove_all(drm / "card2");
  EXPECT_EQ(commands::detect_gpu(drm, {ids}), G{});
}

TEST(CacheClearing, RemovesFilesKeepsFoldersSaltAndWhatLinksPointTo) {
  CommandHarness h;
  h.app.attach_runtime(&h.runtime);  // the walk runs on the blocking pool, as in the application
  const fs::path cache = h.app.cache_dir();
  TempDir outside;
  write(outside.path() / "keep-me.txt", "precious");
  write(outside.path() / "sub" / "also.txt", "precious too");

  write(cache / "a.bin", std::string(100, 'a'));
  write(cache / "salt", "kept");
  write(cache / "Salt", "12345");
  write(cache / "salt.txt", "123");
  write(cache / "nested" / "deeper" / "b.bin", std::string(1000, 'b'));
  write(cache / "nested" / "salt", "kept too");
  write(cache / "nested" / "empty.bin", "");
  fs::create_directories(cache / "empty-folder");
  fs::create_directory_symlink(outside.path(), cache / "link-to-folder");
  fs::create_symlink(outside.path() / "keep-me.txt", cache / "nested" / "link-to-file");
  fs::create_symlink(cache / "gone", cache / "dangling");

  auto r = nlohmann::json::parse(h.ok("clear_app_cache"));
  EXPECT_EQ(r["freedBytes"].get<double>(), 100 + 5 + 3 + 1000 + 0);
  EXPECT_EQ(r["removedFiles"], 5);
  EXPECT_EQ(r["failedFiles"], 0);

  // Folders, salts and links stay; what the links point to is untouched.
  EXPECT_TRUE(fs::is_directory(cache / "nested" / "deeper"));
  EXPECT_TRUE(fs::is_empty(cache / "nested" / "deeper"));
  EXPECT_TRUE(fs::is_directory(cache / "empty-folder"));
  EXPECT_EQ(corvana::testing::read_file(cache / "salt"), "kept");
  EXPECT_EQ(corvana::testing::read_file(cache / "nested" / "salt"), "kept too");
  EXPECT_FALSE(fs::exists(cache / "Salt"));
  EXPECT_FALSE(fs::exists(cache / "salt.txt"));
  EXPECT_TRUE(fs::is_symlink(cache / "link-to-folder"));
  EXPECT_TRUE(fs::is_symlink(cache / "nested" / "link-to-file"));
  EXPECT_TRUE(fs::is_symlink(cache / "dangling"));
  EXPECT_EQ(corvana::testing::read_file(outside.path() / "keep-me.txt"), "precious");
  EXPECT_EQ(corvana::testing::read_file(outside.path() / "sub" / "also.txt"), "precious too");

  // A second run finds nothing left to remove.
  EXPECT_EQ(h.ok("clear_app_cache"), R"({"freedBytes":0.0,"removedFiles":0,"failedFiles":0})");
}

// A bind mount of the same file system inside the cache has the cache's
// device number; only its mount id tells that it leads elsewhere. The mount is
// made in a private mount namespace of a child process, so nothing outside the
// test sees it; where namespaces are not allowed the test is skipped.
TEST(CacheClearing, DoesNotWalkIntoABindMountOfTheSameFileSystem) {
  TempDir cache, outside;
  write(outside.path() / "keep-me.txt", "precious");
  write(cache.path() / "a.bin", std::string(100, 'a'));
  fs::create_directories(cache.path() / "bound");

  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (::unshare(CLONE_NEWNS) != 0 && ::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) ::_exit(77);
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) ::_exit(77);
    if (::mount(outside.path().c_str(), (cache.path() / "bound").c_str(), nullptr, MS_BIND, nullptr) != 0)
      ::_exit(77);
    if (!fs::exists(cache.path() / "bound" / "keep-me.txt")) ::_exit(77);
    auto r = commands::clear_app_cache_blocking(cache.path());
    bool ok = r.removed_files == 1 && r.freed_bytes == 100 && r.failed_files == 0 &&
              fs::exists(outside.path() / "keep-me.txt");
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no private mount namespace here";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the walk went into the bind mount or miscounted";
  EXPECT_EQ(corvana::testing::read_file(outside.path() / "keep-me.txt"), "precious");
  EXPECT_FALSE(fs::exists(cache.path() / "a.bin"));
}

TEST(CacheClearing, MissingOrUnknownCacheDirectory) {
  CommandHarness h;
  fs::remove_all(h.app.cache_dir());
  EXPECT_EQ(h.ok("clear_app_cache"), R"({"freedBytes":0.0,"removedFiles":0,"failedFiles":0})");
  EXPECT_FALSE(fs::exists(h.app.cache_dir()));

  corvana::testing::RecordingApp unknown("", "");
  auto r = commands::clear_app_cache(unknown);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "invalid path: the application cache directory is not known");
}
