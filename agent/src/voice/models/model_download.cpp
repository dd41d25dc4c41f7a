/*
 * Fetches speech models over https, checks them and has them installed, one after the other.
 * download_models takes the caller's flag so that one run goes at a time, refuses sets that cannot
 * be checked, and awaits install. That walks the required records and, for each one not yet
 * installed, awaits download_verified and then runs install_archive on the blocking pool. A file
 * reaches the installer only after its size and digest match its record. Failures travel as
 * DownloadError and get the model's id in front on the way out.
 */
#include "voice/models/model_download.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <cerrno>
#include <charconv>

#include "support/crypto.h"
#include "support/files.h"
#include "support/json_write.h"
#include "support/unique_fd.h"
#include "voice/models/model_digest.h"
#include "voice/models/model_install.h"
#include "voice/models/model_paths.h"

namespace tessik::voice::models {

namespace fs = std::filesystem;
template <class T>
using DownloadResult = support::Result<T, DownloadError>;

namespace {

DownloadError failed(std::string message, DownloadErrorCode code = DownloadErrorCode::DownloadFailed) {
  return DownloadError{std::move(message), code};
}

// Other 3xx answers, such as 304, are not followed and end in fetch_head as a failed status.
bool is_redirect(std::uint16_t status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The redirect's target, resolved against the address that answered; only
// https is followed.
Result<std::string> redirect_target(const std::string& from, std::string_view location) {
  // The base must be a full address, while the location may be relative: "/b/file" keeps the
  // scheme and host of the address that answered.
  auto base = boost::urls::parse_uri(from);
  auto reference = boost::urls::parse_uri_reference(location);
  if (!base || !reference) return fail("download failed: the redirect's address is invalid");
  boost::urls::url resolved;
  if (auto r = boost::urls::resolve(*base, *reference, resolved); !r)
    return fail("download failed: the redirect's address is invalid");
  // Checked after resolving, so a relative location passes with the https it inherits, and a
  // location that names http is refused.
  if (resolved.scheme() != "https") return fail("download failed: a redirect to a non-https address was refused");
  return std::string(resolved.buffer());
}

// 60000 ms reads "60 seconds"; 1500 ms is no whole number of seconds and reads "1500 ms".
std::string stall_text(std::chrono::milliseconds limit) {
  if (limit.count() % 1000 == 0) return fmt::format("download stalled for {} seconds", limit.count() / 1000);
  return fmt::format("download stalled for {} ms", limit.count());
}

std::optional<std::uint64_t> parse_length(std::optional<std::string_view> header) {
  if (!header || header->empty()) return std::nullopt;
  std::uint64_t value = 0;
  const auto* end = header->data() + header->size();
  const auto [ptr, ec] = std::from_chars(header->data(), end, value);
  // The whole header must be a number that fits 64 bits: "12x", "+5" and an overflowing value all
  // count as no length.
  if (ec != std::errc{} || ptr != end) return std::nullopt;
  return value;
}

// Sends GET, following redirects; the final answer's head, or the failure.
support::awaitable<DownloadResult<std::unique_ptr<support::HttpResponse>>> fetch_head(const support::HttpClient& client,
                                                                                      std::string url,
                                                                                      const DownloadLimits& limits) {
  // Covers the first address; redirect_target covers the later ones, so every hop uses https.
  if (!url.starts_with("https://")) co_return failed("download failed: only https addresses are fetched");
  for (int redirects = 0;; ++redirects) {
    // Set anew for each hop, 30 s + 90 s = 120 s with the default limits, so a chain of redirects
    // does not share one deadline.
    const auto deadline = std::chrono::steady_clock::now() + limits.connect + limits.head;
    support::HttpRequest request;
    request.url = url;
    auto sent = co_await client.send(std::move(request), deadline);
    if (!sent) co_return failed(fmt::format("download failed: {}", sent.error()));
    std::unique_ptr<support::HttpResponse> response = std::move(sent).value();
    const auto status = response->status();
    if (is_redirect(status)) {
      const auto location = response->header("location");
      if (!location) co_return failed(fmt::format("download failed: HTTP status {} without a location", status));
      // `redirects` counts those already followed: with a limit of 10 the tenth is still followed
      // and the eleventh fails. A limit of 0 refuses the first.
      if (redirects >= limits.max_redirects) co_return failed("download failed: too many redirects");
      auto next = redirect_target(url, *location);
      if (!next) co_return failed(next.error());
      url = std::move(next).value();
      continue;
    }
    if (status < 200 || status > 299) co_return failed(fmt::format("download failed: HTTP status {}", status));
    co_return std::move(response);
  }
}

// Parameters are taken by value so that the coroutine's frame owns them across suspensions. Only
// the record is a pointer, and it must outlive the task.
support::awaitable<DownloadResult<fs::path>> download_verified_task(fs::path models_dir, const ModelSpec* spec_ptr,
                                                                    ProgressSink progress, DownloadOptions options) {
  const ModelSpec& spec = *spec_ptr;
  const fs::path folder = partial_dir(models_dir);
  {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) co_return io_error("cannot create the download folder", ec);
  }
  // Without a published digest no file can pass the check, so none is
  // fetched (the download command refuses such a set before this).
  if (!has_recorded_digest(spec))
    co_return failed("checksum mismatch: no expected checksum is recorded for this model",
                     DownloadErrorCode::ChecksumMismatch);
  const fs::path target = download_file(models_dir, spec);
  {
    std::error_code ec;
    const auto size = fs::file_size(target, ec);
    // A complete file from an earlier run is used again without any request. The size is compared
    // first, which spares hashing a partial file; a file that fails either test is downloaded
    // anew.
    if (!ec && size == spec.size && verify_sha256(target, spec.sha256)) co_return target;
  }

  auto client_options = options.client;
  client_options.connect_timeout = options.limits.connect;
  client_options.max_idle_per_host = 0;
  auto client = support::HttpClient::create(std::move(client_options));
  if (!client) co_return failed(client.error());

  auto head = co_await fetch_head(*client, std::string(spec.url), options.limits);
  if (!head) co_return std::move(head).take_error();
  std::unique_ptr<support::HttpResponse> response = std::move(head).value();
  // Only the progress events use this total. The checks below go by the catalogue's size, whatever
  // the server announces.
  const std::uint64_t total = parse_length(response->header("content-length")).value_or(spec.size);

  // O_TRUNC starts from an empty file, so a partial download is not resumed. O_NOFOLLOW makes the
  // open fail when the target itself is a symbolic link, instead of writing through it.
  support::UniqueFd out{::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644)};
  const std::string write_context = fmt::format("cannot write {}", target.string());
  if (!out) co_return io_error(write_context, errno);

  std::shared_ptr<const support::Clock> clock = options.clock;
  if (!clock) clock = std::make_shared<support::MonotonicClock>();
  support::Sha256Stream digest;
  std::uint64_t received = 0;
  // Starting from now holds back the first event for a full interval: with 250 ms and a start at
  // 1000, no event comes before 1250.
  std::uint64_t progress_at = clock->now_ms();
  const std::string id(spec.id);
  for (;;) {
    // The deadline is renewed for every piece, so a slow but steady download may take as long as
    // it needs; only a gap longer than the stall limit ends it.
    auto piece = co_await response->read_some(std::chrono::steady_clock::now() + options.limits.stall);
    if (!piece) {
      if (piece.failure().kind == support::HttpErrorKind::TimedOut) co_return failed(stall_text(options.limits.stall));
      co_return failed(fmt::format("download interrupted: {}", piece.error()));
    }
    // A result without a piece marks the end of the body.
    if (!piece->has_value()) break;
    const std::string& bytes = **piece;
    received += bytes.size();
    // More than the published length can only be wrong: stop before the disk fills.
    if (received > spec.size) break;
    // Hashed while it arrives, so the finished file need not be read back.
    digest.update(bytes);
    if (auto written = support::write_all(out.get(), bytes); !written) co_return io_error(write_context, errno);
    const auto now = clock->now_ms();
    if (now - progress_at >= options.limits.progress_interval_ms) {
      if (progress) progress(ModelsProgress{id, received, total, false});
      progress_at = now;
    }
  }
  // Sent whatever the interval, so the last count is reported even for a body that is too short or
  // too long. `done` stays false because the installation still follows.
  if (progress) progress(ModelsProgress{id, received, total, false});
  // Catches a body that ended early as well as the break above for one that is too long.
  if (received != spec.size)
    co_return failed(fmt::format("download interrupted: expected {} bytes, received {}", spec.size, received));
  const std::string computed = digest.finish_hex();
  if (!digest_matches(computed, spec.sha256))
    co_return failed(fmt::format("checksum mismatch: expected {}, got {}", spec.sha256, computed),
                     DownloadErrorCode::ChecksumMismatch);
  co_return target;
}

// A failed removal is ignored so that it cannot replace the result being reported.
void remove_quietly(const fs::path& path) {
  std::error_code ignored;
  fs::remove(path, ignored);
}

support::awaitable<DownloadResult<void>> install_task(fs::path models_dir, std::string stt_model, ProgressSink progress,
                                                      support::BlockingPool* pool, DownloadOptions options) {
  {
    std::error_code ec;
    fs::create_directories(models_dir, ec);
    if (ec) co_return io_error(fmt::format("cannot create {}", models_dir.string()), ec);
  }
  // These pointers lead into the catalogue that `options` keeps alive, or into the built-in one.
  // `options` must therefore stay in this frame: the loop passes copies and never moves it away.
  auto specs = required(stt_model, options.specs());
  if (!specs) co_return failed(specs.error());
  // Stops at the first failure but keeps the models installed before it, so the next run skips
  // those and goes on with the one that failed.
  for (const ModelSpec* spec : *specs) {
    if (is_installed(models_dir, *spec)) continue;
    const fs::path file = download_file(models_dir, *spec);
    auto fetched = co_await download_verified(models_dir, *spec, progress, options);
    if (!fetched) {
      remove_quietly(file);
      co_return std::move(fetched).take_error().with_model(spec->id);
    }
    // Kept aside so that the downloaded file is removed after success and failure alike, before
    // the error is returned.
    std::optional<DownloadError> install_failure;
    // A named job: GCC 12 destroys a temporary lambda in a co_await twice.
    auto job = [models_dir, spec, file] { return install_archive(models_dir, *spec, file); };
    try {
      auto installed = co_await support::run_blocking(*pool, std::move(job));
      if (!installed) install_failure = std::move(installed).take_error();
    } catch (const std::exception& e) {
      // A cancellation is no installer failure and must reach the caller as it is. It skips the
      // removal below, so the file stays and a later run can use it after checking it.
      if (support::is_cancellation(e)) throw;
      install_failure = failed(fmt::format("installer crashed: {}", e.what()));
    }
    remove_quietly(file);
    if (install_failure) co_return std::move(*install_failure).with_model(spec->id);
    // The only event with `done` set, sent once the model is in place. Models that were already
    // installed send none.
    if (progress) progress(ModelsProgress{std::string(spec->id), spec->size, spec->size, true});
  }
  co_return DownloadResult<void>{};
}

support::awaitable<Status> download_models_task(std::atomic<bool>* downloading, fs::path models_dir,
                                                std::string stt_model, ProgressSink progress,
                                                std::function<void(const DownloadError&)> on_error,
                                                support::BlockingPool* pool, DownloadOptions options) {
  // exchange returns the old value, so just one of several simultaneous callers goes on. The
  // others leave before `clear` exists and so cannot reset the flag of the running download.
  if (downloading->exchange(true)) co_return fail("models are already downloading");
  // Resets the flag on every later exit, also by an exception or when the suspended coroutine is
  // destroyed. The flag must outlive the task.
  struct Clear {
    std::atomic<bool>* flag;
    ~Clear() { flag->store(false); }
  } clear{downloading};
  {
    // Has to come before the call of install, which moves `options` away. A refusal here means
    // that nothing is fetched, not even the models that could be.
    auto models = required_models(models_dir, stt_model, options.specs());
    // An unknown setting is left to the installation, which reports it.
    if (models)
      if (auto refusal = download_refusal(models_dir, *models)) co_return Error{std::move(*refusal)};
  }
  auto done = co_await install(models_dir, std::move(stt_model), std::move(progress), *pool, std::move(options));
  if (done) co_return Status{};
  // Gets the error with its code, and only for failures of install; "already downloading" and a
  // refusal are told by the returned status alone.
  if (on_error) on_error(done.failure());
  co_return Error{done.error()};
}

}  // namespace

std::string models_progress_json(const ModelsProgress& progress) {
  // The ordered variant keeps the keys in the order they are set here.
  nlohmann::ordered_json out;
  out["model"] = progress.model;
  out["downloadedBytes"] = progress.downloaded_bytes;
  out["totalBytes"] = progress.total_bytes;
  out["done"] = progress.done;
  return support::json::compact(out);
}

std::optional<std::string> download_refusal(const fs::path& models_dir, const std::vector<RequiredModel>& models) {
  std::vector<std::string> ids;
  // An installed model without a checksum is no obstacle, since it will not be fetched.
  for (const auto& model : models)
    if (!model.installed && !model.can_download) ids.push_back(model.id);
  if (ids.empty()) return std::nullopt;
  std::string names = ids.front();
  // Joins the names as a sentence does: one stays alone, two give "a and b", three give "a, b and
  // c".
  for (std::size_t i = 1; i < ids.size(); ++i) names += (i + 1 == ids.size() ? " and " : ", ") + ids[i];
  const bool one = ids.size() == 1;
  return fmt::format(
      "This build cannot download the speech model{} {}, because no checksum is recorded to check {} against; "
      "install {} by hand in {} as the README's \"Speech models\" section shows.",
      one ? "" : "s", names, one ? "it" : "them", one ? "it" : "them", models_dir.string());
}

// The download writes to this path and install removes it, so both must take it from here. For
// silero-vad the name is "silero-vad.download".
fs::path download_file(const fs::path& models_dir, const ModelSpec& spec) {
  return partial_dir(models_dir) / (std::string(spec.id) + ".download");
}

// Plain functions in front of the coroutines: GCC 12 destroys a lambda or
// braced-list argument of a coroutine twice.
support::awaitable<DownloadResult<fs::path>> download_verified(const fs::path& models_dir, const ModelSpec& spec,
                                                               ProgressSink progress, DownloadOptions options) {
  // `models_dir` is copied into the task, but `spec` is passed on by address and must live until
  // the task ends.
  return download_verified_task(models_dir, &spec, std::move(progress), std::move(options));
}

support::awaitable<DownloadResult<void>> install(const fs::path& models_dir, std::string stt_model,
                                                 ProgressSink progress, support::BlockingPool& pool,
                                                 DownloadOptions options) {
  // The pool is kept as a pointer and must outlive the task.
  return install_task(models_dir, std::move(stt_model), std::move(progress), &pool, std::move(options));
}

support::awaitable<Status> download_models(std::atomic<bool>& downloading, fs::path models_dir, std::string stt_model,
                                           ProgressSink progress, std::function<void(const DownloadError&)> on_error,
                                           support::BlockingPool& pool, DownloadOptions options) {
  // The flag and the pool are passed by address, so both must live until the task ends; everything
  // else moves into it.
  return download_models_task(&downloading, std::move(models_dir), std::move(stt_model), std::move(progress),
                              std::move(on_error), &pool, std::move(options));
}

}  // namespace tessik::voice::models
