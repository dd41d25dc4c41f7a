/*
 * Loads the speech engine with dlopen and gives out a shared, read-only table of its functions.
 * open_engine_library answers from a process-wide map under a lock and calls open_uncached for a
 * folder it does not hold yet. That function checks that the files exist, loads the runtime and
 * then the engine, compares the version, and only then looks up the remaining functions. A caller
 * gets a table only when every lookup has succeeded, so its pointers need no null checks.
 */
#include "voice/speech/engine_library.h"

#include <dlfcn.h>

#include <map>
#include <mutex>

namespace tessik::voice::speech {

namespace {

// dlerror gives its text once and then forgets it, so this has to be called right after the failed
// call and before any other dl function.
std::string last_dl_error() {
  const char* text = ::dlerror();
  return text ? text : "unknown error";
}

// The cast checks nothing: the name and the pointer type passed in must belong together. A wrong
// pair compiles and then calls the function with the wrong arguments.
template <class Fn>
Status resolve(void* handle, const std::filesystem::path& file, const char* name, Fn& out) {
  ::dlerror();
  void* symbol = ::dlsym(handle, name);
  if (!symbol) return fail("the speech engine {} lacks the function {}", file.string(), name);
  out = reinterpret_cast<Fn>(symbol);
  return {};
}

Result<std::shared_ptr<const EngineLibrary>> open_uncached(const std::filesystem::path& folder) {
  const auto runtime_file = folder / kRuntimeLibraryFile;
  const auto engine_file = folder / kEngineLibraryFile;
  // The engine comes first, so when both files are absent the message names the engine.
  for (const auto& file : {engine_file, runtime_file}) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec))
      return fail("speech engine not found: {} is missing (install the npm package {})", file.string(), kEnginePackage);
  }
  // The runtime first, by its full path, so that a broken one is named as such.
  if (!::dlopen(runtime_file.c_str(), RTLD_NOW | RTLD_GLOBAL))
    return fail("cannot load the speech engine's runtime {}: {}", runtime_file.string(), last_dl_error());
  // RTLD_NOW binds the functions here, so a missing one shows up as a load error and not in the
  // middle of a later call. RTLD_LOCAL keeps the engine's own symbols from serving libraries
  // loaded later.
  void* handle = ::dlopen(engine_file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) return fail("cannot load the speech engine {}: {}", engine_file.string(), last_dl_error());

  auto lib = std::make_shared<EngineLibrary>();
  lib->folder = folder;
  abi::GetVersionStrFn version = nullptr;
  // Looked up ahead of the others because it takes no struct and can be called before the layouts
  // are known to match.
  TESSIK_TRY(resolve(handle, engine_file, "SherpaOnnxGetVersionStr", version));
  const char* text = version();
  lib->version = text ? text : "";
  // Only the exact text passes; "1.13.5" would be refused. A null version was stored as empty and
  // is reported as "unknown".
  if (lib->version != abi::kEngineVersion)
    return fail("the speech engine {} is version {}; this build needs {}", engine_file.string(),
                lib->version.empty() ? "unknown" : lib->version, abi::kEngineVersion);

  // The first lookup that fails ends the opening, and the partly filled table is dropped.
  TESSIK_TRY(resolve(handle, engine_file, "SherpaOnnxCreateOfflineRecognizer", lib->create_offline_recognizer));
  TESSIK_TRY(resolve(handle, engine_file, "SherpaOnnxDestroyOfflineRecognizer", lib->destroy_offline_recognizer));
  TESSIK_TRY(resolve(handle, engine_file, "SherpaOnnxCreateOfflineStream", lib->create_offline_stream));
  TESSIK_TRY(resolve(handle, engine_file, "SherpaOnnxDestroyOfflineStream", lib->destroy_offline_stream));
  TESSIK_TRY(resolve(handle, engine_file, "SherpaOnnxAcceptWaveformOffline", lib->accept_waveform_offline));
  TESSIK_TRY(resolve(handle, engine_file, "SherpaOnnxDecodeOfflineStream", lib->decode_offline_stream));
  TESSIK_TRY(resolve(handle, engine_file, "SherpaOnnxGetOfflineStreamResult", lib->get_offline_stream_result));
  TESSIK_TRY(
      resolve(handle, engine_file, "SherpaOnnxDestroyOfflineRecognizerResult", lib->destroy_offline_recognizer_result));
  TESSIK_TRY(
      resolve(handle, engine_file, "SherpaOnnxCreateVoiceActivityDetector", lib->create_voice_activity_detector));
  TESSIK_TRY(
      resolve(handle, engine_file, "SherpaOnnxDestroyVoiceActivityDetector", lib->destroy_voice_activity_detector));
  TESSIK_TRY(resolve(handle, engine_file, "SherpaOnnxVoiceActivityDetectorAcceptWaveform", lib->vad_accept_waveform));
  TESSIK_TRY(resolve(handle, engine_file, "SherpaOnnxVoiceActivityDetectorEmpty", lib->vad_empty));
  TESSIK_TRY(resolve(handle, engine_file, "SherpaOnnxVoiceActivityDetectorDetected", lib->vad_detected));
  TESSIK_TRY(resolve(handle, engine_file, "SherpaOnnxVoiceActivityDetectorPop", lib->vad_pop));
  TESSIK_TRY(resolve(handle, engine_file, "SherpaOnnxVoiceActivityDetectorClear", lib->vad_clear));
  TESSIK_TRY(resolve(handle, engine_file, "SherpaOnnxCreateOfflineTts", lib->create_offline_tts));
  TESSIK_TRY(resolve(handle, engine_file, "SherpaOnnxDestroyOfflineTts", lib->destroy_offline_tts));
  TESSIK_TRY(resolve(handle, engine_file, "SherpaOnnxOfflineTtsGenerate", lib->offline_tts_generate));
  TESSIK_TRY(resolve(handle, engine_file, "SherpaOnnxDestroyOfflineTtsGeneratedAudio", lib->destroy_generated_audio));
  TESSIK_TRY(resolve(handle, engine_file, "SherpaOnnxOfflineTtsNumSpeakers", lib->offline_tts_num_speakers));
  return std::shared_ptr<const EngineLibrary>(std::move(lib));
}

}  // namespace

// The lock is held while a library is opened, so two threads asking for the same folder cannot
// both load it. Callers for other folders wait as well.
Result<std::shared_ptr<const EngineLibrary>> open_engine_library(const std::filesystem::path& folder) {
  static std::mutex mutex;
  static std::map<std::filesystem::path, std::shared_ptr<const EngineLibrary>> opened;
  std::lock_guard lock(mutex);
  // Paths are compared as written, so "/a/b" and "/a/./b" are separate entries.
  if (auto it = opened.find(folder); it != opened.end()) return it->second;
  auto lib = open_uncached(folder);
  // Failures are not remembered: after the package is installed, the next call tries again without
  // a restart.
  if (lib) opened.emplace(folder, *lib);
  return lib;
}

}  // namespace tessik::voice::speech
