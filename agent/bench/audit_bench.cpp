// Audit log costs: one append (open, write, sync, close) and verifying a log
// of 100,000 lines (one read, one pass), also beside `sha256sum` and
// `openssl dgst -sha256` over the same file.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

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

// A program hashing the same file, started as a user would run it; its
// output is dropped. Adds the CPU time it used (user and system) to `cpu`.
bool run_hasher(std::vector<std::string> argv_text, std::chrono::nanoseconds& cpu) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  for (auto& text : argv_text) argv.push_back(text.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return false;
  int status = 0;
  struct rusage usage {};
  if (::wait4(pid, &status, 0, &usage) != pid) return false;
  const auto time = [](const timeval& t) {
    return std::chrono::seconds(t.tv_sec) + std::chrono::microseconds(t.tv_usec);
  };
  cpu += time(usage.ru_utime) + time(usage.ru_stime);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// CPU time of this thread.
std::chrono::nanoseconds thread_cpu() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

// Verification, `sha256sum` and `openssl dgst -sha256` in turn on the same
// file, so all three see the same load. "speed_vs_sha256sum" is
// sha256sum's time over ours (above 1: faster than sha256sum), in wall time
// and, less swayed by a busy machine, in CPU time ("_cpu"). Debian 12's
// sha256sum hashes in portable C; OpenSSL uses the CPU's SHA instructions
// where it has them (as verification does, through libcrypto), so
// "speed_vs_openssl" is the figure against a sha256sum that uses them too
// (openssl takes about 6 ms more to start than sha256sum).
void BM_VerifyBesideSha256sum(benchmark::State& state) {
  const auto& path = log_of_100k_lines();
  using Clock = std::chrono::steady_clock;
  Clock::duration ours{}, sha256sum{}, openssl{};
  std::chrono::nanoseconds ours_cpu{}, sha256sum_cpu{}, openssl_cpu{};
  for (auto _ : state) {
    const auto t0 = Clock::now();
    const auto c0 = thread_cpu();
    const bool verified = verifies_whole(path);
    ours_cpu += thread_cpu() - c0;
    const auto t1 = Clock::now();
    const bool hashed = run_hasher({"sha256sum", path.string()}, sha256sum_cpu);
    const auto t2 = Clock::now();
    const bool digested = run_hasher({"openssl", "dgst", "-sha256", path.string()}, openssl_cpu);
    const auto t3 = Clock::now();
    if (!verified || !hashed || !digested) {
      state.SkipWithError(!verified ? "the generated log did not verify"
                          : !hashed ? "sha256sum failed"
                                    : "openssl dgst failed");
      break;
    }
    ours += t1 - t0;
    sha256sum += t2 - t1;
    openssl += t3 - t2;
  }
  const auto ms = [&](std::chrono::nanoseconds d) {
    return std::chrono::duration<double, std::milli>(d).count() / static_cast<double>(state.iterations());
  };
  if (state.iterations() > 0) {
    state.counters["verify_ms"] = ms(ours);
    state.counters["sha256sum_ms"] = ms(sha256sum);
    state.counters["openssl_ms"] = ms(openssl);
    state.counters["speed_vs_sha256sum"] = ms(sha256sum) / ms(ours);
    state.counters["speed_vs_openssl"] = ms(openssl) / ms(ours);
    state.counters["verify_cpu_ms"] = ms(ours_cpu);
    state.counters["sha256sum_cpu_ms"] = ms(sha256sum_cpu);
    state.counters["openssl_cpu_ms"] = ms(openssl_cpu);
    state.counters["speed_vs_sha256sum_cpu"] = ms(sha256sum_cpu) / ms(ours_cpu);
    state.counters["speed_vs_openssl_cpu"] = ms(openssl_cpu) / ms(ours_cpu);
  }
}
BENCHMARK(BM_VerifyBesideSha256sum)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
