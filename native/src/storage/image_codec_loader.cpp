// The programs' side of the image codec: loads the codec module on first use
// and forwards to it. Without the module every picture reads as unreadable,
// after one line on standard error.
#include <dlfcn.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "storage/image_codec_module.hpp"

namespace corvana::storage {

namespace {

const ImageCodecFunctions* codec() {
  static const ImageCodecFunctions* functions = [] () -> const ImageCodecFunctions* {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path beside = fs::read_symlink("/proc/self/exe", ec).parent_path() / kImageCodecModuleName;
    std::string tried;
    // Beside the program, else where the build put it.
    for (const std::string& path : {beside.string(), std::string(CORVANA_IMAGE_CODEC_MODULE)}) {
      void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
      if (!handle) {
        const char* why = ::dlerror();
        tried += std::string("\n  ") + (why ? why : path);
        continue;
      }
      using Entry = const ImageCodecFunctions* (*)();
      auto entry = reinterpret_cast<Entry>(::dlsym(handle, kImageCodecEntryPoint));
      if (entry) return entry();
      tried += "\n  " + path + ": no entry point";
    }
    std::fprintf(stderr, "[images] cannot load the image codec:%s\n", tried.c_str());
    return nullptr;
  }();
  return functions;
}

}  // namespace

void init_image_codec() {
  if (const auto* c = codec()) c->init();
}

std::optional<ImageHeader> read_image_header(int fd) {
  const auto* c = codec();
  return c ? c->read_header(fd) : std::nullopt;
}

Result<std::optional<std::string>> make_thumbnail_jpeg(int fd) {
  const auto* c = codec();
  if (!c) return unexpected(AppError::invalid_input("the image codec is not available"));
  return c->make_thumbnail(fd);
}

std::uint64_t thumbnail_decode_bytes(int fd) {
  const auto* c = codec();
  return c ? c->decode_bytes(fd) : 0;
}

std::pair<std::uint32_t, std::uint32_t> thumbnail_size(std::uint32_t width, std::uint32_t height) {
  const auto* c = codec();
  return c ? c->thumbnail_size(width, height) : std::pair<std::uint32_t, std::uint32_t>{0, 0};
}

}  // namespace corvana::storage
