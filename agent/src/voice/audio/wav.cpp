/*
 * Turns a WAV file into 16 kHz mono floats, and mono floats into the bytes of a 16-bit WAV.
 * Reading is a chain: open the file, parse its header, check rate, length and encoding, decode the
 * frames block by block into mono, then resample. The header parser and the decoder share one
 * buffered source, so the decoder starts at the position where the parser stopped. Writing builds
 * the whole file in memory.
 */
#include "voice/audio/wav.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>

#include "voice/audio/resampler.h"
#include "voice/audio/wav_header.h"

namespace tessik::voice {
namespace {

constexpr std::uint32_t kTargetRate = 16000;
constexpr const char* kShortRead = "Failed to read enough bytes.";

// A file read through an 8 KiB buffer.
class FileSource final : public ByteSource {
 public:
  ~FileSource() override {
    if (fd_ >= 0) ::close(fd_);
  }

  Status open(const std::filesystem::path& path) {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) return Error{std::strerror(errno)};
    struct stat st {};
    // For anything but a regular file, such as a pipe, the size stays 0; remaining() then reports
    // 0, and the decoder reserves nothing and lets its vector grow.
    if (::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode)) size_ = static_cast<std::uint64_t>(st.st_size);
    return {};
  }

  Status read_exact(std::span<std::uint8_t> out) override {
    std::size_t done = 0;
    while (done < out.size()) {
      // A refill brings at least one byte or fails, so every turn of the loop makes progress. A
      // file that ends early is an error here, not a short count.
      if (pos_ == end_) TESSIK_TRY(refill());
      const std::size_t n = std::min(out.size() - done, end_ - pos_);
      std::memcpy(out.data() + done, buffer_ + pos_, n);
      pos_ += n;
      done += n;
    }
    return {};
  }

  // Uses up the buffered bytes first and seeks over the rest. With 8192 bytes read and 192 of them
  // unused, skipping 500 takes those 192 and seeks 308 further, to 8500. The buffer is then empty,
  // so the next read refills from the new offset. Seeking past the end of a regular file succeeds;
  // the shortfall shows up at the next read.
  Status skip(std::uint64_t count) override {
    const std::uint64_t buffered = std::min<std::uint64_t>(count, end_ - pos_);
    pos_ += buffered;
    count -= buffered;
    if (count == 0) return {};
    if (count > std::uint64_t(std::numeric_limits<off_t>::max()) - offset_) return Error{kShortRead};
    offset_ += count;
    if (::lseek(fd_, static_cast<off_t>(offset_), SEEK_SET) < 0) return Error{std::strerror(errno)};
    return {};
  }

  // Bytes left after the current position, as far as the file's size tells;
  // bounds what a header's lengths may make us allocate.
  std::uint64_t remaining() const {
    // The descriptor is ahead of the reader by the unread part of the buffer, so that part is
    // subtracted to get the reader's own position.
    const std::uint64_t at = offset_ - (end_ - pos_);
    return size_ > at ? size_ - at : 0;
  }

 private:
  // Overwrites the buffer, so it may run only when all buffered bytes are used. A read interrupted
  // by a signal is tried again.
  Status refill() {
    for (;;) {
      const ssize_t n = ::read(fd_, buffer_, sizeof buffer_);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return Error{std::strerror(errno)};
      if (n == 0) return Error{kShortRead};
      pos_ = 0;
      end_ = static_cast<std::size_t>(n);
      offset_ += static_cast<std::uint64_t>(n);
      return {};
    }
  }

  int fd_ = -1;
  std::uint64_t size_ = 0;
  std::uint64_t offset_ = 0;  // file offset just past the buffered bytes
  std::uint8_t buffer_[8192];
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
};

void put_u16(std::uint8_t* p, std::uint16_t v) {
  p[0] = std::uint8_t(v);
  p[1] = std::uint8_t(v >> 8);
}
void put_u32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = std::uint8_t(v >> (8 * i));
}

// Scales by 32767 and cuts toward zero: 0.5 gives 16383, and -1 gives -32767, not -32768. NaN
// becomes 0 because converting it to an integer is undefined.
std::int16_t to_s16(float x) {
  const float clamped = std::clamp(x, -1.0f, 1.0f);  // NaN passes unchanged
  if (std::isnan(clamped)) return 0;
  return static_cast<std::int16_t>(std::clamp(std::trunc(clamped * 32767.0f), -32768.0f, 32767.0f));
}

// One stored sample as a float, before the mix.
float decode_u8(const std::uint8_t* p, float scale) { return float(int(p[0]) - 128) * scale; }
float decode_s16(const std::uint8_t* p, float scale) { return float(std::int16_t(p[0] | (p[1] << 8))) * scale; }
float decode_s24(const std::uint8_t* p, float scale) {
  // The three bytes go into the top of the word so that the shift back by 8 extends the sign: FF
  // FF FF becomes FFFFFF00, which is -256, and then -1.
  const std::int32_t v = std::int32_t(std::uint32_t(p[0]) << 8 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 24);
  return float(v >> 8) * scale;
}
float decode_s32(const std::uint8_t* p, float scale) {
  std::int32_t v;
  std::memcpy(&v, p, 4);  // little-endian host
  return float(v) * scale;
}
float decode_f32(const std::uint8_t* p, float) {
  float v;
  std::memcpy(&v, p, 4);
  return v;
}

// Decodes every frame with `decode` and mixes it to mono by the plain mean.
template <float (*decode)(const std::uint8_t*, float)>
Result<std::vector<float>> decode_mono(FileSource& source, const WavHeader& h) {
  const std::uint32_t channels = h.channels;
  const std::size_t width = h.container_bytes;
  const std::size_t frame_bytes = channels * width;
  const std::uint64_t frames = h.frames();
  // 2^-(bits-1) is exact, so multiplying by it equals dividing by 2^(bits-1).
  const float scale = std::ldexp(1.0f, 1 - int(h.bits));

  std::vector<float> mono;
  // Reserves for no more frames than the file can still hold, so a header that claims a huge
  // length does not cause a huge allocation.
  mono.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(frames, source.remaining() / frame_bytes)));
  // Blocks hold whole frames: stereo at 3 bytes a sample makes 6-byte frames, 1365 to a block. A
  // frame larger than 8192 bytes still gets a block of its own.
  const std::size_t frames_per_block = std::max<std::size_t>(1, 8192 / frame_bytes);
  std::vector<std::uint8_t> block(frames_per_block * frame_bytes);
  for (std::uint64_t done = 0; done < frames;) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(frames_per_block, frames - done));
    // A block is read in full or the whole decode fails; frames decoded before a cut-off end are
    // not returned.
    const Status read = source.read_exact(std::span(block.data(), n * frame_bytes));
    if (!read) return fail("cannot decode WAV: {}", read.error());
    const std::uint8_t* p = block.data();
    if (channels == 1) {
      for (std::size_t i = 0; i < n; ++i, p += width) mono.push_back(decode(p, scale));
    } else {
      for (std::size_t i = 0; i < n; ++i) {
        // Negative zero leaves the first addend unchanged, even -0.0, so a frame of negative zeros
        // keeps its sign as in the one-channel branch.
        float sum = -0.0f;
        for (std::uint32_t c = 0; c < channels; ++c, p += width) sum += decode(p, scale);
        mono.push_back(sum / float(channels));
      }
    }
    done += n;
  }
  return mono;
}

// Picks the decoder for the sample layout; layouts the reader cannot widen
// to 32 bits get its message.
Result<std::vector<float>> decode_any(FileSource& source, const WavHeader& h) {
  const auto failed = [](const char* why) { return fail("cannot decode WAV: {}", why); };
  if (h.container_bytes > 4) return failed("The sample has more bits than the destination type.");
  if (h.encoding == SampleEncoding::Float) return decode_mono<decode_f32>(source, h);
  // Joins both widths into one key: 16 bits in 2 bytes is 216. The caller has already limited the
  // bits to 32, so keys cannot collide; 12 bits in 2 bytes is 212 and falls to the default.
  switch (h.container_bytes * 100 + h.bits) {
    case 108:
      return decode_mono<decode_u8>(source, h);
    case 216:
      return decode_mono<decode_s16>(source, h);
    case 324:
    case 424:  // 24 bits in a 4-byte container: the low three bytes
      return decode_mono<decode_s24>(source, h);
    case 432:
      return decode_mono<decode_s32>(source, h);
    default:
      return failed("The wave format of the file is not supported.");
  }
}

}  // namespace

Result<std::vector<std::uint8_t>> encode_mono(std::span<const float> samples, std::uint32_t sample_rate) {
  // The lengths in the header are 32-bit; refuse before allocating.
  if (samples.size() > (std::numeric_limits<std::uint32_t>::max() - 36) / 2)
    return fail("cannot finish WAV: {}", "the audio is too long for a WAV file");
  // A 44-byte header, then 2 bytes a sample: 16000 samples make 32044 bytes.
  std::vector<std::uint8_t> out(44 + 2 * samples.size());
  std::uint8_t* h = out.data();
  const auto data_bytes = static_cast<std::uint32_t>(2 * samples.size());
  std::memcpy(h, "RIFF", 4);
  // This length leaves out the first 8 bytes of the file, hence 36 and not 44.
  put_u32(h + 4, 36 + data_bytes);
  std::memcpy(h + 8, "WAVEfmt ", 8);
  put_u32(h + 16, 16);
  put_u16(h + 20, 1);
  put_u16(h + 22, 1);
  put_u32(h + 24, sample_rate);
  // Bytes per second, with one 2-byte sample per frame: 32000 at 16 kHz.
  put_u32(h + 28, static_cast<std::uint32_t>(std::uint64_t(sample_rate) * 2));
  put_u16(h + 32, 2);
  put_u16(h + 34, 16);
  std::memcpy(h + 36, "data", 4);
  put_u32(h + 40, data_bytes);
  std::uint8_t* p = h + 44;
  for (const float x : samples) {
    put_u16(p, static_cast<std::uint16_t>(to_s16(x)));
    p += 2;
  }
  return out;
}

Result<std::vector<float>> read_mono_16k(const std::filesystem::path& path) {
  FileSource source;
  // Opening and parsing run in one lambda so that a failure of either gets the same message with
  // the path.
  auto header = [&]() -> Result<WavHeader> {
    TESSIK_TRY(source.open(path));
    return read_wav_header(source);
  }();
  if (!header) return fail("cannot read {}: {}", path.string(), header.error());
  const WavHeader& h = *header;
  // Tested before the length, because at a rate of 0 even a single frame would count as too long.
  if (h.sample_rate == 0) return fail("WAV header is invalid");
  // Compares frames with a 64-bit product instead of dividing, so a file of exactly the limit
  // passes and one frame more is refused, before any sample is decoded.
  if (h.frames() > std::uint64_t(kMaxWavSeconds) * h.sample_rate)
    return fail("audio is longer than {} seconds", kMaxWavSeconds);
  const bool int_ok = h.encoding == SampleEncoding::Int && h.bits >= 1 && h.bits <= 32;
  const bool float_ok = h.encoding == SampleEncoding::Float && h.bits == 32;
  if (!int_ok && !float_ok)
    return fail("unsupported WAV format {} with {} bits", h.encoding == SampleEncoding::Int ? "Int" : "Float", h.bits);

  auto mono = TESSIK_TRY(decode_any(source, h));
  return resample(mono, h.sample_rate, kTargetRate);
}

}  // namespace tessik::voice
