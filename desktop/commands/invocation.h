// One call of a page: the command's name, its argument object and the label
// of the window that sent it, with the reading of arguments and managed
// state that every command body shares.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "support/json_record.h"
#include "support/result.h"

namespace tessik::desktop::commands {

// A body's reply: its JSON value, or the sentence that rejects the call.
using Outcome = Result<nlohmann::ordered_json>;

// Receives the outcome of a call, exactly once, on the main thread.
using Reply = std::function<void(Outcome)>;

struct Invocation {
  std::string command;
  std::string window;
  nlohmann::json args = nlohmann::json::object();  // anything but an object counts as no arguments

  // A required argument; absent, or of the wrong shape, rejects the call.
  template <class T>
  Result<T> arg(std::string_view key) const {
    const nlohmann::json* value = find(key);
    if (!value) return invalid(key, fmt::format("command {} missing required key {}", command, key));
    auto read = support::json::read_value<T>(*value);
    if (!read) return invalid(key, read.error());
    return std::move(read).value();
  }

  // An optional argument: absent or null reads as none.
  template <class T>
  Result<std::optional<T>> optional_arg(std::string_view key) const {
    const nlohmann::json* value = find(key);
    if (!value || value->is_null()) return std::optional<T>{};
    auto read = support::json::read_value<T>(*value);
    if (!read) return invalid(key, read.error());
    return std::optional<T>{std::move(read).value()};
  }

  // State that the setup step creates; refused while it does not exist.
  template <class T>
  Result<std::shared_ptr<T>> managed(const std::shared_ptr<T>& state, std::string_view field) const {
    if (!state)
      return fail(
          "state not managed for field `{}` on command `{}`. You must call `.manage()` before using this command",
          field, command);
    return state;
  }

 private:
  const nlohmann::json* find(std::string_view key) const {
    if (!args.is_object()) return nullptr;
    auto it = args.find(key);
    return it == args.end() ? nullptr : &*it;
  }
  Error invalid(std::string_view key, std::string_view why) const {
    return fail("invalid args `{}` for command `{}`: {}", key, command, why);
  }
};

}  // namespace tessik::desktop::commands
