// notes_create, mail_send and messages_send: a note in Notes, an e-mail
// through Mail and an iMessage through Messages, each by one fixed
// AppleScript whose values all travel in its argument vector.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/awaitable.h"
#include "support/json_record.h"
#include "support/result.h"
#include "tools/script.h"

namespace tessik::tools::personal {

struct NoteArgs {
  std::string title;
  std::string body;
  std::optional<std::string> folder;
};
inline auto json_schema(support::json::Tag<NoteArgs>) {
  namespace json = support::json;
  return json::record<NoteArgs>("NoteArgs", {.array_form = true}, json::field("title", &NoteArgs::title),
                                json::field("body", &NoteArgs::body), json::field("folder", &NoteArgs::folder));
}

struct MailArgs {
  std::vector<std::string> to;
  std::string subject;
  std::string body;
  std::optional<std::vector<std::string>> cc;  // absent or null: none
};
inline auto json_schema(support::json::Tag<MailArgs>) {
  namespace json = support::json;
  return json::record<MailArgs>("MailArgs", {.array_form = true}, json::field("to", &MailArgs::to),
                                json::field("subject", &MailArgs::subject), json::field("body", &MailArgs::body),
                                json::field_or_default("cc", &MailArgs::cc));
}

struct MessageArgs {
  std::string to;
  std::string text;
};
inline auto json_schema(support::json::Tag<MessageArgs>) {
  namespace json = support::json;
  return json::record<MessageArgs>("MessageArgs", {.array_form = true}, json::field("to", &MessageArgs::to),
                                   json::field("text", &MessageArgs::text));
}

extern const std::string_view kNotesScript;
extern const std::string_view kMailScript;
extern const std::string_view kMessagesScript;

// "&", "<", ">", the double quote and the apostrophe as HTML entities.
std::string escape_html(std::string_view text);

// The note's HTML: the escaped title as a heading, then one <div> per body
// line ("<div><br></div>" for an empty one); CR LF counts as one line feed.
std::string note_html(std::string_view title, std::string_view body);

// The address rule of mail_send: an at sign after a non-empty local part, a
// domain with a dot that does not start with one and holds no further at
// sign, no final dot, at most 254 characters, no white space or control
// character. Checked as given, untrimmed.
bool valid_email(std::string_view address);

// [HTML, folder].
Result<std::vector<std::string>> note_argv(const nlohmann::json& args);
// [subject, body, To count, Cc count, To addresses..., Cc addresses...].
Result<std::vector<std::string>> mail_argv(const nlohmann::json& args);
// [recipient, text].
Result<std::vector<std::string>> message_argv(const nlohmann::json& args);

// "Created note (id {})".
support::awaitable<Result<std::string>> notes_create(const nlohmann::json& args, const script::ScriptOptions& options);
// "Sent \"{subject}\" to {To count} recipient(s) from Mail".
support::awaitable<Result<std::string>> mail_send(const nlohmann::json& args, const script::ScriptOptions& options);
// "Sent a message to {recipient} through Messages".
support::awaitable<Result<std::string>> messages_send(const nlohmann::json& args, const script::ScriptOptions& options);

}  // namespace tessik::tools::personal
