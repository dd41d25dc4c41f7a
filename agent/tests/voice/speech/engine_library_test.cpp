/*
 * Checks how the speech engine's shared library is opened, from an empty folder through unloadable
 * files to the installed package. Failures must name the file at fault. The second test needs the
 * real library and skips without it.
 */
#include "voice/speech/engine_library.h"

#include <gtest/gtest.h>

#include <fstream>

#include "test_support/temp_dir.h"
#include "voice/speech/speech_engine.h"

namespace tessik::voice::speech {
namespace engine_library_test {

TEST(EngineLibrary, AMissingOrBrokenLibraryIsNamed) {
  test::TempDir dir;
  auto missing = open_engine_library(dir.path());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "speech engine not found: " + (dir.path() / "libsherpa-onnx-c-api.so").string() +
                                 " is missing (install the npm package sherpa-onnx-linux-x64@1.13.4)");
  std::ofstream(dir.path() / "libsherpa-onnx-c-api.so") << "not a library";
  // Both files now exist and both are broken. The error names the runtime, which shows that it is
  // loaded before the engine library.
  std::ofstream(dir.path() / "libonnxruntime.so") << "not a library";
  auto broken = open_engine_library(dir.path());
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().starts_with("cannot load the speech engine's runtime " +
                                         (dir.path() / "libonnxruntime.so").string() + ": "))
      << broken.error();
}

TEST(EngineLibrary, TheInstalledLibraryIsTheVersionOurDeclarationsDescribe) {
  const auto locations = build_engine_locations();
  if (!std::filesystem::exists(locations.engine_folder / kEngineLibraryFile))
    GTEST_SKIP() << "the speech engine is not installed (run scripts/setup)";
  auto lib = open_engine_library(locations.engine_folder);
  ASSERT_TRUE(lib) << lib.error();
  EXPECT_EQ((*lib)->version, "1.13.4");
  // Comparing addresses shows that a second open of the same folder returns the object already
  // loaded.
  EXPECT_EQ(open_engine_library(locations.engine_folder)->get(), lib->get());  // opened once

  // The engine folder is valid here, so the missing probe program is what makes this fail.
  auto no_probe = SpeechEngine::open({locations.engine_folder, "/nonexistent/tessik-speech-probe"});
  ASSERT_FALSE(no_probe);
  EXPECT_EQ(no_probe.error(),
            "speech engine not ready: the model check program /nonexistent/tessik-speech-probe is missing");
}

}  // namespace engine_library_test
}  // namespace tessik::voice::speech
