// A key held in memory. It has no text form of its own, so it cannot end up
// in a log line or a formatted message by accident: whoever needs the text
// asks for it by name with `expose()`.
#pragma once

#include <string>
#include <utility>

namespace tessik::local_router::keys {

class Secret {
 public:
  Secret() = default;
  explicit Secret(std::string text) : text_(std::move(text)) {}

  const std::string& expose() const { return text_; }
  bool empty() const { return text_.empty(); }

 private:
  std::string text_;
};

}  // namespace tessik::local_router::keys
