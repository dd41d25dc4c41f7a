// Audit log costs: one append (open, write, sync, close) and verifying a log
// of 100,000 lines (one read, one pass).
#include <stdlib.h>

#include <benchmark/benchmark.h>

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

void BM_Verify100kLines(benchmark::State& state) {
  constexpr int kLines = 100'000;
  ScratchFolder folder;
  const auto path = folder.path() / "audit.jsonl";
  {
    // Written directly rather than through 100,000 synced appends.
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
    state.counters["file_MB"] = static_cast<double>(text.size()) / 1e6;
  }
  for (auto _ : state) {
    auto result = audit::verify_file(path);
    const auto* chain = std::get_if<audit::VerifiedChain>(&result);
    if (!chain || chain->lines != kLines) {
      state.SkipWithError("the generated log did not verify");
      break;
    }
    benchmark::DoNotOptimize(chain);
  }
  state.SetItemsProcessed(state.iterations() * kLines);
}
BENCHMARK(BM_Verify100kLines)->Unit(benchmark::kMillisecond);

}  // namespace
