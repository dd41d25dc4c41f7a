// Reading the pixels of an X drawable (the root, a window, a pixmap). An
// ImageReader keeps memory shared with the server from one read to the
// next, so a capture neither sets memory up nor faults it in again; it reads
// the plain way when the server has no shared memory for us (a display
// across the network).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/linux/x11_connection.h"
#include "platform/linux/xlib.h"
#include "platform/picture.h"

namespace tessik::platform::x11 {

// A drawable to read pixels from, with its depth and visual.
struct Source {
  Drawable drawable = None;
  int depth = 0;
  Visual* visual = nullptr;
};
Source root_source(Connection& x);

class ImageReader {
 public:
  ImageReader() = default;
  ImageReader(const ImageReader&) = delete;
  ImageReader& operator=(const ImageReader&) = delete;
  // Gives the shared memory back; the connection it was read on must still
  // be open.
  void release(Connection& x);
  ~ImageReader();

  // Reads a w x h rectangle of the drawable at (sx, sy); the image stays
  // valid until the next read. None when the server did not give the
  // pixels.
  XImage* read(Connection& x, const Source& source, int sx, int sy, unsigned w, unsigned h);

 private:
  bool read_shared(Connection& x, const Source& source, int sx, int sy, unsigned w, unsigned h);
  void drop_image();

  XShmSegmentInfo segment_{};
  std::size_t capacity_ = 0;  // bytes of the segment; 0: none
  XImage* image_ = nullptr;
  bool image_shared_ = false;  // its data is the segment's
  bool shared_refused_ = false;
};

// The image's pixels as they are in memory, when they are 32-bit pixels with
// blue in the lowest byte (the usual 24- and 32-bit visuals).
std::optional<MutablePixels> bgrx_pixels(XImage* image);

// Copies an image into an RGBA picture at (dx, dy), whatever its format.
void copy_into(XImage* image, Picture& out, std::uint32_t dx, std::uint32_t dy);

// A rectangle as premultiplied 0xAARRGGBB pixels, row by row; the alpha
// channel only when the depth has one (32), else opaque.
std::optional<std::vector<std::uint32_t>> read_argb(Connection& x, const Source& source, int sx, int sy, unsigned w,
                                                    unsigned h);

}  // namespace tessik::platform::x11
