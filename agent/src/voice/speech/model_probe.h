// The first load of a model happens in a short-lived child process: the
// speech engine ends the whole process on some malformed files that no check
// of ours can rule out, so a model reaches the application's own engine only
// after it loaded in a child. Models that loaded are remembered (by path,
// size and modification time) for the rest of the process.
#pragma once

#include <chrono>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "support/result.h"
#include "voice/models/model_paths.h"

namespace tessik::voice::speech {

// What the child is to load: a kind and its arguments, as the probe program
// takes them on its command line.
struct ProbeRequest {
  std::string kind;  // "recognizer", "detector" or "synthesizer"
  std::vector<std::string> arguments;
};

ProbeRequest recognizer_probe(const models::WhisperPaths& paths, const std::string& language);
ProbeRequest detector_probe(const std::filesystem::path& model, float threshold);
ProbeRequest synthesizer_probe(const models::KokoroPaths& paths);

class ModelProbe {
 public:
  // `program` is the probe program; it opens the engine in `engine_folder`.
  ModelProbe(std::filesystem::path program, std::filesystem::path engine_folder,
             std::chrono::milliseconds time_limit = std::chrono::seconds(180));

  // Success once the model has loaded in a child; otherwise why it did not
  // (the engine's own text, or how the child ended).
  Status check(const ProbeRequest& request);

 private:
  std::filesystem::path program_;
  std::filesystem::path engine_folder_;
  std::chrono::milliseconds time_limit_;
  std::mutex mutex_;
  std::set<std::string> loaded_;
};

// The probe program's body: argv is {program, engine folder, kind, arguments…}.
// Loads the model, prints "ok" or the reason on standard output, and returns
// the exit code (0 when it loaded, 3 when it did not, 2 for bad arguments).
int run_probe_program(int argc, char** argv);

}  // namespace tessik::voice::speech
