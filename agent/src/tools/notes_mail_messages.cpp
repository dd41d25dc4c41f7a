/*
 * Checks the arguments of three tools, lays them out as a flat argument vector and runs a fixed
 * AppleScript on it. Each `*_argv` function and its script form a pair: the script reads its
 * values by position, so a change in the order of one needs the same change in the other. The
 * coroutines return a failed check before any script starts, and turn a finished script into the
 * sentence the caller sees.
 */
#include "tools/notes_mail_messages.h"

#include "support/text.h"
#include "tools/arguments.h"
#include "tools/personal_data.h"

namespace tessik::tools::personal {

namespace {

constexpr std::size_t kMaxNoteTitleChars = 200;
// Counted on the body as given; escaping and the <div> wrapping come later, so the HTML handed to
// the script can be longer than this.
constexpr std::size_t kMaxNoteBodyChars = 20'000;
// Applies to To and Cc separately, so one mail can have up to 40 recipients.
constexpr std::size_t kMaxRecipients = 20;
constexpr std::size_t kMaxAddressChars = 254;
constexpr std::size_t kShownAddressChars = 60;
constexpr std::size_t kMaxSubjectChars = 300;
constexpr std::size_t kMaxMailBodyChars = 50'000;
constexpr std::size_t kMaxRecipientChars = 100;
constexpr std::size_t kMinRecipientChars = 3;
constexpr std::size_t kMaxMessageChars = 5000;

// Copies the constant script into a string it can move on. `options` is passed by reference and
// has to outlive the awaited run.
support::awaitable<Result<std::string>> run_script(const script::ScriptOptions& options, std::string_view text,
                                                   std::vector<std::string> argv) {
  std::string script(text);
  return script::run_osascript(options, std::move(script), std::move(argv), false);
}

}  // namespace

// Reads item 1 as the HTML and item 2 as the folder; both must be present, so an empty folder name
// stands for no folder. Of several folders with the same name the first is taken. The returned id
// ends up in the sentence of `notes_create`.
const std::string_view kNotesScript =
    "on run argv\n"
    "set html to item 1 of argv\n"
    "set folderName to item 2 of argv\n"
    "tell application \"Notes\"\n"
    "if folderName is \"\" then\n"
    "set n to make new note with properties {body:html}\n"
    "else\n"
    "set n to make new note at (first folder whose name is folderName) with properties {body:html}\n"
    "end if\n"
    "return id of n\n"
    "end tell\n"
    "end run\n";

// Items 1 to 4 are fixed, so the addresses start at item 5: with 2 To and 1 Cc, To is items 5 and
// 6 and Cc is item 4 + 2 + 1 = 7. The counts arrive as text and are converted first; a Cc count of
// 0 skips the second loop.
const std::string_view kMailScript =
    "on run argv\n"
    "set theSubject to item 1 of argv\n"
    "set theBody to item 2 of argv\n"
    "set toCount to (item 3 of argv) as integer\n"
    "set ccCount to (item 4 of argv) as integer\n"
    "tell application \"Mail\"\n"
    "set m to make new outgoing message with properties {subject:theSubject, content:theBody, visible:false}\n"
    "tell m\n"
    "repeat with i from 1 to toCount\n"
    "make new to recipient at end of to recipients with properties {address:(item (4 + i) of argv)}\n"
    "end repeat\n"
    "repeat with i from 1 to ccCount\n"
    "make new cc recipient at end of cc recipients with properties {address:(item (4 + toCount + i) of argv)}\n"
    "end repeat\n"
    "end tell\n"
    "send m\n"
    "end tell\n"
    "return \"sent\"\n"
    "end run\n";

// Sends over the first iMessage service only, with no fallback to another service type. The
// returned "sent" is not used by `messages_send`, which only looks at whether the run failed.
const std::string_view kMessagesScript =
    "on run argv\n"
    "set target to item 1 of argv\n"
    "set theText to item 2 of argv\n"
    "tell application \"Messages\"\n"
    "set svc to 1st service whose service type = iMessage\n"
    "set theBuddy to buddy target of svc\n"
    "send theText to theBuddy\n"
    "end tell\n"
    "return \"sent\"\n"
    "end run\n";

// One pass over the input, never over the output, so the "&" of an inserted entity is not escaped
// again: `a<b` gives `a&lt;b`. The five characters are ASCII, so the bytes of longer UTF-8
// characters pass through unchanged.
std::string escape_html(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Unifies the line ends first, then cuts at each line feed. The body "a\r\n\r\nb" becomes the
// pieces "a", "" and "b", hence three <div> after the heading. An empty body still gives one empty
// line, and a final line feed adds one.
std::string note_html(std::string_view title, std::string_view body) {
  std::string unified;
  unified.reserve(body.size());
  for (std::size_t i = 0; i < body.size(); ++i) {
    // Drops only a carriage return with a line feed right behind it; a lone one stays in the text
    // and does not split the line.
    if (body[i] == '\r' && i + 1 < body.size() && body[i + 1] == '\n') continue;  // the line feed follows
    unified += body[i];
  }
  std::string html = "<div><h1>" + escape_html(title) + "</h1></div>";
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = unified.find('\n', start);
    // On the last piece `end` is npos and the length is huge; substr cuts it to what is left.
    // After a final line feed `start` equals the size, which substr accepts and answers with an
    // empty piece.
    const std::string_view piece = std::string_view(unified).substr(start, end - start);
    html += piece.empty() ? "<div><br></div>" : "<div>" + escape_html(piece) + "</div>";
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return html;
}

bool valid_email(std::string_view address) {
  const std::size_t at = address.find('@');
  if (at == std::string_view::npos || at == 0) return false;
  if (!support::is_utf8(address) || support::count_chars(address) > kMaxAddressChars) return false;
  const std::string_view domain = address.substr(at + 1);
  if (domain.empty() || domain.find('.') == std::string_view::npos || domain.find('@') != std::string_view::npos ||
      domain.front() == '.')
    return false;
  if (address.back() == '.') return false;
  // The callback cannot end the walk, so it records a bad character in `clean`. The second range
  // is DEL and the C1 controls.
  bool clean = true;
  support::for_each_char(address, [&](char32_t c) {
    if (support::is_unicode_whitespace(c) || c < 0x20 || (c >= 0x7f && c <= 0x9f)) clean = false;
  });
  return clean;
}

Result<std::vector<std::string>> note_argv(const nlohmann::json& args) {
  const auto parsed = TESSIK_TRY(parse<NoteArgs>(args));
  const auto title = TESSIK_TRY(bounded("title", parsed.title, kMaxNoteTitleChars));
  TESSIK_TRY(capped("body", parsed.body, kMaxNoteBodyChars));
  auto folder = TESSIK_TRY(optional_name("folder", parsed.folder));
  // The title is the value `bounded` returned, while the body goes in as it was given.
  return std::vector<std::string>{note_html(title, parsed.body), std::move(folder)};
}

Result<std::vector<std::string>> mail_argv(const nlohmann::json& args) {
  auto parsed = TESSIK_TRY(parse<MailArgs>(args));
  std::vector<std::string> cc = std::move(parsed.cc).value_or(std::vector<std::string>{});
  // An absent Cc has become an empty list by now, so one size check covers both cases.
  if (parsed.to.empty() || parsed.to.size() > kMaxRecipients || cc.size() > kMaxRecipients)
    return fail("invalid arguments: to needs 1-20 addresses and cc at most 20");
  // The first bad address fails the whole call, so no mail goes out to only part of the list.
  for (const auto* list : {&parsed.to, &cc})
    for (const auto& address : *list)
      if (!valid_email(address))
        return fail("invalid arguments: \"{}\" is not an email address",
                    support::take_chars(support::decode_utf8_lossy(address), kShownAddressChars));
  auto subject = TESSIK_TRY(bounded("subject", parsed.subject, kMaxSubjectChars));
  TESSIK_TRY(capped("body", parsed.body, kMaxMailBodyChars));

  // The counts are written before the addresses are moved. Two To and one Cc give [subject, body,
  // "2", "1", to, to, cc], the layout `kMailScript` indexes.
  std::vector<std::string> argv{std::move(subject), std::move(parsed.body), std::to_string(parsed.to.size()),
                                std::to_string(cc.size())};
  for (auto& address : parsed.to) argv.push_back(std::move(address));
  for (auto& address : cc) argv.push_back(std::move(address));
  return argv;
}

Result<std::vector<std::string>> message_argv(const nlohmann::json& args) {
  const auto parsed = TESSIK_TRY(parse<MessageArgs>(args));
  auto to = TESSIK_TRY(bounded("to", parsed.to, kMaxRecipientChars));
  // `bounded` has set the upper limit; the minimum of 3 and the ban on control characters are
  // added here.
  if (support::count_chars(to) < kMinRecipientChars || support::has_control_char(to))
    return fail("invalid arguments: to must be a phone number or Apple ID of 3-100 characters");
  auto text = TESSIK_TRY(bounded("text", parsed.text, kMaxMessageChars));
  return std::vector<std::string>{std::move(to), std::move(text)};
}

support::awaitable<Result<std::string>> notes_create(const nlohmann::json& args, const script::ScriptOptions& options) {
  auto argv = note_argv(args);
  if (!argv) co_return std::move(argv).take_error();
  auto output = co_await run_script(options, kNotesScript, std::move(*argv));
  if (!output) co_return std::move(output).take_error();
  co_return fmt::format("Created note (id {})", *output);
}

support::awaitable<Result<std::string>> mail_send(const nlohmann::json& args, const script::ScriptOptions& options) {
  auto argv = mail_argv(args);
  if (!argv) co_return std::move(argv).take_error();
  // Subject and count are copied now because the vector is moved into the script run, and the
  // sentence is built after it.
  const std::string subject = (*argv)[0];
  const std::string to_count = (*argv)[2];
  auto output = co_await run_script(options, kMailScript, std::move(*argv));
  if (!output) co_return std::move(output).take_error();
  co_return fmt::format("Sent \"{}\" to {} recipient(s) from Mail", subject, to_count);
}

support::awaitable<Result<std::string>> messages_send(const nlohmann::json& args,
                                                      const script::ScriptOptions& options) {
  auto argv = message_argv(args);
  if (!argv) co_return std::move(argv).take_error();
  // Copied before the vector is moved away, for the sentence at the end.
  const std::string recipient = (*argv)[0];
  auto output = co_await run_script(options, kMessagesScript, std::move(*argv));
  if (!output) co_return std::move(output).take_error();
  co_return fmt::format("Sent a message to {} through Messages", recipient);
}

}  // namespace tessik::tools::personal
