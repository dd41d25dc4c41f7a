// PNG encoding through libpng, writing into memory.
#include <png.h>

#include <csetjmp>
#include <vector>

#include "platform/png_encoder.h"

namespace tessik::platform {

namespace {

struct Writer {
  std::string bytes;
  std::string error;
};

void write_bytes(png_structp png, png_bytep data, png_size_t size) {
  auto* writer = static_cast<Writer*>(png_get_io_ptr(png));
  writer->bytes.append(reinterpret_cast<const char*>(data), size);
}

void flush_nothing(png_structp) {}

void on_error(png_structp png, png_const_charp message) {
  auto* writer = static_cast<Writer*>(png_get_error_ptr(png));
  writer->error = message ? message : "unknown libpng error";
  png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

}  // namespace

Result<std::string> encode_png(const Picture& picture) {
  if (picture.width == 0 || picture.height == 0) return fail("the picture is empty");
  if (picture.rgba.size() != 4ull * picture.width * picture.height) return fail("the picture's size is wrong");

  Writer writer;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &writer, on_error, on_warning);
  if (!png) return fail("libpng could not start");
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return fail("libpng could not start");
  }
  // Declared before the jump point: nothing with a destructor may be made
  // between setjmp and the calls that can jump back to it.
  std::vector<png_bytep> rows(picture.height);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return Error{writer.error};
  }
  png_set_write_fn(png, &writer, write_bytes, flush_nothing);
  png_set_IHDR(png, info, picture.width, picture.height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // Fast compression with adaptive row filters.
  png_set_compression_level(png, 1);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
  png_write_info(png, info);
  // The alpha byte of every pixel is dropped as the rows are written.
  png_set_filler(png, 0, PNG_FILLER_AFTER);
  auto* base = const_cast<std::uint8_t*>(picture.rgba.data());
  for (std::uint32_t y = 0; y < picture.height; ++y) rows[y] = base + 4ull * picture.width * y;
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return std::move(writer.bytes);
}

}  // namespace tessik::platform
