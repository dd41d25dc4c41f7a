// Audit log costs: one append (open, write, sync, close) and verifying a log
// of 100,000 lines (one read, one pass), also beside `sha256sum` over the
// same file.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "audit/audit_log.h"
#include "audit/verify.h"

namespace {

using namespace tessik;

class ScratchFolder {
 public:
  ScratchFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tessik-bench-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~ScratchFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

audit::AuditEntry sample_entry() {
  return audit::AuditEntry{.phase = audit::Phase::Done,
                           .source = "cloud",
                           .call_id = "call-0123456789",
                           .tool = "read_text_file",
                           .risk = "read",
                           .ok = true,
                           .detail = "ok, 1234 characters returned",
                           .args_sha256 = std::string(64, 'a'),
                           .at_ms = 1'700'000'000'000};
}

void BM_AppendOneLine(benchmark::State& state) {
  ScratchFolder folder;
  auto log = audit::AuditLog::open(folder.path() / "audit.jsonl");
  if (!log) {
    state.SkipWithError(log.error().c_str());
    return;
  }
  const auto entry = sample_entry();
  for (auto _ : state) {
    if (auto appended = log->append(entry); !appended) {
      state.SkipWithError(appended.error().c_str());
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AppendOneLine)->Unit(benchmark::kMicrosecond);

constexpr int kLines = 100'000;

// One log of 100,000 lines (34 MB) for the verification benchmarks, written
// directly rather than through 100,000 synced appends.
const std::filesystem::path& log_of_100k_lines() {
  static ScratchFolder folder;
  static const std::filesystem::path path = [] {
    auto path = folder.path() / "audit.jsonl";
    std::string text;
    std::string prev(audit::kZeroHash);
    const auto entry = sample_entry();
    for (int i = 0; i < kLines; ++i) {
      const audit::AuditRecord record{.seq = static_cast<std::uint64_t>(i),
                                      .at_ms = entry.at_ms + i,
                                      .phase = entry.phase,
                                      .source = entry.source,
                                      .call_id = entry.call_id,
                                      .tool = entry.tool,
                                      .risk = entry.risk,
                                      .ok = entry.ok,
                                      .detail = entry.detail,
                                      .args_sha256 = entry.args_sha256,
                                      .prev = prev};
      const std::string line = audit::to_line(record);
      prev = audit::line_hash(line);
      text += line;
      text += '\n';
    }
    FILE* file = std::fopen(path.c_str(), "wb");
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
    return path;
  }();
  return path;
}

bool verifies_whole(const std::filesystem::path& path) {
  auto result = audit::verify_file(path);
  const auto* chain = std::get_if<audit::VerifiedChain>(&result);
  return chain && chain->lines == kLines;
}

void BM_Verify100kLines(benchmark::State& state) {
  const auto& path = log_of_100k_lines();
  state.counters["file_MB"] = static_cast<double>(std::filesystem::file_size(path)) / 1e6;
  for (auto _ : state) {
    if (!verifies_whole(path)) {
      state.SkipWithError("the generated log did not verify");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * kLines);
}
BENCHMARK(BM_Verify100kLines)->Unit(benchmark::kMillisecond);

// `sha256sum` over the same file, started as a program as a user would run
// it; its output is dropped.
bool run_sha256sum(const std::filesystem::path& path) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  std::string program = "sha256sum";
  std::string file = path.string();
  char* argv[] = {program.data(), file.data(), nullptr};
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, "sha256sum", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return false;
  int status = 0;
  return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Verification and `sha256sum` in turn on the same file, so both see the
// same load; "speed_vs_sha256sum" is sha256sum's time over ours (above 1:
// faster than sha256sum).
void BM_VerifyBesideSha256sum(benchmark::State& state) {
  const auto& path = log_of_100k_lines();
  using Clock = std::chrono::steady_clock;
  Clock::duration ours{}, theirs{};
  for (auto _ : state) {
    const auto t0 = Clock::now();
    const bool verified = verifies_whole(path);
    const auto t1 = Clock::now();
    const bool hashed = run_sha256sum(path);
    const auto t2 = Clock::now();
    if (!verified || !hashed) {
      state.SkipWithError(verified ? "sha256sum failed" : "the generated log did not verify");
      break;
    }
    ours += t1 - t0;
    theirs += t2 - t1;
  }
  const auto ms = [&](Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count() / static_cast<double>(state.iterations());
  };
  if (state.iterations() > 0) {
    state.counters["verify_ms"] = ms(ours);
    state.counters["sha256sum_ms"] = ms(theirs);
    state.counters["speed_vs_sha256sum"] = ms(theirs) / ms(ours);
  }
}
BENCHMARK(BM_VerifyBesideSha256sum)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
