// A clipboard in memory, so the clipboard tools and dictation's paste need
// no display. Another program's writing and selecting are simulated with
// `set` and `set_primary`.
#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "platform/clipboard.h"

namespace tessik::test {

class FakeClipboard final : public platform::Clipboard {
 public:
  // Another program puts this text on the clipboard; no value: it empties it
  // (or holds only a picture).
  void set(std::optional<std::string> text) {
    std::lock_guard lock(mutex_);
    formats_.clear();
    if (text) formats_.push_back(text_format(std::move(*text)));
    ours_ = 0;
    ++changes_;
  }
  // Another program's clipboard with these formats.
  void set_formats(std::vector<platform::ClipboardFormat> formats) {
    std::lock_guard lock(mutex_);
    formats_ = std::move(formats);
    ours_ = 0;
    ++changes_;
  }
  std::optional<std::string> text() const {
    std::lock_guard lock(mutex_);
    return text_locked();
  }
  std::vector<platform::ClipboardFormat> formats() const {
    std::lock_guard lock(mutex_);
    return formats_;
  }
  // The text selected last, in the application with this process id.
  void set_primary(std::optional<std::string> text, std::optional<std::int32_t> pid) {
    std::lock_guard lock(mutex_);
    primary_ = std::move(text);
    primary_pid_ = pid;
  }
  // The next operations fail with this error.
  void fail_with(platform::ClipboardFailure failure, std::string detail) {
    std::lock_guard lock(mutex_);
    error_ = platform::ClipboardError{failure, std::move(detail)};
  }
  // Snapshots say this could not be read in full; empty: they are complete.
  void leave_out(std::string what) {
    std::lock_guard lock(mutex_);
    left_out_ = std::move(what);
  }
  int writes() const {
    std::lock_guard lock(mutex_);
    return writes_;
  }

  platform::ClipboardResult<std::optional<std::string>> read_text(platform::Selection which,
                                                                  std::chrono::milliseconds) override {
    std::lock_guard lock(mutex_);
    if (error_) return *error_;
    if (which == platform::Selection::Primary) return primary_;
    return text_locked();
  }
  platform::ClipboardResult<platform::ClipboardOffer> write_text(std::string text) override {
    std::lock_guard lock(mutex_);
    if (error_) return *error_;
    ++writes_;
    formats_.clear();
    formats_.push_back(text_format(std::move(text)));
    ++changes_;
    return ours_ = ++offers_;
  }
  platform::ClipboardResult<platform::ClipboardSnapshot> snapshot() override {
    std::lock_guard lock(mutex_);
    if (error_) return *error_;
    return platform::ClipboardSnapshot{formats_, left_out_};
  }
  platform::ClipboardResult<bool> restore(const platform::ClipboardSnapshot& snapshot,
                                          std::optional<platform::ClipboardOffer> only_over) override {
    std::lock_guard lock(mutex_);
    if (error_) return *error_;
    if (only_over && (ours_ == 0 || ours_ != *only_over)) return false;
    ++writes_;
    formats_ = snapshot.formats;
    ours_ = formats_.empty() ? 0 : ++offers_;
    ++changes_;
    return true;
  }
  bool holds(platform::ClipboardOffer offer) override {
    std::lock_guard lock(mutex_);
    return offer != 0 && ours_ == offer;
  }
  std::uint64_t change_count() override {
    std::lock_guard lock(mutex_);
    return changes_;
  }
  std::optional<std::int32_t> owner_pid(platform::Selection which) override {
    std::lock_guard lock(mutex_);
    return which == platform::Selection::Primary ? primary_pid_ : std::nullopt;
  }

 private:
  static platform::ClipboardFormat text_format(std::string text) {
    platform::ClipboardFormat format;
    format.target = format.type = "UTF8_STRING";
    format.data = std::move(text);
    return format;
  }
  std::optional<std::string> text_locked() const {
    for (const auto& format : formats_)
      if (format.target == "UTF8_STRING") return format.data;
    return std::nullopt;
  }

  mutable std::mutex mutex_;
  std::vector<platform::ClipboardFormat> formats_;
  platform::ClipboardOffer ours_ = 0;  // the offer the clipboard holds; 0: another program's
  platform::ClipboardOffer offers_ = 0;
  std::uint64_t changes_ = 0;
  int writes_ = 0;
  std::optional<std::string> primary_;
  std::optional<std::int32_t> primary_pid_;
  std::optional<platform::ClipboardError> error_;
  std::string left_out_;
};

}  // namespace tessik::test
