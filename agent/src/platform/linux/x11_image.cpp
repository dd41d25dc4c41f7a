/*
 * Reads rectangles of a drawable's pixels and converts them to RGBA bytes or ARGB words.
 * ImageReader keeps one shared memory segment between reads and falls back to a plain XGetImage
 * when sharing fails; read_argb() always takes the plain way. Both converters have a quick path
 * for the common 32-bit little-endian layout and otherwise work from the image's colour masks.
 * Failed requests show up through the connection's sync_errors(), so stale errors are cleared
 * before a read.
 */
#include "platform/linux/x11_image.h"

#include <sys/ipc.h>
#include <sys/shm.h>

#include <cstring>

namespace tessik::platform::x11 {

namespace {

// Position of the mask's lowest set bit: 0xff00 gives 8. An empty mask gives 0, where the loop
// would otherwise not end.
int mask_shift(unsigned long mask) {
  int shift = 0;
  while (mask && !(mask & 1)) {
    mask >>= 1;
    ++shift;
  }
  return shift;
}

// Copies an image into `out` at (dx, dy).
void copy_pixels(XImage* image, Picture& out, std::uint32_t dx, std::uint32_t dy) {
  // In this layout a pixel lies in memory as blue, green, red and an unused byte, so swapping
  // bytes is enough.
  const bool common = image->bits_per_pixel == 32 && image->byte_order == LSBFirst && image->red_mask == 0xff0000 &&
                      image->green_mask == 0xff00 && image->blue_mask == 0xff;
  for (int row = 0; row < image->height; ++row) {
    // Nothing is clipped here: the image placed at (dx, dy) must fit inside the picture.
    std::uint8_t* to = &out.rgba[4ull * (out.width * (dy + row) + dx)];
    if (common) {
      const auto* from =
          reinterpret_cast<const std::uint8_t*>(image->data + static_cast<std::ptrdiff_t>(row) * image->bytes_per_line);
      for (int col = 0; col < image->width; ++col, from += 4, to += 4) {
        to[0] = from[2];
        to[1] = from[1];
        to[2] = from[0];
        to[3] = 255;
      }
      continue;
    }
    const int rs = mask_shift(image->red_mask), gs = mask_shift(image->green_mask), bs = mask_shift(image->blue_mask);
    // Stretches a channel of any width to 0 to 255. For the red mask 0xf800 the shift is 11 and
    // the top value 31, so 31 gives 255 and 16 gives 16 * 255 / 31 = 131. Multiplying first keeps
    // the precision; a missing channel gives 0.
    const auto scale = [](unsigned long value, unsigned long mask, int shift) {
      const unsigned long top = mask >> shift;
      return static_cast<std::uint8_t>(top ? ((value & mask) >> shift) * 255 / top : 0);
    };
    for (int col = 0; col < image->width; ++col, to += 4) {
      const unsigned long pixel = XGetPixel(image, col, row);
      to[0] = scale(pixel, image->red_mask, rs);
      to[1] = scale(pixel, image->green_mask, gs);
      to[2] = scale(pixel, image->blue_mask, bs);
      to[3] = 255;
    }
  }
}

}  // namespace

// Depth and visual travel with the drawable because the shared image has to be created with the
// drawable's own format.
Source root_source(Connection& x) {
  Display* d = x.display();
  return {x.root(), DefaultDepth(d, DefaultScreen(d)), DefaultVisual(d, DefaultScreen(d))};
}

void copy_into(XImage* image, Picture& out, std::uint32_t dx, std::uint32_t dy) { copy_pixels(image, out, dx, dy); }

// A view into the image's own memory, not a copy: writes change the image, and the view ends with
// it. Rows are stride bytes apart, which may be more than width * 4.
std::optional<MutablePixels> bgrx_pixels(XImage* image) {
  if (!image || image->bits_per_pixel != 32 || image->byte_order != LSBFirst || image->red_mask != 0xff0000 ||
      image->green_mask != 0xff00 || image->blue_mask != 0xff)
    return std::nullopt;
  return MutablePixels{reinterpret_cast<std::uint8_t*>(image->data), static_cast<std::size_t>(image->bytes_per_line),
                       static_cast<std::uint32_t>(image->width), static_cast<std::uint32_t>(image->height),
                       PixelOrder::Bgrx};
}

ImageReader::~ImageReader() {
  // Without the connection the server's side goes with it; ours goes here.
  drop_image();
  if (capacity_ > 0) shmdt(segment_.shmaddr);
}

// For use while the connection still works: the server detaches first, then we do. The sync also
// swallows an error from the detach, so no later request is blamed for it. A capacity of 0 marks
// that there is no segment, making a second call harmless.
void ImageReader::release(Connection& x) {
  drop_image();
  if (capacity_ == 0) return;
  XShmDetach(x.display(), &segment_);
  (void)x.sync_errors();
  shmdt(segment_.shmaddr);
  capacity_ = 0;
}

// Frees the image only; the segment stays attached for the next read.
void ImageReader::drop_image() {
  if (!image_) return;
  if (image_shared_) image_->data = nullptr;  // the segment's, not the image's
  XDestroyImage(image_);
  image_ = nullptr;
}

// False means that the caller should read the plain way. An image may already be set by then,
// which read() drops before it falls back.
bool ImageReader::read_shared(Connection& x, const Source& source, int sx, int sy, unsigned w, unsigned h) {
  Display* d = x.display();
  if (shared_refused_ || !XShmQueryExtension(d)) return false;
  XShmSegmentInfo info{};
  XImage* image = XShmCreateImage(d, source.visual, static_cast<unsigned>(source.depth), ZPixmap, nullptr, &info, w, h);
  if (!image) return false;
  const std::size_t needed = static_cast<std::size_t>(image->bytes_per_line) * image->height;
  // The segment only grows: after a 1920x1080 read at 4 bytes per pixel (8,294,400 bytes), smaller
  // reads reuse it.
  if (needed > capacity_) {
    // A larger segment; the old one goes.
    release(x);
    XShmSegmentInfo segment{};
    segment.shmid = shmget(IPC_PRIVATE, needed, IPC_CREAT | 0600);
    if (segment.shmid >= 0) {
      // Attached before the removal below, since a segment marked for removal lives only while
      // something is attached. Linux still lets the server attach to it in that state.
      segment.shmaddr = static_cast<char*>(shmat(segment.shmid, nullptr, 0));
      // Removed now, so it goes away with the last detach whatever happens.
      shmctl(segment.shmid, IPC_RMID, nullptr);
    }
    segment.readOnly = False;
    if (segment.shmid < 0 || segment.shmaddr == reinterpret_cast<char*>(-1)) {
      XDestroyImage(image);
      return false;
    }
    // The attach is answered by no reply, so a refusal is only seen after the sync.
    if (!XShmAttach(d, &segment) || x.sync_errors() != 0) {
      // A server that cannot reach our memory (across the network) never
      // will on this connection.
      shared_refused_ = true;
      shmdt(segment.shmaddr);
      XDestroyImage(image);
      return false;
    }
    // Stored only once both sides are attached, so a failure above leaves capacity_ at 0 and the
    // destructor has nothing to detach.
    segment_ = segment;
    capacity_ = needed;
  }
  image->data = segment_.shmaddr;
  // The image was created with the local info, which ends with this call; it must point to the
  // member before the server is asked to fill it.
  image->obdata = reinterpret_cast<char*>(&segment_);
  image_ = image;
  image_shared_ = true;
  return XShmGetImage(d, source.drawable, image, sx, sy, AllPlanes) && x.sync_errors() == 0;
}

// The image belongs to the reader and lasts until the next read, release() or destruction, so
// callers must not destroy it. Null when both ways fail, for example when the rectangle reaches
// outside the drawable.
XImage* ImageReader::read(Connection& x, const Source& source, int sx, int sy, unsigned w, unsigned h) {
  drop_image();
  (void)x.sync_errors();
  if (read_shared(x, source, sx, sy, w, h)) return image_;
  drop_image();
  image_ = XGetImage(x.display(), source.drawable, sx, sy, w, h, AllPlanes, ZPixmap);
  image_shared_ = false;
  if (!image_) (void)x.sync_errors();
  return image_;
}

// Gives w * h words, row by row without padding, each 0xAARRGGBB. The image is freed here on both
// paths.
std::optional<std::vector<std::uint32_t>> read_argb(Connection& x, const Source& source, int sx, int sy, unsigned w,
                                                    unsigned h) {
  XImage* image = XGetImage(x.display(), source.drawable, sx, sy, w, h, AllPlanes, ZPixmap);
  if (!image) {
    (void)x.sync_errors();
    return std::nullopt;
  }
  std::vector<std::uint32_t> out(static_cast<std::size_t>(w) * h);
  // Only depth 32 carries alpha. At other depths the top byte means nothing, so it is forced to
  // opaque: 0x00112233 becomes 0xff112233.
  const bool alpha = source.depth == 32;
  if (const auto pixels = bgrx_pixels(image)) {
    for (unsigned row = 0; row < h; ++row) {
      const auto* from = reinterpret_cast<const std::uint32_t*>(pixels->data + pixels->stride * row);
      std::uint32_t* to = &out[static_cast<std::size_t>(row) * w];
      for (unsigned col = 0; col < w; ++col) to[col] = alpha ? from[col] : (from[col] | 0xff000000u);
    }
    XDestroyImage(image);
    return out;
  }
  const int rs = mask_shift(image->red_mask), gs = mask_shift(image->green_mask), bs = mask_shift(image->blue_mask);
  // Same stretch as in copy_pixels(), but returned as 32 bits so that the result can be shifted
  // into its place in the word.
  const auto scale = [](unsigned long value, unsigned long mask, int shift) {
    const unsigned long top = mask >> shift;
    return static_cast<std::uint32_t>(top ? ((value & mask) >> shift) * 255 / top : 0);
  };
  for (unsigned row = 0; row < h; ++row)
    for (unsigned col = 0; col < w; ++col) {
      const unsigned long p = XGetPixel(image, static_cast<int>(col), static_cast<int>(row));
      // Alpha has no mask in the image, so it is taken from the top 8 of the 32 bits.
      const std::uint32_t a = alpha ? static_cast<std::uint32_t>((p >> 24) & 0xff) : 0xff;
      out[static_cast<std::size_t>(row) * w + col] = a << 24 | scale(p, image->red_mask, rs) << 16 |
                                                     scale(p, image->green_mask, gs) << 8 |
                                                     scale(p, image->blue_mask, bs);
    }
  XDestroyImage(image);
  return out;
}

}  // namespace tessik::platform::x11
