#pragma once
// The image codec is a module of its own (corvana-imaging.so beside the
// programs), loaded on the first picture: libvips and the hundred libraries it
// pulls in are then never mapped by a process that has no picture to read.
// This is the one entry point the module exports.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "storage/image_codec.hpp"

namespace corvana::storage {

struct ImageCodecFunctions {
  void (*init)();
  std::optional<ImageHeader> (*read_header)(int fd);
  Result<std::optional<std::string>> (*make_thumbnail)(int fd);
  std::pair<std::uint32_t, std::uint32_t> (*thumbnail_size)(std::uint32_t width, std::uint32_t height);
  std::uint64_t (*decode_bytes)(int fd);
};

inline constexpr const char* kImageCodecModuleName = "corvana-imaging.so";
inline constexpr const char* kImageCodecEntryPoint = "corvana_image_codec_functions";

}  // namespace corvana::storage

extern "C" const corvana::storage::ImageCodecFunctions* corvana_image_codec_functions();
