/*
 * Describes the machine from system calls and small text files, and empties the application's
 * cache. The helpers answer nothing, zero or a default when a source cannot be read, and the
 * commands pass that on as an unset field or a fallback, so one missing source does not fail the
 * whole answer. An unknown data or cache directory does fail its command. Clearing the cache walks
 * open directory descriptors and stays on the file system the cache itself is on.
 */
#include "commands/system_commands.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <system_error>
#include <thread>

#include "catalogue/command_signatures.hpp"
#include "state/runtime.hpp"
#include "util/version.hpp"

namespace corvana::commands {

namespace fs = std::filesystem;

namespace {

// 2^30 bytes, the unit behind every figure called "gb" here.
constexpr double kGiB = 1073741824.0;

// An empty file gives an empty string and not "nothing", because only the input stream is checked
// for errors after the copy.
std::optional<std::string> read_small_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return out.str();
}

std::string trim(std::string_view s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string_view::npos) return "";
  size_t e = s.find_last_not_of(" \t\r\n");
  return std::string(s.substr(b, e - b + 1));
}

// The whole trimmed text must be one number: "0x10de\n" in base 16 gives 4318, while "12 kB", an
// empty text or a value over 64 bits gives nothing. The prefix is cut by hand because from_chars
// does not accept it.
std::optional<uint64_t> parse_number(std::string_view text, int base) {
  std::string t = trim(text);
  std::string_view v = t;
  if (base == 16 && (v.starts_with("0x") || v.starts_with("0X"))) v.remove_prefix(2);
  uint64_t n = 0;
  auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), n, base);
  if (ec != std::errc() || p != v.data() + v.size() || v.empty()) return std::nullopt;
  return n;
}

// The value of an os-release line: quotes removed, backslash escapes resolved.
std::string unquote(std::string_view v) {
  // The length check keeps a lone quote character from counting as both the opening and the
  // closing one.
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
    char q = v.front();
    v = v.substr(1, v.size() - 2);
    // Between single quotes a backslash is an ordinary character, as in a shell, so the text is
    // taken as it stands.
    if (q == '\'') return std::string(v);
    std::string out;
    for (size_t i = 0; i < v.size(); ++i) {
      // Drops the backslash and keeps what follows, so \" becomes a plain quote; a backslash at
      // the very end has nothing to escape and is kept.
      if (v[i] == '\\' && i + 1 < v.size()) ++i;
      out += v[i];
    }
    return out;
  }
  return std::string(v);
}

OsRelease read_os_release() {
  // The first file that can be read decides, even if it sets none of the wanted keys; the two are
  // not merged.
  for (const char* file : {"/etc/os-release", "/usr/lib/os-release"})
    if (auto text = read_small_file(file)) return parse_os_release(*text);
  return {};
}

std::optional<utsname> kernel() {
  utsname u{};
  if (::uname(&u) != 0) return std::nullopt;
  return u;
}

uint64_t total_memory_bytes() {
  struct sysinfo info {};
  // `totalram` counts units of `mem_unit` bytes; widening before the multiplication keeps the
  // product in 64 bits where long is 32 bits wide.
  if (::sysinfo(&info) == 0) return static_cast<uint64_t>(info.totalram) * info.mem_unit;
  return 0;
}

int32_t logical_processors() {
  long n = ::sysconf(_SC_NPROCESSORS_ONLN);
  // sysconf answers -1 on failure and hardware_concurrency may answer 0, hence the two further
  // steps.
  if (n < 1) n = static_cast<long>(std::thread::hardware_concurrency());
  if (n < 1) n = 1;  // something runs this code
  return static_cast<int32_t>(std::min<long>(n, std::numeric_limits<int32_t>::max()));
}

// "vendor device" names from a pci.ids database; the vendor's name alone
// when the device is not listed.
std::optional<std::string> pci_name(const fs::path& file, uint16_t vendor, uint16_t device) {
  std::ifstream in(file);
  if (!in) return std::nullopt;
  // Four lower-case hex digits and the closing zero: 0x2d is looked up as "002d", the way the
  // database writes its ids.
  char want_vendor[5], want_device[5];
  std::snprintf(want_vendor, sizeof want_vendor, "%04x", vendor);
  std::snprintf(want_device, sizeof want_device, "%04x", device);
  std::string line;
  std::optional<std::string> vendor_name;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    if (line[0] != '\t') {
      if (vendor_name) break;             // the next vendor: the device is not listed
      if (line.starts_with("C ")) break;  // the device classes follow the vendors
      // A vendor line starts in the first column, as in "8086  Intel Corporation": the id fills
      // columns 0 to 3, and the trim removes the second space before the name.
      if (line.size() > 6 && line.compare(0, 4, want_vendor) == 0 && line[4] == ' ')
        vendor_name = trim(std::string_view(line).substr(5));
      continue;
    }
    // Device lines have one leading tab. A second tab marks a subsystem of the device above, whose
    // id could otherwise be mistaken for a device id.
    if (vendor_name && line.size() > 7 && line[1] != '\t' && line.compare(1, 4, want_device) == 0 &&
        line[5] == ' ')
      return *vendor_name + " " + trim(std::string_view(line).substr(6));
  }
  // Still empty when the vendor was not found either, which lets the caller try its next database.
  return vendor_name;
}

// Short names of the common graphics vendors, for machines without a pci.ids.
std::string_view known_vendor(uint16_t vendor) {
  switch (vendor) {
    case 0x10de:
      return "NVIDIA";
    case 0x1002:
      return "AMD";
    case 0x8086:
      return "Intel";
    case 0x1af4:
      return "Virtio";
    case 0x1234:
      return "QEMU";
    case 0x15ad:
      return "VMware";
    case 0x80ee:
      return "VirtualBox";
    case 0x1414:
      return "Microsoft";
    case 0x1a03:
      return "ASPEED";
    case 0x102b:
      return "Matrox";
    default:
      return "";
  }
}

// Which mounted file system an entry belongs to. The mount id tells a bind
// mount of the cache's own file system apart, which the device number cannot;
// kernels without it (before 5.8) leave only the device.
struct MountPlace {
  bool has_mount_id = false;
  uint64_t mount_id = 0;
  uint32_t dev_major = 0, dev_minor = 0;
  // Mount ids count only when both sides have one; otherwise the device numbers of both are
  // compared.
  bool same_as(const MountPlace& o) const {
    if (has_mount_id && o.has_mount_id) return mount_id == o.mount_id;
    return dev_major == o.dev_major && dev_minor == o.dev_minor;
  }
};

// statx of `name` in `dirfd`, links not followed (a mount point is crossed, so
// it shows the mounted file system's id).
bool stat_entry(int dirfd, const char* name, int flags, struct statx& sx, MountPlace& place) {
  if (::statx(dirfd, name, flags | AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT,
              STATX_TYPE | STATX_SIZE | STATX_MNT_ID, &sx) != 0)
    return false;
  // The kernel reports in the mask which fields it filled in; without this bit the mount id says
  // nothing.
  place.has_mount_id = (sx.stx_mask & STATX_MNT_ID) != 0;
  place.mount_id = sx.stx_mnt_id;
  place.dev_major = sx.stx_dev_major;
  place.dev_minor = sx.stx_dev_minor;
  return true;
}

// Removes what `dirfd` lists, adding to `result`; takes ownership of `dirfd`.
void clear_dir_files(int dirfd, const MountPlace& mount, models::CacheClearResult& result) {
  // From here the stream owns the descriptor, and closedir closes it at the end. If fdopendir
  // fails, ownership has not passed and it must be closed by hand.
  DIR* dir = ::fdopendir(dirfd);
  if (!dir) {
    ::close(dirfd);
    return;
  }
  auto add_failed = [&] {
    if (result.failed_files < std::numeric_limits<uint32_t>::max()) ++result.failed_files;
  };
  while (true) {
    // readdir returns null both at the end and on an error; clearing errno first is what tells
    // them apart.
    errno = 0;
    dirent* entry = ::readdir(dir);
    if (!entry) {
      if (errno != 0) add_failed();  // the rest of this listing cannot be read
      break;
    }
    const char* name = entry->d_name;
    // Entering "." would repeat this folder without end, and ".." would lead the walk out of the
    // cache.
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    struct statx sx {};
    MountPlace place;
    if (!stat_entry(dirfd, name, 0, sx, place)) {
      add_failed();
      continue;
    }
    // Links lead elsewhere, and so does anything mounted inside the cache.
    if (S_ISLNK(sx.stx_mode) || !place.same_as(mount)) continue;
    if (S_ISDIR(sx.stx_mode)) {
      // O_NOFOLLOW: a folder swapped for a link since the look above is not entered.
      int sub = ::openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      // The call closes `sub`. Folders are emptied but not removed, and one descriptor per level
      // stays open while the walk is below it.
      if (sub >= 0) clear_dir_files(sub, mount, result);
      continue;
    }
    // A file with this name is kept at any depth. The test comes after the folder branch, so a
    // folder called "salt" is still entered.
    if (std::strcmp(name, "salt") == 0) continue;
    if (::unlinkat(dirfd, name, 0) == 0) {
      // Adds the file's length as seen before the removal, not the blocks it took up, so a sparse
      // file counts in full.
      result.freed_bytes += static_cast<double>(sx.stx_size);
      if (result.removed_files < std::numeric_limits<uint32_t>::max()) ++result.removed_files;
    } else {
      add_failed();
    }
  }
  ::closedir(dir);
}

Result<fs::path> resolved_data_dir(AppHandle& app) {
  fs::path dir = app.data_dir();
  if (dir.empty()) return unexpected(AppError::invalid_path("the application data directory is not known"));
  return dir;
}

// 0.0 stands both for a full disk and for one that could not be measured.
double available_disk_gb_of(const fs::path& dir) {
  auto bytes = available_bytes_at(dir);
  return bytes ? bytes_to_gb(*bytes) : 0.0;
}

}  // namespace

// Two decimals: 1600000000 bytes are 1.4901 units, scaled to 149.01, rounded to 149 and answered
// as 1.49.
double bytes_to_gb(uint64_t bytes) { return std::round(static_cast<double>(bytes) / kGiB * 100.0) / 100.0; }

// Rounds to the nearest whole number, so 16700000000 bytes (15.55) give 16. The limit is tested
// before the cast, since converting a double outside the int32_t range is undefined.
int32_t bytes_to_whole_gb(uint64_t bytes) {
  double gb = std::round(static_cast<double>(bytes) / kGiB);
  if (gb >= static_cast<double>(std::numeric_limits<int32_t>::max()))
    return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(gb);
}

// Reads KEY=value lines, split at the first '=' so that a value may contain more of them. Comments
// and lines without '=' are skipped, and when a key is repeated the last non-empty value wins.
OsRelease parse_os_release(std::string_view text) {
  OsRelease out;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    std::string line =
        trim(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    // The last line has no newline, and npos + 1 would wrap to 0 and start again from the top;
    // moving past the end stops the loop.
    start = end == std::string_view::npos ? text.size() + 1 : end + 1;
    if (line.empty() || line[0] == '#') continue;
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = line.substr(0, eq);
    std::string value = unquote(std::string_view(line).substr(eq + 1));
    // An empty value leaves its field unset, so callers go on to their next choice instead of
    // showing a blank.
    if (value.empty()) continue;
    if (key == "PRETTY_NAME")
      out.pretty_name = value;
    else if (key == "NAME")
      out.name = value;
    else if (key == "VERSION")
      out.version = value;
    else if (key == "VERSION_ID")
      out.version_id = value;
  }
  return out;
}

// Falls back step by step: the pretty name, then name and version, then the kernel's name and
// release, then "Unknown".
std::string os_long_name() {
  OsRelease release = read_os_release();
  if (release.pretty_name) return *release.pretty_name;
  if (release.name) return release.version ? *release.name + " " + *release.version : *release.name;
  if (auto k = kernel()) return std::string(k->sysname) + " " + k->release;
  return "Unknown";
}

// Collects the adapters, puts them in order and describes the first one with readable PCI ids.
// Both locations are parameters, so any directory laid out like the kernel's can be given. The
// answer is empty when no adapter qualifies.
GpuInfo detect_gpu(const fs::path& drm_class_dir, const std::vector<fs::path>& pci_ids) {
  struct Card {
    long number;
    fs::path device;
    bool boot_vga;
  };
  std::vector<Card> cards;
  std::error_code ec;
  // The error code ends the loop both when the directory cannot be opened and when reading on
  // fails; adapters found up to then are still used.
  for (fs::directory_iterator it(drm_class_dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    // "card0" is an adapter; "card0-HDMI-A-1" one of its outputs, "renderD128" a render node.
    if (!name.starts_with("card") || name.size() == 4 ||
        !std::all_of(name.begin() + 4, name.end(), [](char c) { return c >= '0' && c <= '9'; }))
      continue;
    fs::path device = it->path() / "device";
    auto boot = read_small_file(device / "boot_vga");
    // The number is kept as a number because text order would put card10 before card2.
    cards.push_back({std::strtol(name.c_str() + 4, nullptr, 10), device, boot && trim(*boot) == "1"});
  }
  // The adapter the firmware started on first, then in the kernel's order.
  std::sort(cards.begin(), cards.end(), [](const Card& a, const Card& b) {
    // With card0 unmarked and card1 marked as the boot adapter, card1 comes first; with equal
    // marks the lower number does.
    return a.boot_vga != b.boot_vga ? a.boot_vga : a.number < b.number;
  });
  for (const Card& card : cards) {
    auto vendor_text = read_small_file(card.device / "vendor");
    auto device_text = read_small_file(card.device / "device");
    if (!vendor_text || !device_text) continue;  // not a PCI adapter (a firmware framebuffer, say)
    auto vendor = parse_number(*vendor_text, 16);
    auto device = parse_number(*device_text, 16);
    // Checked before the casts to 16 bits, which would turn 0x110de into 0x10de and name the wrong
    // vendor.
    if (!vendor || !device || *vendor > 0xffff || *device > 0xffff) continue;
    GpuInfo gpu;
    // The first database that knows at least the vendor settles the name, even if a later one
    // lists the device too.
    for (const fs::path& file : pci_ids) {
      if (auto n = pci_name(file, static_cast<uint16_t>(*vendor), static_cast<uint16_t>(*device))) {
        gpu.name = n;
        break;
      }
    }
    if (!gpu.name) {
      // Ids are at most four digits each by now, so "1af4:1050" with its closing zero fits; the
      // name becomes "Virtio graphics adapter [1af4:1050]".
      char ids[16];
      std::snprintf(ids, sizeof ids, "%04llx:%04llx", static_cast<unsigned long long>(*vendor),
                    static_cast<unsigned long long>(*device));
      std::string_view short_name = known_vendor(static_cast<uint16_t>(*vendor));
      gpu.name = (short_name.empty() ? std::string("Graphics adapter")
                                     : std::string(short_name) + " graphics adapter") +
                 " [" + ids + "]";
    }
    // amdgpu publishes its dedicated memory; other drivers say nothing here.
    if (auto vram = read_small_file(card.device / "mem_info_vram_total"))
      if (auto bytes = parse_number(*vram, 10)) gpu.vram_gb = bytes_to_gb(*bytes);
    return gpu;
  }
  return {};
}

GpuInfo detect_gpu() {
  return detect_gpu("/sys/class/drm",
                    {"/usr/share/misc/pci.ids", "/usr/share/hwdata/pci.ids", "/usr/share/pci.ids"});
}

// Climbs from the path to its nearest existing ancestor: if /a/b/c and /a/b are missing, /a is
// measured. The figure is the space open to ordinary users, without the blocks reserved for root.
std::optional<uint64_t> available_bytes_at(const fs::path& path) {
  fs::path probe = path;
  while (true) {
    struct statvfs vfs {};
    if (::statvfs(probe.c_str(), &vfs) == 0)
      return static_cast<uint64_t>(vfs.f_bavail) * static_cast<uint64_t>(vfs.f_frsize);
    // Not there yet (a first start): the folder it will be created in counts.
    if (errno != ENOENT && errno != ENOTDIR) return std::nullopt;
    // A relative path such as "data" runs out of parents, and "/" is its own parent, which would
    // keep the loop going for ever.
    if (!probe.has_parent_path() || probe.parent_path() == probe) return std::nullopt;
    probe = probe.parent_path();
  }
}

models::CacheClearResult clear_app_cache_blocking(const fs::path& dir) {
  models::CacheClearResult result;
  // The cache directory itself may be reached through a link, unlike the entries below it. If it
  // cannot be opened, the result has zero counts and is not an error.
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return result;
  struct statx sx {};
  MountPlace mount;
  // The empty name with AT_EMPTY_PATH looks at the descriptor itself; its place is what every
  // entry of the walk is compared with.
  if (!stat_entry(fd, "", AT_EMPTY_PATH, sx, mount)) {
    ::close(fd);
    return result;
  }
  // Takes over `fd`, so it must not be closed again here.
  clear_dir_files(fd, mount, result);
  return result;
}

Result<models::SystemSpecs> get_system_specs(AppHandle& app) {
  fs::path data_dir = CORVANA_TRY(resolved_data_dir(app));
  models::SystemSpecs specs;
  specs.available_disk_gb = available_disk_gb_of(data_dir);
  GpuInfo gpu = detect_gpu();
  specs.gpu_name = std::move(gpu.name);
  specs.gpu_vram_gb = gpu.vram_gb;
  specs.os = os_long_name();
  specs.cpu_cores = logical_processors();
  specs.total_ram_gb = bytes_to_gb(total_memory_bytes());
  return specs;
}

Result<double> get_available_disk_gb(AppHandle& app) {
  fs::path data_dir = CORVANA_TRY(resolved_data_dir(app));
  return available_disk_gb_of(data_dir);
}

models::RuntimeInfo get_runtime_info(AppHandle& app) {
  models::RuntimeInfo info;
  // Without uname's answer the platform and the architecture get fixed texts, and the version
  // below is built from os-release alone.
  auto k = kernel();
  info.platform = k ? k->sysname : "Linux";
  info.arch = k ? k->machine : "unknown";
  // The distribution's version with the kernel's in parentheses, as far as known.
  OsRelease release = read_os_release();
  // For example, version id 12 and kernel release 6.1.0 give "12 (6.1.0)".
  if (release.version_id && k)
    info.os_version = *release.version_id + " (" + k->release + ")";
  else if (release.version_id)
    info.os_version = release.version_id;
  else if (k)
    info.os_version = std::string(k->release);
  info.app_version = kVersion;
  info.webview_version = app.webview_version();
  // Whole units here, while get_system_specs gives the same memory with two decimals.
  info.total_ram_gb = bytes_to_whole_gb(total_memory_bytes());
  return info;
}

Result<models::CacheClearResult> clear_app_cache(AppHandle& app) {
  fs::path dir = app.cache_dir();
  if (dir.empty()) return unexpected(AppError::invalid_path("the application cache directory is not known"));
  // A long-lived cache holds tens of thousands of files: keep the walk off the workers.
  if (Runtime* runtime = app.runtime())
    return runtime->run_blocking([dir] { return clear_app_cache_blocking(dir); });
  // With no runtime to hand the work to, the walk runs on the calling thread.
  return clear_app_cache_blocking(dir);
}

std::vector<catalogue::BodyBinding> system_bodies() {
  using catalogue::bind_body;
  return {
      bind_body<sig::get_system_specs>("get_system_specs", &get_system_specs),
      bind_body<sig::get_available_disk_gb>("get_available_disk_gb", &get_available_disk_gb),
      bind_body<sig::get_runtime_info>("get_runtime_info", &get_runtime_info),
      bind_body<sig::clear_app_cache>("clear_app_cache", &clear_app_cache),
  };
}

}  // namespace corvana::commands
