/*
 * Walks the chunks of a RIFF file up to the samples and collects the layout needed to decode them.
 * read_wav_header checks the two tags, then passes a "fmt " chunk to read_fmt, stops at "data" and
 * skips other chunks. The source is only read forwards, so each chunk passed must be consumed
 * exactly, pad byte included, or the next chunk id is read from the wrong place.
 */
#include "voice/audio/wav_header.h"

#include <array>
#include <cstring>
#include <string_view>

namespace tessik::voice {
namespace {

constexpr std::uint16_t kFormatPcm = 1;
constexpr std::uint16_t kFormatFloat = 3;
constexpr std::uint16_t kFormatExtensible = 0xFFFE;

// The GUID of an extensible header's sub-format, after its first two bytes
// (which hold the plain format tag).
constexpr std::array<std::uint8_t, 14> kSubFormatTail = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                                         0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

Error ill_formed(std::string_view why) { return fail("Ill-formed WAVE file: {}", why); }
Error unsupported() { return Error{"The wave format of the file is not supported."}; }

std::uint16_t u16_at(const std::uint8_t* p) { return std::uint16_t(p[0] | (p[1] << 8)); }
// The casts come before the shifts because a byte promotes to signed int, where a top byte of 0x80
// or more shifted by 24 would reach the sign bit.
std::uint32_t u32_at(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

// RIFF chunks start on even offsets: an odd-length chunk is followed by one pad byte.
Status skip_chunk(ByteSource& source, std::uint64_t length) { return source.skip(length + (length & 1)); }

// Parses a "fmt " chunk of `length` bytes into `header`.
Status read_fmt(ByteSource& source, std::uint32_t length, WavHeader& header) {
  if (length < 16) return ill_formed("invalid fmt chunk size");
  std::uint8_t b[16];
  TESSIK_TRY(source.read_exact(b));
  const std::uint16_t tag = u16_at(b);
  const std::uint16_t channels = u16_at(b + 2);
  const std::uint32_t rate = u32_at(b + 4);
  const std::uint32_t byte_rate = u32_at(b + 8);
  const std::uint16_t block_align = u16_at(b + 12);
  std::uint16_t bits = u16_at(b + 14);

  if (channels == 0) return ill_formed("file contains zero channels");
  // Blocks of 6 bytes with 2 channels give 3. A block smaller than the channel count gives 0,
  // which the bit checks below refuse (non-zero bits exceed it, zero bits are an error), so
  // read_wav_header can divide by it.
  const std::uint16_t container = block_align / channels;
  if (bits > 8u * container) return ill_formed("sample bits exceeds size of sample");
  // Widened to 64 bits so that a large product cannot wrap into a match. 44100 Hz with 4-byte
  // blocks needs a byte rate of 176400.
  if (std::uint64_t(byte_rate) != std::uint64_t(rate) * block_align) return ill_formed("inconsistent fmt chunk");
  if (bits % 8 != 0) return ill_formed("bits per sample is not a multiple of 8");
  if (bits == 0) return ill_formed("bits per sample is 0");

  SampleEncoding encoding = SampleEncoding::Int;
  std::uint32_t consumed = 16;
  if (tag == kFormatPcm) {
    if (length != 16 && length != 18 && length != 40) return ill_formed("unexpected fmt chunk size");
    if (length != 16 && bits != 8 && bits != 16 && bits != 24) return ill_formed("bits per sample is not 8 or 16");
  } else if (tag == kFormatFloat) {
    if (length != 16 && length != 18) return ill_formed("unexpected fmt chunk size");
    if (length == 18) {
      std::uint8_t size[2];
      TESSIK_TRY(source.read_exact(size));
      consumed += 2;
      if (u16_at(size) != 0) return ill_formed("unexpected WAVEFORMATEX size");
    }
    if (bits != 32) return ill_formed("bits per sample is not 32");
    encoding = SampleEncoding::Float;
  } else if (tag == kFormatExtensible) {
    if (length < 40) return ill_formed("unexpected fmt chunk size");
    std::uint8_t ext[24];
    TESSIK_TRY(source.read_exact(ext));
    consumed += 24;
    if (u16_at(ext) != 22) return ill_formed("unexpected WAVEFORMATEXTENSIBLE size");
    const std::uint16_t valid_bits = u16_at(ext + 2);
    const std::uint16_t sub_format = u16_at(ext + 8);
    if (std::memcmp(ext + 10, kSubFormatTail.data(), kSubFormatTail.size()) != 0) return unsupported();
    if (sub_format == kFormatPcm) {
      encoding = SampleEncoding::Int;
    } else if (sub_format == kFormatFloat) {
      encoding = SampleEncoding::Float;
    } else {
      return unsupported();
    }
    // 24 valid bits in a 4-byte container give bits = 24 with container_bytes = 4; 0 keeps the
    // bits field read above.
    if (valid_bits != 0) bits = valid_bits;
  } else {
    return unsupported();
  }
  // A PCM chunk of 18 bytes has 2 left to skip; an extensible one of 41 has 1 left plus its pad
  // byte. The length checks above keep `consumed` within `length`, so the subtraction cannot wrap.
  TESSIK_TRY(source.skip(length - consumed + (length & 1)));

  header.encoding = encoding;
  header.channels = channels;
  header.sample_rate = rate;
  header.bits = bits;
  header.container_bytes = container;
  header.block_align = block_align;
  return {};
}

}  // namespace

Result<WavHeader> read_wav_header(ByteSource& source) {
  std::uint8_t riff[12];
  // Read by itself so that a very short file of another kind is refused for its tag and not for
  // running out of bytes.
  TESSIK_TRY(source.read_exact(std::span(riff, 4)));
  if (std::memcmp(riff, "RIFF", 4) != 0) return ill_formed("no RIFF tag found");
  TESSIK_TRY(source.read_exact(std::span(riff + 4, 8)));  // the RIFF length is not needed
  if (std::memcmp(riff + 8, "WAVE", 4) != 0) return ill_formed("no WAVE tag found");

  WavHeader header;
  bool have_fmt = false;
  for (;;) {
    std::uint8_t chunk[8];
    TESSIK_TRY(source.read_exact(chunk));
    const std::string_view id(reinterpret_cast<const char*>(chunk), 4);
    const std::uint32_t length = u32_at(chunk + 4);
    if (id == "fmt ") {
      TESSIK_TRY(read_fmt(source, length, header));
      have_fmt = true;
    } else if (id == "data") {
      if (!have_fmt) return ill_formed("missing fmt chunk");
      header.data_bytes = length;
      break;
    } else {
      // "fact", lists, padding and any other chunk before the samples.
      TESSIK_TRY(skip_chunk(source, length));
    }
  }

  if (header.data_bytes % header.container_bytes != 0)
    return ill_formed("data chunk length is not a multiple of sample size");
  // 10 bytes of 2-byte stereo samples are 5 samples and refused; 12 bytes are 6 samples, so 3
  // frames.
  if (header.samples() % header.channels != 0) return ill_formed("invalid data chunk length");
  return header;
}

}  // namespace tessik::voice
