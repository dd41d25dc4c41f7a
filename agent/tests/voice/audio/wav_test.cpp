/*
 * Checks writing 16-bit mono WAV data and reading WAV files back as 16 kHz mono floats. A builder
 * with changeable header fields turns a valid default file into bytes, and the tests alter single
 * fields to reach one reader rule at a time. The fixture writes those bytes to a temporary
 * directory, from where the reader under test loads them. Where sox is installed, files it makes
 * are read as well, so the reader is not judged by this builder alone.
 */
#include "voice/audio/wav.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "test_support/temp_dir.h"

namespace tessik::voice {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Writes the low `size` bytes of `v`, lowest first, as RIFF stores numbers: 16000 in 4 bytes
// becomes 80 3E 00 00.
void wav_put(Bytes& b, std::uint64_t v, int size) {
  for (int i = 0; i < size; ++i) b.push_back(std::uint8_t(v >> (8 * i)));
}
// Copies exactly four characters without a length or terminator, so a tag must have four; "AVI "
// carries its space for that reason.
void wav_put(Bytes& b, const char* tag) { b.insert(b.end(), tag, tag + 4); }

// A WAV file's fields, each changeable, written in the usual order.
struct WavFields {
  std::string riff = "RIFF", wave = "WAVE";
  std::uint16_t tag = 1, channels = 1;
  std::uint32_t rate = 16000;
  std::uint16_t bits = 16;
  std::uint16_t block_align = 0;  // 0: channels * bits / 8
  std::uint32_t byte_rate = 0;    // 0: rate * block_align
  std::uint32_t fmt_size = 16;
  // These reach the file only through `fmt_size`: `cb_size` from 18 on, the other two from 40 on.
  // Setting one without the size changes nothing.
  std::uint16_t cb_size = 0, valid_bits = 0, sub_format = 1;
  bool data_first = false;      // a data chunk before the fmt chunk
  bool junk_chunk = true;       // an odd-length chunk to skip before the data
  std::int64_t data_size = -1;  // -1: the length of `data`
  Bytes data;

  Bytes bytes() const {
    // One 16-bit channel gives 1 * 16 / 8 = 2. Zero channels or zero bits would give 0, and 12
    // bits would give 1, which is why such cases set `block_align` themselves to reach the check
    // they aim at.
    const std::uint16_t align = block_align ? block_align : std::uint16_t(channels * bits / 8);
    Bytes b;
    wav_put(b, riff.c_str());
    // Holds the place of the RIFF length, which is known only once the rest is written.
    wav_put(b, 0, 4);
    wav_put(b, wave.c_str());
    if (data_first) {
      wav_put(b, "data");
      wav_put(b, 0, 4);
    }
    wav_put(b, "fmt ");
    wav_put(b, fmt_size, 4);
    // The body is filled up with zeros to `fmt_size`: a size of 20 writes 18 bytes of fields and
    // two zeros. It is never cut, so a size of 14 is still followed by the full 16 bytes.
    const std::size_t fmt_start = b.size();
    wav_put(b, tag, 2);
    wav_put(b, channels, 2);
    wav_put(b, rate, 4);
    wav_put(b, byte_rate ? byte_rate : std::uint64_t(rate) * align, 4);
    wav_put(b, align, 2);
    wav_put(b, bits, 2);
    if (fmt_size >= 18) wav_put(b, cb_size, 2);
    // The extension brings the body to 40 bytes: 16 + 2 for `cb_size`, then 2 + 4 + 2 + 14 = 22,
    // the value a valid `cb_size` has here.
    if (fmt_size >= 40) {
      wav_put(b, valid_bits, 2);
      wav_put(b, 0, 4);  // channel mask
      wav_put(b, sub_format, 2);
      const std::uint8_t tail[14] = {0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
      b.insert(b.end(), tail, tail + 14);
    }
    while (b.size() < fmt_start + fmt_size) b.push_back(0);
    // Chunks start at even offsets, so the length says 3 while 4 bytes follow. A reader that
    // skipped only 3 would look for the data tag one byte early.
    if (junk_chunk) {
      wav_put(b, "LIST");
      wav_put(b, 3, 4);
      b.insert(b.end(), {'a', 'b', 'c', 0});  // three bytes and the pad byte
    }
    wav_put(b, "data");
    // The claimed length may differ from the bytes that follow, which lets a test describe a file
    // that was cut short.
    wav_put(b, data_size >= 0 ? std::uint64_t(data_size) : data.size(), 4);
    b.insert(b.end(), data.begin(), data.end());
    // Counts everything after the tag and the length itself: a 44-byte file stores 36. It follows
    // the real size even when `data_size` claims another.
    const std::size_t riff_size = b.size() - 8;
    for (int i = 0; i < 4; ++i) b[4 + i] = std::uint8_t(riff_size >> (8 * i));
    return b;
  }
};

// Going through int16_t keeps the two's complement pattern: -32767 becomes 0x8001 and is stored as
// 01 80.
Bytes s16_bytes(std::initializer_list<int> values) {
  Bytes b;
  for (int v : values) wav_put(b, std::uint16_t(std::int16_t(v)), 2);
  return b;
}

class WavFiles : public ::testing::Test {
 protected:
  // The stream is a temporary that closes at the end of its statement, so the file is complete
  // when the path is returned. Writing the same name again replaces the earlier file.
  std::filesystem::path write(const Bytes& bytes, const std::string& name = "in.wav") {
    const auto path = dir.path() / name;
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return path;
  }
  Result<std::vector<float>> read(const WavFields& fields) { return read_mono_16k(write(fields.bytes())); }

  test::TempDir dir;
};

TEST(EncodeMono, WritesTheCanonicalHeader) {
  auto empty = encode_mono({}, 16000);
  ASSERT_TRUE(empty);
  WavFields canonical;
  // The encoder writes no extra chunk, so the builder must leave its own out for the bytes to
  // match.
  canonical.junk_chunk = false;
  EXPECT_EQ(*empty, canonical.bytes());  // 44 bytes, both lengths 0 ...
  EXPECT_EQ(empty->size(), 44u);
  EXPECT_EQ((*empty)[4], 36);  // ... and RIFF length 36

  const std::vector<float> samples = {0.0f, 0.5f};
  canonical.rate = 24000;
  // 0.5 * 32767 = 16383.5, and the fraction is cut off.
  canonical.data = s16_bytes({0, 16383});
  EXPECT_EQ(*encode_mono(samples, 24000), canonical.bytes());
}

// The scale is 32767 in both directions, so -1 gives -32767 and -32768 does not come up. Values
// beyond full scale, infinity included, are limited first, and NaN becomes silence.
TEST(EncodeMono, ClampsScalesAndTruncates) {
  const std::pair<float, int> cases[] = {
      {1.0f, 32767},   {-1.0f, -32767},
      {2.0f, 32767},   {-2.0f, -32767},
      {0.5f, 16383},   {-0.00001f, 0},
      {0.0f, 0},       {std::numeric_limits<float>::quiet_NaN(), 0},
      {-0.5f, -16383}, {std::numeric_limits<float>::infinity(), 32767},
  };
  for (auto [x, expected] : cases) {
    const float one[] = {x};
    auto bytes = *encode_mono(one, 16000);
    // The first sample follows the 44-byte header. The cast restores the sign: bytes 01 80 join to
    // 32769, which is -32767 as 16 bits.
    EXPECT_EQ(std::int16_t(bytes[44] | (bytes[45] << 8)), expected) << x;
  }
}

TEST_F(WavFiles, ReadsSixteenKilohertzMonoUnchanged) {
  const std::vector<float> samples = {0.0f, 0.5f, -1.0f, 1.0f, 0.25f};
  auto bytes = *encode_mono(samples, 16000);
  auto back = read_mono_16k(write(bytes));
  ASSERT_TRUE(back) << back.error();
  // Encoding multiplies by 32767 and decoding divides by 32768, so full scale comes back slightly
  // below 1. For 0.25 the product 8191.75 is cut to 8191.
  const std::vector<float> expected = {0.0f, 16383 / 32768.0f, -32767 / 32768.0f, 32767 / 32768.0f, 8191 / 32768.0f};
  EXPECT_EQ(*back, expected);
}

TEST_F(WavFiles, EightBitSamplesAreOffsetByHalfTheRange) {
  WavFields f;
  f.bits = 8;
  f.data = {128, 0, 255, 1};  // even length, so no pad byte question
  auto got = read(f);
  ASSERT_TRUE(got) << got.error();
  // Eight-bit WAV samples are unsigned with silence at 128: (255 - 128) / 128 = 127/128 and (0 -
  // 128) / 128 = -1.
  EXPECT_EQ(*got, (std::vector<float>{0.0f, -1.0f, 127 / 128.0f, -127 / 128.0f}));
}

TEST_F(WavFiles, MixesChannelsByTheMeanAndResamples) {
  WavFields f;
  f.rate = 44100;
  f.channels = 2;
  for (int i = 0; i < 44100; ++i) {
    Bytes frame = s16_bytes({16384, 8192});  // 0.5 and 0.25
    f.data.insert(f.data.end(), frame.begin(), frame.end());
  }
  auto got = read(f);
  ASSERT_TRUE(got) << got.error();
  ASSERT_EQ(got->size(), 16000u);
  // The mean of 0.5 and 0.25. The sample is taken from the middle, since the filter reaches past
  // the signal near the ends.
  EXPECT_NEAR((*got)[8000], 0.375f, 1e-6);
}

TEST_F(WavFiles, AcceptsSixHundredSecondsAndNoMore) {
  WavFields f;
  f.bits = 8;
  f.junk_chunk = false;
  // One byte per sample makes 9,600,000 samples, exactly the limit. The single sample added below
  // is enough to be refused.
  f.data.assign(600 * 16000, 128);
  EXPECT_TRUE(read(f));
  f.data.push_back(128);
  EXPECT_EQ(read(f).error(), "audio is longer than 600 seconds");
}

TEST_F(WavFiles, RefusesBadFilesWithTheReadersMessages) {
  const std::string ill = "Ill-formed WAVE file: ";
  struct Case {
    const char* what;
    // A plain function pointer, so the lambdas in the table cannot capture anything.
    void (*mutate)(WavFields&);
    std::string message;  // after "cannot read {path}: " unless it starts with '!'
  };
  // Most rows break one field of a valid file; later rows combine faults to fix the order of the
  // checks. The two absurd lengths differ only by rate: 0xFFFFFFFE bytes are 2147483647 samples,
  // about 1.07 seconds at 2 GHz, which passes the length limit and fails on reading, but over
  // 134000 seconds at 16 kHz, which is refused as too long.
  const Case cases[] = {
      {"not RIFF", [](WavFields& f) { f.riff = "RIFX"; }, ill + "no RIFF tag found"},
      {"not WAVE", [](WavFields& f) { f.wave = "AVI "; }, ill + "no WAVE tag found"},
      {"data before fmt", [](WavFields& f) { f.data_first = true; }, ill + "missing fmt chunk"},
      {"short fmt", [](WavFields& f) { f.fmt_size = 14; }, ill + "invalid fmt chunk size"},
      {"no channels", [](WavFields& f) { f.channels = 0, f.block_align = 2; }, ill + "file contains zero channels"},
      {"bits wider than the block", [](WavFields& f) { f.bits = 24, f.block_align = 2; },
       ill + "sample bits exceeds size of sample"},
      {"byte rate", [](WavFields& f) { f.byte_rate = 1234; }, ill + "inconsistent fmt chunk"},
      {"12 bits", [](WavFields& f) { f.bits = 12, f.block_align = 2; }, ill + "bits per sample is not a multiple of 8"},
      {"0 bits", [](WavFields& f) { f.bits = 0, f.block_align = 2; }, ill + "bits per sample is 0"},
      {"pcm fmt 20", [](WavFields& f) { f.fmt_size = 20; }, ill + "unexpected fmt chunk size"},
      {"pcm fmt 18, 32 bits", [](WavFields& f) { f.fmt_size = 18, f.bits = 32; },
       ill + "bits per sample is not 8 or 16"},
      {"float fmt 40", [](WavFields& f) { f.tag = 3, f.bits = 32, f.fmt_size = 40; },
       ill + "unexpected fmt chunk size"},
      {"float cb 2", [](WavFields& f) { f.tag = 3, f.bits = 32, f.fmt_size = 18, f.cb_size = 2; },
       ill + "unexpected WAVEFORMATEX size"},
      {"float 64", [](WavFields& f) { f.tag = 3, f.bits = 64; }, ill + "bits per sample is not 32"},
      {"extensible fmt 30", [](WavFields& f) { f.tag = 0xFFFE, f.fmt_size = 30; }, ill + "unexpected fmt chunk size"},
      {"extensible cb 20", [](WavFields& f) { f.tag = 0xFFFE, f.fmt_size = 40, f.cb_size = 20; },
       ill + "unexpected WAVEFORMATEXTENSIBLE size"},
      {"odd data",
       [](WavFields& f) {
         // Three bytes do not divide into 2-byte samples.
         f.data = {1, 2, 3};
       },
       ill + "data chunk length is not a multiple of sample size"},
      {"half a frame",
       [](WavFields& f) {
         // Six bytes are three whole samples, so the sample-size check passes, but they do not
         // divide into 4-byte frames.
         f.channels = 2, f.block_align = 4, f.data = s16_bytes({1, 2, 3});
       },
       ill + "invalid data chunk length"},
      {"ADPCM", [](WavFields& f) { f.tag = 2; }, "The wave format of the file is not supported."},
      {"extensible ADPCM", [](WavFields& f) { f.tag = 0xFFFE, f.fmt_size = 40, f.cb_size = 22, f.sub_format = 2; },
       "The wave format of the file is not supported."},
      // Where several faults meet, the earlier check wins.
      {"no channels, 12 bits", [](WavFields& f) { f.channels = 0, f.bits = 12, f.block_align = 2; },
       ill + "file contains zero channels"},
      {"byte rate and 12 bits", [](WavFields& f) { f.bits = 12, f.block_align = 2, f.byte_rate = 1; },
       ill + "inconsistent fmt chunk"},
      {"ADPCM with 12 bits", [](WavFields& f) { f.tag = 2, f.bits = 12, f.block_align = 2; },
       ill + "bits per sample is not a multiple of 8"},
      {"float fmt 20, 64 bits", [](WavFields& f) { f.tag = 3, f.bits = 64, f.fmt_size = 20; },
       ill + "unexpected fmt chunk size"},
      // After the header.
      {"rate 0", [](WavFields& f) { f.rate = 0; }, "!WAV header is invalid"},
      {"40-bit integers", [](WavFields& f) { f.bits = 40, f.data.assign(5, 0); },
       "!unsupported WAV format Int with 40 bits"},
      {"64-bit extensible floats",
       [](WavFields& f) {
         // The extensible header lets 64-bit floats through to the later format check, while the
         // plain float tag above is refused for them in the header.
         f.tag = 0xFFFE, f.fmt_size = 40, f.cb_size = 22, f.sub_format = 3, f.bits = 64;
         f.data.assign(8, 0);
       },
       "!unsupported WAV format Float with 64 bits"},
      {"24 bits in 8 bytes", [](WavFields& f) { f.bits = 24, f.block_align = 8, f.data.assign(8, 0); },
       "!cannot decode WAV: The sample has more bits than the destination type."},
      {"16 bits in 4 bytes", [](WavFields& f) { f.bits = 16, f.block_align = 4; },
       "!cannot decode WAV: The wave format of the file is not supported."},
      {"data cut short",
       [](WavFields& f) {
         // Claims 8 bytes where 4 follow. The header is accepted and the failure comes while
         // decoding, hence the other prefix.
         f.data = s16_bytes({1, 2}), f.data_size = 8;
       },
       "!cannot decode WAV: Failed to read enough bytes."},
      // A length that claims gigabytes in a file of a few bytes allocates nothing.
      {"absurd length", [](WavFields& f) { f.rate = 2000000000, f.data_size = 0xFFFFFFFE; },
       "!cannot decode WAV: Failed to read enough bytes."},
      {"absurd length, too long", [](WavFields& f) { f.data_size = 0xFFFFFFFE; }, "!audio is longer than 600 seconds"},
  };
  for (const auto& c : cases) {
    WavFields f;
    // Set before the mutation, so a row can replace the data or keep these two samples.
    f.data = s16_bytes({1, 2});
    c.mutate(f);
    const auto path = write(f.bytes());
    auto got = read_mono_16k(path);
    // Must come before error() is used, and stops the test at the row whose file was accepted.
    ASSERT_FALSE(got) << c.what;
    const std::string expected =
        c.message[0] == '!' ? c.message.substr(1) : "cannot read " + path.string() + ": " + c.message;
    EXPECT_EQ(got.error(), expected) << c.what;
  }
}

TEST_F(WavFiles, MissingAndTruncatedFiles) {
  const auto missing = dir.path() / "missing.wav";
  EXPECT_EQ(read_mono_16k(missing).error(), "cannot read " + missing.string() + ": No such file or directory");
  WavFields f;
  Bytes bytes = f.bytes();
  // The cuts fall before anything, inside the RIFF tag, inside the WAVE tag, right after the fmt
  // length and inside the fmt body, which starts at byte 20.
  for (std::size_t keep : {0, 3, 11, 20, 30}) {
    const auto path = write(Bytes(bytes.begin(), bytes.begin() + std::ptrdiff_t(keep)));
    EXPECT_EQ(read_mono_16k(path).error(), "cannot read " + path.string() + ": Failed to read enough bytes.") << keep;
  }
  EXPECT_EQ(read_mono_16k(dir.path()).error(), "cannot read " + dir.path().string() + ": Is a directory");
}

// Files written by another program (sox) in the formats it makes, each made
// from one 16-bit 16 kHz mono tone of ours, come back as that tone.
TEST_F(WavFiles, ReadsTheFormatsSoxWrites) {
  if (std::system("command -v sox >/dev/null 2>&1") != 0) GTEST_SKIP() << "sox is not installed";
  std::vector<float> tone(16000);
  for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = float(0.5 * std::sin(2 * M_PI * 440 * double(i) / 16000));
  const auto source = write(*encode_mono(tone, 16000), "tone.wav");
  // Later files are compared with the tone as read back, not with the computed one, so 16-bit
  // rounding does not count and lossless formats can be held to a tolerance of 0.
  auto reference = *read_mono_16k(source);

  struct Case {
    const char* options;  // sox output options
    float tolerance;      // largest difference from the tone
  };
  // Wider samples hold 16 bits exactly, and extra channels are copies whose mean is the same
  // value, so both must match exactly. Eight bits may be off by one step, 1/128, and a changed
  // rate passes through two resamplers.
  const Case cases[] = {
      {"-e signed -b 16", 0.0f},
      {"-e signed -b 24", 0.0f},
      {"-e signed -b 32", 0.0f},
      {"-e floating-point -b 32", 0.0f},
      {"-e unsigned -b 8", 1.0f / 128},
      {"-e signed -b 16 -c 2", 0.0f},
      {"-e signed -b 24 -c 3", 0.0f},  // extensible header
      {"-e floating-point -b 32 -c 6", 0.0f},
      {"-e signed -b 16 -r 48000", 0.01f},
      {"-e signed -b 16 -r 44100 -c 2", 0.01f},
      {"-e signed -b 16 -r 8000", 0.02f},
  };
  for (const auto& c : cases) {
    const auto out = dir.path() / "made.wav";
    // -D turns off dither, the noise sox would otherwise add when it reduces the sample width. The
    // quotes keep the paths whole in the shell.
    const std::string command = "sox -D -V1 '" + source.string() + "' " + c.options + " '" + out.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    auto got = read_mono_16k(out);
    ASSERT_TRUE(got) << c.options << ": " << got.error();
    // Each rate conversion rounds the length, so one sample more or less is allowed.
    ASSERT_NEAR(double(got->size()), double(reference.size()), 1) << c.options;
    float worst = 0;
    // Skip the edges, where a resampler sees silence beyond the file.
    const std::size_t edge = std::string(c.options).find("-r") != std::string::npos ? 200 : 0;
    // The shorter of the two lengths bounds the loop, so a one-sample difference does not read
    // past an end.
    for (std::size_t i = edge; i + edge < std::min(got->size(), reference.size()); ++i)
      worst = std::max(worst, std::abs((*got)[i] - reference[i]));
    EXPECT_LE(worst, c.tolerance) << c.options;
  }
}

}  // namespace
}  // namespace tessik::voice
