// Another X client for the clipboard tests: the small GTK application
// clipboard_window.py, which owns, reads and selects on command.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <string>
#include <string_view>

#include "test_support/desktop_session.h"
#include "test_support/temp_dir.h"

namespace tessik::test {

inline std::string to_hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

inline std::string from_hex(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  return out;
}

class ClipboardWindow {
 public:
  // Starts the window with this title; `ready()` tells whether it is up.
  ClipboardWindow(const std::map<std::string, std::string>& session, const std::string& title) {
    const auto fifo = dir_.path() / "commands";
    if (::mkfifo(fifo.c_str(), 0600) != 0) return;
    child_ = Child({"/usr/bin/python3", std::string(TESSIK_TEST_DATA_DIR) + "/clipboard_window.py", title,
                    fifo.string()},
                   session, true);
    ready_ = child_.read_line() == "ready";
    commands_.open(fifo);
  }

  bool ready() const { return ready_; }
  pid_t pid() const { return child_.pid(); }

  // Sends one command and returns the one line that answers it.
  std::string ask(const std::string& line) {
    commands_ << line << '\n' << std::flush;
    return child_.read_line();
  }
  // Takes the clipboard with these targets and their bytes.
  bool own(const std::map<std::string, std::string>& targets) {
    std::string line = "own";
    for (const auto& [target, bytes] : targets) line += " " + target + " " + to_hex(bytes);
    return ask(line) == "owned";
  }
  // The clipboard's bytes for one target, as this client reads them; none
  // when the clipboard does not give it.
  std::optional<std::string> read(const std::string& target) {
    const std::string answer = ask("read " + target);
    if (answer.rfind("data ", 0) != 0) return std::nullopt;
    return from_hex(std::string_view(answer).substr(5));
  }
  std::string entry_text() {
    const std::string answer = ask("entry");
    return answer.rfind("entry ", 0) == 0 ? from_hex(std::string_view(answer).substr(6)) : "(no answer)";
  }
  // Puts this text in the field and selects it (which takes PRIMARY).
  bool select(const std::string& text) { return ask("select " + to_hex(text)) == "selected"; }

 private:
  TempDir dir_;
  Child child_;
  std::ofstream commands_;
  bool ready_ = false;
};

}  // namespace tessik::test
