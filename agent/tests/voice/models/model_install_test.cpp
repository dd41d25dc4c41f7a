/*
 * Packs small archives in a temporary folder, installs them with install_archive and looks at what
 * is left on disk, for good, broken and repeated installs. The cases go through the filesystem: an
 * entry list becomes a tar.bz2, the archive becomes a model folder, and is_installed judges that
 * folder by its marker and required files. Later cases skip archives, write model folders by hand,
 * and check the catalogue, resolved paths and sizes on disk against them. The last ones cover the
 * download folder's name, digest comparison and error codes.
 */
#include "voice/models/model_install.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "support/crypto.h"
#include "test_support/temp_dir.h"
#include "voice/models/download_error.h"
#include "voice/models/model_archive.h"
#include "voice/models/model_digest.h"
#include "voice/models/model_paths.h"

namespace tessik::voice::models {
namespace model_install_test {

using test::model_archive::Entry;
using Type = Entry::Type;

// The digest is far too short to match any real SHA-256, yet installs with this spec succeed:
// install_archive does not compare it and the string just reappears in the marker. The empty list
// names no files to pick out, so the archive is read without a stopping point.
const ModelSpec kSpec{"demo",
                      "https://example.invalid/demo.tar.bz2",
                      std::string_view("0123abcd"),
                      "demo",
                      {},
                      {"a.onnx", "sub/b.txt"},
                      0,
                      true};
// The first list picks the files to extract and the second names those that must be present. As
// both hold the same two names, extraction is complete once these are written, whatever follows in
// the archive.
const ModelSpec kPicky{"picky",
                       "https://example.invalid/p.tar.bz2",
                       std::string_view("ff"),
                       "picky",
                       {"base-encoder.int8.onnx", "base-tokens.txt"},
                       {"base-encoder.int8.onnx", "base-tokens.txt"},
                       0,
                       true};

// Returns an empty string for a file that cannot be opened, so comparing against non-empty text
// also proves that the file exists. Binary mode keeps the bytes unchanged.
std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The order of members matters: models and archive are initialised from dir, so dir must come
// first. The archive lies outside models, which lets a listing of models show purely what an
// install left behind.
struct Fixture {
  test::TempDir dir;
  std::filesystem::path models = dir.path() / "data" / "models";
  std::filesystem::path archive = dir.path() / "download.tar.bz2";
  Fixture() { std::filesystem::create_directories(models); }
  Installed install(const ModelSpec& spec, const std::vector<Entry>& entries) {
    test::model_archive::write_tar_bz2(archive, entries);
    return install_archive(models, spec, archive);
  }
  // Nothing but the models folder and the archive itself.
  std::vector<std::string> outside() const { return test::TempDir::entries(dir.path()); }
};

// The first path part is dropped and "." parts are ignored, so "./top/./sub/b.txt" lands in
// demo/sub/b.txt. The readme has nothing below its first part and is passed over. Links are
// skipped without failing the install.
TEST(ModelInstall, UnpacksRegularFilesBelowTheTopFolderAndMarksThemLast) {
  Fixture f;
  const auto done = f.install(kSpec, {
                                         {"top", "", Type::Folder},
                                         {"readme.txt", "top-level files are ignored"},
                                         {"top/a.onnx", "model"},
                                         {"./top/./sub/b.txt", "tokens"},
                                         {"top/link", "", Type::Symlink, "/etc/passwd"},
                                         {"top/hard", "", Type::Hardlink, "top/a.onnx"},
                                     });
  ASSERT_TRUE(done) << done.error();
  const auto folder = f.models / "demo";
  EXPECT_TRUE(is_installed(f.models, kSpec));
  EXPECT_EQ(read_all(folder / "a.onnx"), "model");
  EXPECT_EQ(read_all(folder / "sub" / "b.txt"), "tokens");
  EXPECT_EQ(read_all(folder / ".verified"), "0123abcd");
  // The exact listing is what proves that neither link was created; checking the two model files
  // alone would not show it.
  EXPECT_EQ(test::TempDir::entries(folder), (std::vector<std::string>{".verified", "a.onnx", "sub"}));
  EXPECT_EQ(test::TempDir::entries(f.models), std::vector<std::string>{"demo"});
}

TEST(ModelInstall, BadArchivesWriteNothingOutsideAndInstallNothing) {
  struct Case {
    std::vector<Entry> entries;
    std::string error;
  };
  // Two kinds of failure are covered. Paths that climb or are absolute stop the install with the
  // path as written in the archive. Skipped entries surface later as a missing required file: a
  // symlink named top/sub does not stand in for the folder, and a b.txt at the top level does not
  // count as sub/b.txt. Where a.onnx comes first, a valid file precedes the trouble and must be
  // cleaned up too.
  const Case cases[] = {
      {{{"top/a.onnx", "m"}, {"top/../../../evil.txt", "x"}}, "unsafe path in archive: top/../../../evil.txt"},
      {{{"/tmp/evil.txt", "x"}}, "unsafe path in archive: /tmp/evil.txt"},
      {{{"top/a.onnx", "m"}, {"top/sub", "", Type::Symlink, "../../.."}, {"top/other.txt", "o"}},
       "archive is missing sub/b.txt"},
      {{{"top/a.onnx", "m"}, {"b.txt", "top level"}}, "archive is missing sub/b.txt"},
  };
  for (const auto& c : cases) {
    // A new fixture for each case keeps one case's leftovers from hiding or causing another's.
    Fixture f;
    const auto done = f.install(kSpec, c.entries);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), c.error);
    EXPECT_FALSE(is_installed(f.models, kSpec));
    EXPECT_TRUE(test::TempDir::entries(f.models).empty());  // no staging, no model folder
    // With "top" dropped, "../../../evil.txt" taken from data/models/.demo.staging would climb
    // past models and data and land beside the archive, which is where this listing looks. It also
    // shows that a failed install leaves the download in place.
    EXPECT_EQ(f.outside(), (std::vector<std::string>{"data", "download.tar.bz2"}));
  }
}

TEST(ModelInstall, AnArchiveCutShortIsNotInstalled) {
  Fixture f;
  // Random bytes hardly compress, so the archive stays near 400 kB and half of it cannot hold both
  // files. With repeated text the cut might fall somewhere quite different.
  test::model_archive::write_tar_bz2(
      f.archive, {{"top/a.onnx", support::random_bytes(200000)}, {"top/sub/b.txt", support::random_bytes(200000)}});
  std::filesystem::resize_file(f.archive, std::filesystem::file_size(f.archive) / 2);
  const auto done = install_archive(f.models, kSpec, f.archive);
  ASSERT_FALSE(done);
  // Either message will do, because the damage may show while reading an entry's header or while
  // copying its data.
  EXPECT_TRUE(done.error().starts_with("cannot extract a.onnx: ") || done.error().starts_with("cannot read archive"))
      << done.error();
  EXPECT_TRUE(test::TempDir::entries(f.models).empty());

  // Opening the stream truncates the halved archive, so the next install sees nothing but this
  // text.
  std::ofstream(f.archive) << "this is not an archive at all";
  const auto junk = install_archive(f.models, kSpec, f.archive);
  ASSERT_FALSE(junk);
  EXPECT_TRUE(junk.error().starts_with("cannot read archive")) << junk.error();
  // An absent archive is reported as an open failure with the system's reason, distinct from one
  // that opens but cannot be read.
  EXPECT_EQ(install_archive(f.models, kSpec, f.dir.path() / "absent").error(),
            "cannot open archive: No such file or directory (os error 2)");
}

TEST(ModelInstall, AListedExtractionStopsOnceItsFilesAreOut) {
  Fixture f;
  // The wanted files are small and come first, with an unwanted one between them to be skipped.
  // The 2.5 MB of random data then pushes the end of the archive several compressed blocks further
  // on.
  test::model_archive::write_tar_bz2(f.archive, {{"top/base-encoder.int8.onnx", "enc"},
                                                 {"top/test_wavs/0.wav", "skipped"},
                                                 {"top/base-tokens.txt", "tok"},
                                                 {"top/rest.bin", support::random_bytes(2500000)}});
  // The tail (past the first 900 kB compressed block) is damaged, and never read.
  std::filesystem::resize_file(f.archive, std::filesystem::file_size(f.archive) - 1000);
  const auto done = install_archive(f.models, kPicky, f.archive);
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(test::TempDir::entries(f.models / "picky"),
            (std::vector<std::string>{".verified", "base-encoder.int8.onnx", "base-tokens.txt"}));
}

// A reinstall does not fall back on the earlier copy: once it fails, the working model is gone as
// well. Code that reinstalls must expect to need another download.
TEST(ModelInstall, AFailedReinstallLeavesTheModelMissing) {
  Fixture f;
  ASSERT_TRUE(f.install(kSpec, {{"top/a.onnx", "m"}, {"top/sub/b.txt", "t"}}));
  // The leftover staging folder is not empty, so clearing it takes a recursive removal. The
  // listing at the end would show it if it survived.
  std::filesystem::create_directories(f.models / ".demo.staging" / "left");  // from a crash
  ASSERT_FALSE(f.install(kSpec, {{"top/a.onnx", "m"}}));
  EXPECT_FALSE(is_installed(f.models, kSpec));
  EXPECT_TRUE(test::TempDir::entries(f.models).empty());
}

// The "archive" here is plain text, so success means that the spec, not the content, decides
// between copying and unpacking. The target's name comes from the spec too, not from
// download.tar.bz2.
TEST(ModelInstall, ASingleFileModelIsCopiedUnderItsName) {
  Fixture f;
  std::ofstream(f.archive) << "silero bytes";
  ASSERT_TRUE(install_archive(f.models, silero_vad_spec(), f.archive));
  EXPECT_EQ(read_all(f.models / "silero-vad" / "silero_vad.onnx"), "silero bytes");
  EXPECT_TRUE(is_installed(f.models, silero_vad_spec()));
  // The download is copied rather than moved, so removing it is left to the caller.
  EXPECT_TRUE(std::filesystem::exists(f.archive));
}

TEST(ModelCatalogue, RequiredModelsForASetting) {
  const auto specs = required("small.en");
  ASSERT_TRUE(specs);
  std::vector<std::string_view> ids;
  for (const auto* s : *specs) ids.push_back(s->id);
  // The order is part of the result: ModelPaths::resolve names the first missing model in this
  // same order. The setting chooses the whisper model in the middle.
  EXPECT_EQ(ids, (std::vector<std::string_view>{"silero-vad", "whisper-small.en", "kokoro-int8-multi-lang-v1_0"}));
  EXPECT_EQ(*total_bytes("small.en"), 768691039u);
  EXPECT_EQ((*stt_spec("base"))->required[0], "base-encoder.int8.onnx");
  EXPECT_EQ((*stt_spec("turbo"))->size, 563790207u);
  EXPECT_EQ(required("large").error(),
            "unknown whisper model 'large'; available: base.en, small.en, base, small, turbo");
  std::set<std::string_view> digests;
  for (const auto& spec : catalogue()) {
    EXPECT_TRUE(spec.url.starts_with("https://")) << spec.id;
    // Messages and missing() speak of ids while the disk has folders, so the two must stay equal
    // for one to lead to the other.
    EXPECT_EQ(spec.id, spec.folder);
    // Every row can be downloaded: its digest is recorded, 64 lower-case
    // hexadecimal digits, and no two files share one.
    EXPECT_EQ(spec.sha256.size(), 64u) << spec.id;
    EXPECT_EQ(spec.sha256.find_first_not_of("0123456789abcdef"), std::string_view::npos) << spec.id;
    EXPECT_TRUE(has_recorded_digest(spec)) << spec.id;
    // insert gives false in second when the digest is already in the set, which is how a row
    // pasted twice is caught.
    EXPECT_TRUE(digests.insert(spec.sha256).second) << spec.id;
  }
}

// Writes one byte per required file and an empty marker, so the installed size equals the number
// of required files. Running it again truncates those files back to one byte and restores deleted
// ones, but removes nothing else. Parent folders are created because a required name may contain a
// subfolder.
void install_by_hand(const std::filesystem::path& models, const ModelSpec& spec) {
  for (const auto& file : spec.required) {
    std::filesystem::create_directories((models / spec.folder / file).parent_path());
    std::ofstream(models / spec.folder / file) << "x";
  }
  std::ofstream(models / spec.folder / ".verified");
}

TEST(ModelCatalogue, InstalledMeansMarkerAndRequiredFiles) {
  test::TempDir dir;
  const auto& kokoro = kokoro_spec();
  EXPECT_EQ(*missing(dir.path(), "small.en"),
            (std::vector<std::string>{"silero-vad", "whisper-small.en", "kokoro-int8-multi-lang-v1_0"}));
  install_by_hand(dir.path(), kokoro);
  EXPECT_TRUE(is_installed(dir.path(), kokoro));  // an empty marker counts; "dict" is not needed
  std::filesystem::remove(dir.path() / kokoro.folder / "espeak-ng-data" / "phontab");
  EXPECT_FALSE(is_installed(dir.path(), kokoro));
  install_by_hand(dir.path(), kokoro);
  std::filesystem::remove(dir.path() / kokoro.folder / ".verified");
  // A folder in the marker's place does not count: the marker must be a file.
  std::filesystem::create_directory(dir.path() / kokoro.folder / ".verified");
  EXPECT_FALSE(is_installed(dir.path(), kokoro));

  // Kokoro is unusable at this point as well, but the error names the first model in the list and
  // stops there.
  EXPECT_EQ(ModelPaths::resolve(dir.path(), "small.en").error(), "model silero-vad is not downloaded");
  install_by_hand(dir.path(), silero_vad_spec());
  EXPECT_EQ(ModelPaths::resolve(dir.path(), "small.en").error(), "model whisper-small.en is not downloaded");
  install_by_hand(dir.path(), **stt_spec("small.en"));
  // The marker's name is still taken by a folder, which a file stream cannot open for writing.
  // Without this removal install_by_hand would silently leave kokoro without a marker.
  std::filesystem::remove_all(dir.path() / kokoro.folder);
  install_by_hand(dir.path(), kokoro);
  // Sizes on disk: one byte for each of the ten files written by hand.
  EXPECT_EQ(*installed_bytes(dir.path(), "small.en"), 10u);
  EXPECT_TRUE(missing(dir.path(), "small.en")->empty());
  const auto paths = ModelPaths::resolve(dir.path(), "small.en");
  ASSERT_TRUE(paths) << paths.error();
  EXPECT_EQ(paths->silero, dir.path() / "silero-vad" / "silero_vad.onnx");
  EXPECT_EQ(paths->whisper.tokens, dir.path() / "whisper-small.en" / "small.en-tokens.txt");
  EXPECT_EQ(paths->kokoro.lexicon_zh, dir.path() / kokoro.folder / "lexicon-zh.txt");
  EXPECT_EQ(paths->kokoro.dict, dir.path() / kokoro.folder / "dict");
  // whisper-base was never written and adds nothing, which leaves one byte for Silero and one for
  // each kokoro file.
  EXPECT_EQ(*installed_bytes(dir.path(), "base"), 1u + kokoro.required.size());
}

// A model put in by hand need not be the published file: a newer Silero
// file is larger than the catalogue's, and what is installed is what it is.
TEST(ModelCatalogue, InstalledBytesAreTheSizesOnDisk) {
  test::TempDir dir;
  const auto& silero = silero_vad_spec();
  // Missing models count as zero bytes instead of making the call fail.
  EXPECT_EQ(*installed_bytes(dir.path(), "small.en"), 0u);
  install_by_hand(dir.path(), silero);
  std::filesystem::resize_file(dir.path() / silero.folder / silero.required[0], 2'327'524);
  // The marker's own 64 bytes are part of the sum: 2327524 + 64 = 2327588.
  std::ofstream(dir.path() / silero.folder / ".verified") << std::string(64, 'a');
  EXPECT_EQ(*installed_bytes(dir.path(), "small.en"), 2'327'524u + 64u);
  // A link in a model folder is not counted as the file it points to.
  std::filesystem::create_symlink(dir.path() / silero.folder / silero.required[0], dir.path() / silero.folder / "link");
  EXPECT_EQ(*installed_bytes(dir.path(), "small.en"), 2'327'524u + 64u);
}

TEST(ModelCatalogue, DownloadFolderSitsBesideTheModelsFolder) {
  // A trailing slash must not yield a ".partial" inside the models folder, and the root, which has
  // no name of its own to extend, falls back to "models.partial".
  const std::pair<std::string, std::string> cases[] = {
      {"/data/app/models", "/data/app/models.partial"},
      {"/data/app/models/", "/data/app/models.partial"},
      {"/data/app/voice-models", "/data/app/voice-models.partial"},
      {"/", "/models.partial"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(partial_dir(in), std::filesystem::path(out)) << in;
}

TEST(ModelDigest, ComparedWithoutRegardToLetterCase) {
  test::TempDir dir;
  const auto file = dir.path() / "f";
  std::ofstream(file) << "abc";
  const std::string digest = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  EXPECT_EQ(*sha256_file(file), digest);
  std::string upper = digest;
  // The cast to unsigned char is needed because std::toupper is undefined for negative values
  // other than EOF.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_TRUE(verify_sha256(file, upper));
  // A digest of the wrong length is an ordinary mismatch; the message repeats it as given and
  // shows the computed one in lower case.
  EXPECT_EQ(verify_sha256(file, "00").error(), "checksum mismatch: expected 00, got " + digest);
  EXPECT_EQ(sha256_file(dir.path() / "none").error(),
            "cannot open " + (dir.path() / "none").string() + ": No such file or directory (os error 2)");
}

TEST(DownloadError, CodesAndPrefixes) {
  // A full disk and an exceeded quota share the code disk_full, while another errno such as EACCES
  // becomes download_failed. The text before the colon plays no part in the choice.
  const auto full = io_error("cannot write /m/x.download", ENOSPC);
  EXPECT_EQ(full.message, "cannot write /m/x.download: No space left on device (os error 28)");
  EXPECT_EQ(code_text(full.code), "disk_full");
  EXPECT_EQ(code_text(io_error("cannot create /m", EACCES).code), "download_failed");
  EXPECT_EQ(code_text(io_error("quota", EDQUOT).code), "disk_full");
  // with_model puts the model's id before the message and keeps the code, so callers can still
  // branch on it.
  auto prefixed = DownloadError{"checksum mismatch: expected a, got b", DownloadErrorCode::ChecksumMismatch}.with_model(
      "whisper-base");
  EXPECT_EQ(prefixed.message, "whisper-base: checksum mismatch: expected a, got b");
  EXPECT_EQ(code_text(prefixed.code), "checksum_mismatch");
}

}  // namespace model_install_test
}  // namespace tessik::voice::models
