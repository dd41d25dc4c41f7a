/*
 * Runs both sides of the trial load. In the application, ModelProbe::check turns a ProbeRequest
 * into a command line, waits for the child and translates its exit into a Status; in the child,
 * run_probe_program opens the engine and load_here creates the requested object. The two sides
 * agree on the order of the arguments and on the exit code kNotLoaded, so a change to one needs
 * the same change in the other.
 */
#include "voice/speech/model_probe.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <cstdio>
#include <cstdlib>

#include "support/process.h"
#include "voice/speech/engine_objects.h"

namespace tessik::voice::speech {

namespace {

// The exit code of a child that could not load its model.
constexpr int kNotLoaded = 3;

// Applied to each argument alike: one that stat cannot find, such as a language, stands for
// itself. A file that changes size or modification time gets a new identity and is therefore
// loaded in a child again.
std::string file_identity(const std::string& argument) {
  struct stat st {};
  if (::stat(argument.c_str(), &st) != 0) return argument;
  return fmt::format("{}|{}|{}.{}", argument, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
}

std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  return text;
}

// Blocks the calling thread: run() returns when the coroutine has finished, so get() has its
// result ready, or rethrows what it threw.
support::ProcessResult run_child(support::ProcessSpec spec) {
  boost::asio::io_context io;
  auto future = boost::asio::co_spawn(io, support::run_process(std::move(spec)), boost::asio::use_future);
  io.run();
  return future.get();
}

// The indices follow the order in which the *_probe functions list their arguments. The created
// object is dropped at once, as the load itself is the answer.
Status load_here(const std::shared_ptr<const EngineLibrary>& lib, const std::string& kind,
                 const std::vector<std::string>& a) {
  if (kind == "recognizer" && a.size() == 4) {
    auto made = create_recognizer(lib, models::WhisperPaths{a[0], a[1], a[2]}, a[3]);
    if (!made) return std::move(made).take_error();
    return {};
  }
  if (kind == "detector" && a.size() == 2) {
    auto made = create_detector(lib, a[0], std::strtof(a[1].c_str(), nullptr));
    if (!made) return std::move(made).take_error();
    return {};
  }
  if (kind == "synthesizer" && a.size() == 7) {
    auto made = create_synthesizer(lib, models::KokoroPaths{a[0], a[1], a[2], a[3], a[4], a[5], a[6]});
    if (!made) return std::move(made).take_error();
    return {};
  }
  return fail("unknown probe request");
}

}  // namespace

ProbeRequest recognizer_probe(const models::WhisperPaths& paths, const std::string& language) {
  return {"recognizer", {paths.encoder.string(), paths.decoder.string(), paths.tokens.string(), language}};
}

ProbeRequest detector_probe(const std::filesystem::path& model, float threshold) {
  // "{}" writes the shortest text that reads back as the same float, so the child tests the very
  // threshold asked for.
  return {"detector", {model.string(), fmt::format("{}", threshold)}};
}

ProbeRequest synthesizer_probe(const models::KokoroPaths& p) {
  return {"synthesizer",
          {p.model.string(), p.voices.string(), p.tokens.string(), p.espeak_data.string(), p.dict.string(),
           p.lexicon_us_en.string(), p.lexicon_zh.string()}};
}

ModelProbe::ModelProbe(std::filesystem::path program, std::filesystem::path engine_folder,
                       std::chrono::milliseconds time_limit)
    : program_(std::move(program)), engine_folder_(std::move(engine_folder)), time_limit_(time_limit) {}

Status ModelProbe::check(const ProbeRequest& request) {
  std::string key = request.kind;
  for (const auto& argument : request.arguments) key += "\n" + file_identity(argument);
  // Held while the child runs, so checks take turns: a second caller with the same files waits,
  // then finds the key and starts no child. Failures are not stored and are tried again on the
  // next call.
  std::lock_guard lock(mutex_);
  if (loaded_.contains(key)) return {};

  support::ProcessSpec spec;
  spec.program = program_.string();
  spec.arguments = {engine_folder_.string(), request.kind};
  spec.arguments.insert(spec.arguments.end(), request.arguments.begin(), request.arguments.end());
  spec.output_limit = 4096;
  spec.time_limit = time_limit_;
  const auto result = run_child(std::move(spec));
  if (const auto* error = std::get_if<support::ProcessError>(&result)) {
    if (error->failure == support::ProcessFailure::TimedOut)
      return fail("loading these files took longer than {} seconds", time_limit_.count() / 1000);
    return fail("cannot start the model check {}: {}", program_.string(), error->detail);
  }
  const auto& output = std::get<support::ProcessOutput>(result);
  if (output.status.success()) {
    loaded_.insert(std::move(key));
    return {};
  }
  // Output counts as the reason only with kNotLoaded; a signal, another code or an empty text is
  // reported as the way the child ended.
  if (!output.status.signalled && output.status.code == kNotLoaded && !trimmed(output.output).empty())
    return fail("{}", trimmed(output.output));
  return fail("the speech engine ended while loading these files ({})", output.status.describe());
}

int run_probe_program(int argc, char** argv) {
  if (argc < 3) {
    std::fputs("usage: tessik-speech-probe ENGINE-FOLDER KIND ARGUMENTS...\n", stderr);
    return 2;
  }
  // Empty when argc is 3; load_here then refuses the request by its argument count.
  const std::vector<std::string> arguments(argv + 3, argv + argc);
  Status loaded = [&]() -> Status {
    auto lib = open_engine_library(argv[1]);
    if (!lib) return std::move(lib).take_error();
    return load_here(*lib, argv[2], arguments);
  }();
  if (loaded) {
    std::fputs("ok\n", stdout);
    return 0;
  }
  std::fputs((loaded.error() + "\n").c_str(), stdout);
  return kNotLoaded;
}

}  // namespace tessik::voice::speech
