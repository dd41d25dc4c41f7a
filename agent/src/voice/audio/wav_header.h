// The RIFF/WAVE header: what the voice code accepts of a WAV file's layout
// and the reader's messages for what it refuses.
#pragma once

#include <cstdint>
#include <span>

#include "support/result.h"

namespace tessik::voice {

// Where the header and samples are read from.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Fills `out` completely, or fails: "Failed to read enough bytes." when the
  // input ends first, the system's text for a read error.
  virtual Status read_exact(std::span<std::uint8_t> out) = 0;
  // Passes over `count` bytes; running past the end shows at the next read.
  virtual Status skip(std::uint64_t count) = 0;
};

enum class SampleEncoding { Int, Float };

struct WavHeader {
  SampleEncoding encoding = SampleEncoding::Int;
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;
  // Significant bits of a sample (the valid-bits field of an extensible
  // header when it is set).
  std::uint16_t bits = 0;
  // Bytes that one sample occupies in the file.
  std::uint16_t container_bytes = 0;
  std::uint16_t block_align = 0;
  // Length of the "data" chunk; the source stands at its first byte.
  std::uint32_t data_bytes = 0;

  std::uint64_t samples() const { return data_bytes / container_bytes; }
  std::uint64_t frames() const { return samples() / channels; }
};

// Reads the header up to the start of the samples. Accepts integer PCM,
// IEEE float and the extensible form of either; errors are the reader's
// messages ("Ill-formed WAVE file: ...", "The wave format of the file is not
// supported.", "Failed to read enough bytes.").
Result<WavHeader> read_wav_header(ByteSource& source);

}  // namespace tessik::voice
