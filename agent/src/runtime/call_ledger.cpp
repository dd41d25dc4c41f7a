#include "runtime/call_ledger.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "support/files.h"

namespace tessik::runtime {

namespace {

bool finished(CallState state) { return state == CallState::Ended || state == CallState::Refused; }

// One started call as a line of the file.
std::string line_of(const CallKey& key, std::string_view hash) {
  nlohmann::ordered_json line = {{"source", key.source}, {"callId", key.id}, {"argsSha256", hash}};
  return line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

// The file's text, or its last `kReadWindow` bytes when it is larger; with
// whether that is the whole of it.
Result<std::pair<std::string, bool>> read_newest(const std::filesystem::path& path) {
  auto opened = TESSIK_TRY(support::open_regular_file(path, support::FinalLink::Refuse));
  if (!opened) return std::pair<std::string, bool>{};
  struct stat info {};
  if (::fstat(opened->get(), &info) != 0) return Error{support::system_error_text(errno)};
  const auto size = static_cast<std::uint64_t>(info.st_size);
  const bool whole = size <= CallLedger::kReadWindow;
  if (!whole && ::lseek(opened->get(), static_cast<off_t>(size - CallLedger::kReadWindow), SEEK_SET) < 0)
    return Error{support::system_error_text(errno)};
  auto text = TESSIK_TRY(support::read_up_to(opened->get(), CallLedger::kReadWindow));
  return std::pair{std::move(text), whole};
}

}  // namespace

bool at_work(CallState state) {
  return state == CallState::Seen || state == CallState::Running || state == CallState::Started;
}

CallLedger::CallLedger(std::filesystem::path path, std::size_t capacity, Write write)
    : path_(std::move(path)), capacity_(capacity), write_(std::move(write)) {}

Result<std::unique_ptr<CallLedger>> CallLedger::open(std::filesystem::path path, std::size_t capacity, Write write) {
  std::unique_ptr<CallLedger> ledger(new CallLedger(std::move(path), capacity, std::move(write)));
  auto read = read_newest(ledger->path_);
  if (!read) return ledger->unavailable(read.error());
  const auto& [text, whole] = *read;
  ledger->take_in_lines(text, whole);
  // A line cut short would swallow the next one appended after it; a large
  // file is written anew with its newest calls.
  ledger->torn_ = !text.empty() && text.back() != '\n';
  if (!whole || ledger->file_lines_ > 2 * capacity || ledger->torn_) ledger->write_anew();
  return ledger;
}

void CallLedger::take_in_lines(std::string_view text, bool from_a_line_start) {
  if (!from_a_line_start) {
    // The first piece is the end of a line begun before the window.
    const auto end = text.find('\n');
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
  }
  while (!text.empty()) {
    const auto end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    ++file_lines_;
    // A line cut short by a crash, or edited, says nothing.
    const auto read = nlohmann::json::parse(line, nullptr, false);
    if (!read.is_object()) continue;
    const auto source = read.find("source"), id = read.find("callId"), hash = read.find("argsSha256");
    if (source == read.end() || id == read.end() || hash == read.end() || !source->is_string() ||
        !id->is_string() || !hash->is_string())
      continue;
    keep_started({CallKey{source->get<std::string>(), id->get<std::string>()}, hash->get<std::string>()});
  }
}

Error CallLedger::unavailable(std::string_view why) const {
  return fail("call ledger unavailable ({}): {}", path_.string(), why);
}

Status CallLedger::take_in(const CallKey& key, std::string_view hash) {
  if (key.id.size() > kMaxIdBytes) return fail("call id is longer than {} bytes", kMaxIdBytes);
  std::lock_guard lock(mutex_);
  const auto state = state_locked(key, hash);
  if ((state && at_work(*state)) || started_locked(key, hash)) return Error{std::string(kAlreadyHandled)};
  // Whatever the id named before, it names this call now.
  entries_[key] = Entry{.hash = std::string(hash), .state = CallState::Seen};
  return {};
}

Status CallLedger::start(const CallKey& key, std::string_view hash) {
  std::lock_guard lock(mutex_);
  const std::string line = (torn_ ? "\n" : "") + line_of(key, hash);
  auto file = support::open_regular_file_for_appending(path_, 0600);
  if (!file) return unavailable(file.error());
  struct stat before {};
  if (::fstat(file->get(), &before) != 0) return unavailable(support::system_error_text(errno));
  auto written = write_(file->get(), line);
  if (written && ::fsync(file->get()) != 0) written = Error{support::system_error_text(errno)};
  if (!written) {
    // A piece of a line would swallow the next one, and with it a call that
    // must never run again: cut it off, or begin the next line afresh.
    if (::ftruncate(file->get(), before.st_size) != 0) torn_ = true;
    return unavailable(written.error());
  }
  torn_ = false;
  ++file_lines_;
  keep_started({key, std::string(hash)});
  entries_[key] = Entry{.hash = std::string(hash), .state = CallState::Started};
  if (file_lines_ > 2 * capacity_) write_anew();
  return {};
}

void CallLedger::name_input_window(const CallKey& key, tools::ApprovedWindow window) {
  // A card waits for one person: far fewer than this are ever named at once.
  constexpr std::size_t kKeptWindows = 64;
  std::lock_guard lock(mutex_);
  std::erase_if(input_windows_, [&](const auto& named) { return named.first == key; });
  input_windows_.emplace_back(key, std::move(window));
  if (input_windows_.size() > kKeptWindows) input_windows_.pop_front();
}

std::optional<tools::ApprovedWindow> CallLedger::input_window(const CallKey& key) const {
  std::lock_guard lock(mutex_);
  for (const auto& [named, window] : input_windows_)
    if (named == key) return window;
  return std::nullopt;
}

void CallLedger::set(const CallKey& key, std::string_view hash, CallState state) {
  std::lock_guard lock(mutex_);
  set_locked(key, hash, state);
}

void CallLedger::set_locked(const CallKey& key, std::string_view hash, CallState state) {
  Entry& entry = entries_[key];
  entry = Entry{.hash = std::string(hash), .state = state};
  // A call at work is never forgotten; any other may be, the oldest first.
  if (at_work(state)) return;
  entry.finished = next_finished_++;
  finished_.emplace_back(key, entry.finished);
  while (finished_.size() > capacity_) {
    const auto& [oldest, place] = finished_.front();
    // Only if it has not taken a new state since.
    if (const auto found = entries_.find(oldest); found != entries_.end() && found->second.finished == place)
      entries_.erase(found);
    finished_.pop_front();
  }
}

void CallLedger::let_go(const CallKey& key) {
  std::lock_guard lock(mutex_);
  const auto found = entries_.find(key);
  if (found == entries_.end()) return;
  if (found->second.state == CallState::Seen || found->second.state == CallState::Running)
    entries_.erase(found);
  else if (found->second.state == CallState::Started)
    set_locked(key, std::string(found->second.hash), CallState::Ended);
}

std::optional<CallState> CallLedger::state(const CallKey& key, std::string_view hash) const {
  std::lock_guard lock(mutex_);
  return state_locked(key, hash);
}

std::optional<CallState> CallLedger::state(const CallKey& key) const {
  std::lock_guard lock(mutex_);
  if (const auto found = entries_.find(key); found != entries_.end()) return found->second.state;
  const auto started = started_set_.lower_bound({key, std::string()});
  if (started != started_set_.end() && started->first == key) return CallState::Ended;
  return std::nullopt;
}

std::optional<CallState> CallLedger::state_locked(const CallKey& key, std::string_view hash) const {
  if (const auto found = entries_.find(key); found != entries_.end()) {
    // Another call under the same id counts while it is not finished.
    if (found->second.hash == hash || !finished(found->second.state)) return found->second.state;
  }
  if (started_locked(key, hash)) return CallState::Ended;
  return std::nullopt;
}

bool CallLedger::started_locked(const CallKey& key, std::string_view hash) const {
  return started_set_.contains({key, std::string(hash)});
}

void CallLedger::keep_started(Started call) {
  if (!started_set_.emplace(call.key, call.hash).second) return;
  started_.push_back(std::move(call));
  while (started_.size() > capacity_) {
    started_set_.erase({started_.front().key, started_.front().hash});
    started_.pop_front();
  }
}

// The newest started calls replace the file in one rename; a file that
// cannot be replaced stays as it was, only longer (and a last line cut
// short still has the next one begin afresh).
void CallLedger::write_anew() {
  std::string text;
  for (const auto& call : started_) text += line_of(call.key, call.hash);
  if (support::replace_file(path_, text, {.mode = 0600, .create_folder = false})) return;
  file_lines_ = started_.size();
  torn_ = false;
}

Error CallLedger::known(std::string_view id, CallState state) {
  if (at_work(state)) return fail("call \"{}\" is running", id);
  return fail("call \"{}\" was already decided or run", id);
}

}  // namespace tessik::runtime
