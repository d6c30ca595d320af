// Built into the codec module only: hands the loader the codec's functions.
#include "storage/image_codec_module.hpp"

extern "C" __attribute__((visibility("default"))) const corvana::storage::ImageCodecFunctions*
corvana_image_codec_functions() {
  using namespace corvana::storage;
  static const ImageCodecFunctions functions{&init_image_codec, &read_image_header, &make_thumbnail_jpeg,
                                             &thumbnail_size, &thumbnail_decode_bytes};
  return &functions;
}
