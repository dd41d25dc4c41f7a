/*
 * Holds the table of downloadable models and answers lookups in it. The first call of catalogue()
 * builds the records, joining each with its digest by id; stt_spec turns a setting into a record
 * id, required adds the two models that every setting needs, and total_bytes sums their sizes.
 * Lookups hand out pointers into the vector they were given, so that vector must outlive them and
 * stay unchanged.
 */
#include "voice/models/model_catalogue.h"

#include <fmt/format.h>

namespace tessik::voice::models {

namespace {

// The SHA-256 of each published file, in one place, lower-case hexadecimal.
// They are the values that several independent public records give for these
// files, each beside the same byte size as the catalogue; they could not be
// checked by a download where this catalogue was written (see README). A
// wrong value cannot install anything: the file then fails its checksum.
struct PublishedDigest {
  // Must equal the id of the ModelSpec exactly, as digest_of finds the digest by it.
  std::string_view id;
  std::string_view sha256;
};
constexpr PublishedDigest kPublishedDigests[] = {
    {"silero-vad", "9e2449e1087496d8d4caba907f23e0bd3f78d91fa552479bb9c23ac09cbb1fd6"},
    {"kokoro-int8-multi-lang-v1_0", "72c347230107ef8a31098ec4d468a605244beef5f1ed00db97efa13518800653"},
    {"whisper-base", "911b2083efd7c0dca2ac3b358b75222660dc09fb716d64fbfc417ba6c99ff3de"},
    {"whisper-small", "486a46afbb7ba798507190ffe02fea2dd726049af212e774537efac6afb210a6"},
    {"whisper-turbo", "b11acbbcd660b44a8e0df33724feb5aaa709cf65668f2823d59f656312544f22"},
    {"whisper-base.en", "475bc7052ce299c007f6d5d5407ba8601f819a2867f6eecee510ed17df581542"},
    {"whisper-small.en", "0cdba2b8aaab69e04847f3427cc9709574112e67913a1a84b7fec3a8729faa9a"},
};

// An id without an entry gives an empty view, not an error. has_recorded_digest then answers false
// and the model cannot be fetched, so a mistyped id shows up only at run time.
constexpr std::string_view digest_of(std::string_view id) {
  for (const auto& d : kPublishedDigests)
    if (d.id == id) return d.sha256;
  return {};
}

// Macros, so that the file name after them joins into one string literal; the string_view in the
// record can then point at it for the whole run.
#define TESSIK_ASR_URL "https://github.com/k2-fsa/sherpa-onnx/releases/download/asr-models/"
#define TESSIK_TTS_URL "https://github.com/k2-fsa/sherpa-onnx/releases/download/tts-models/"

// The order of the first two records matters: silero_vad_spec and kokoro_spec fetch them by
// position.
std::vector<ModelSpec> make_catalogue() {
  std::vector<ModelSpec> all;
  // The values follow ModelSpec's member order. The empty braces are `extract`, which has no use
  // here because the published file is the model itself.
  all.push_back(ModelSpec{"silero-vad",
                          TESSIK_ASR_URL "silero_vad.onnx",
                          digest_of("silero-vad"),
                          "silero-vad",
                          {},
                          {"silero_vad.onnx"},
                          643854,
                          false});
  // `extract` is empty, so the whole archive is unpacked; the names listed only decide whether the
  // folder counts as installed.
  all.push_back(ModelSpec{
      "kokoro-int8-multi-lang-v1_0",
      TESSIK_TTS_URL "kokoro-int8-multi-lang-v1_0.tar.bz2",
      digest_of("kokoro-int8-multi-lang-v1_0"),
      "kokoro-int8-multi-lang-v1_0",
      {},
      {"model.int8.onnx", "voices.bin", "tokens.txt", "lexicon-us-en.txt", "lexicon-zh.txt", "espeak-ng-data/phontab"},
      132353410,
      true});
  struct W {
    std::string_view id, url, name;
    std::uint64_t size;
    std::vector<std::string_view> files;
  };
  const W whispers[] = {
      {"whisper-base",
       TESSIK_ASR_URL "sherpa-onnx-whisper-base.tar.bz2",
       "base",
       207557382,
       {"base-encoder.int8.onnx", "base-decoder.int8.onnx", "base-tokens.txt"}},
      {"whisper-small",
       TESSIK_ASR_URL "sherpa-onnx-whisper-small.tar.bz2",
       "small",
       639387718,
       {"small-encoder.int8.onnx", "small-decoder.int8.onnx", "small-tokens.txt"}},
      {"whisper-turbo",
       TESSIK_ASR_URL "sherpa-onnx-whisper-turbo.tar.bz2",
       "turbo",
       563790207,
       {"turbo-encoder.int8.onnx", "turbo-decoder.int8.onnx", "turbo-tokens.txt"}},
      {"whisper-base.en",
       TESSIK_ASR_URL "sherpa-onnx-whisper-base.en.tar.bz2",
       "base.en",
       208576005,
       {"base.en-encoder.int8.onnx", "base.en-decoder.int8.onnx", "base.en-tokens.txt"}},
      {"whisper-small.en",
       TESSIK_ASR_URL "sherpa-onnx-whisper-small.en.tar.bz2",
       "small.en",
       635693775,
       {"small.en-encoder.int8.onnx", "small.en-decoder.int8.onnx", "small.en-tokens.txt"}},
  };
  // The same list serves as `extract` and `required`: just these three files are unpacked, and all
  // three must be there. The id is also the folder name.
  for (const auto& w : whispers)
    all.push_back(ModelSpec{w.id, w.url, digest_of(w.id), w.id, w.files, w.files, w.size, true});
  return all;
}

}  // namespace

// Built once, on first use, which C++ makes thread-safe for a local static. Pointers to its
// records stay valid until the program ends.
const std::vector<ModelSpec>& catalogue() {
  static const std::vector<ModelSpec> all = make_catalogue();
  return all;
}

const ModelSpec& silero_vad_spec() { return catalogue()[0]; }
const ModelSpec& kokoro_spec() { return catalogue()[1]; }

namespace {
Result<const ModelSpec*> find(const std::vector<ModelSpec>& in, std::string_view id) {
  for (const auto& spec : in)
    if (spec.id == id) return &spec;
  return fail("the model catalogue has no {}", id);
}
}  // namespace

// The setting is checked against the known names first, so "Base" or "whisper-base" is refused
// with the list of choices. "base.en" becomes "whisper-base.en"; if `in` lacks that record, find
// reports it instead.
Result<const ModelSpec*> stt_spec(std::string_view stt_model, const std::vector<ModelSpec>& in) {
  for (const auto name : kSttModelNames)
    if (name == stt_model) return find(in, fmt::format("whisper-{}", name));
  return fail("unknown whisper model '{}'; available: {}", stt_model, fmt::join(kSttModelNames, ", "));
}

// The setting is resolved first, so an unknown name is reported before a missing record. The ids
// come from the built-in catalogue, the records from `in`.
Result<std::array<const ModelSpec*, 3>> required(std::string_view stt_model, const std::vector<ModelSpec>& in) {
  const ModelSpec* whisper_spec = TESSIK_TRY(stt_spec(stt_model, in));
  const ModelSpec* silero = TESSIK_TRY(find(in, silero_vad_spec().id));
  const ModelSpec* kokoro = TESSIK_TRY(find(in, kokoro_spec().id));
  return std::array<const ModelSpec*, 3>{silero, whisper_spec, kokoro};
}

// Counts download sizes, also of models already installed. For "base": 643854 + 207557382 +
// 132353410 = 340554646 bytes.
Result<std::uint64_t> total_bytes(std::string_view stt_model, const std::vector<ModelSpec>& in) {
  const auto specs = TESSIK_TRY(required(stt_model, in));
  std::uint64_t total = 0;
  for (const auto* spec : specs) total += spec->size;
  return total;
}

}  // namespace tessik::voice::models
