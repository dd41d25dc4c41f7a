// A recording stand-in for a system program (osascript, shortcuts, open):
// a small shell script in a test folder that writes the arguments it got and
// what it read from standard input, then answers as the test scripted it
// (standard output, standard error, exit status, writing before reading,
// never reading, hanging).
#pragma once

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "test_support/child_process.h"

namespace tessik::test {

class FakeProgram {
 public:
  FakeProgram(const std::filesystem::path& folder, const std::string& name) : dir_(folder / (name + ".d")) {
    std::filesystem::create_directories(dir_);
    path_ = write_script(folder, name,
                         "d='" + dir_.string() +
                             "'\n"
                             "echo $$ > \"$d/pid.tmp\" && mv \"$d/pid.tmp\" \"$d/pid\"\n"
                             "printf '%s\\0' \"$@\" > \"$d/argv\"\n"
                             "[ -f \"$d/write_first\" ] && cat \"$d/stdout\"\n"
                             "[ -f \"$d/no_read\" ] || cat > \"$d/stdin\"\n"
                             "[ -f \"$d/write_first\" ] || { [ -f \"$d/stdout\" ] && cat \"$d/stdout\"; }\n"
                             "[ -f \"$d/stderr\" ] && cat \"$d/stderr\" >&2\n"
                             "[ -f \"$d/hang\" ] && while :; do sleep 1; done\n"
                             "exit $(cat \"$d/exit\" 2>/dev/null || echo 0)");
  }

  const std::filesystem::path& path() const { return path_; }
  std::string program() const { return path_.string(); }

  void answer(const std::string& output, int exit_code = 0, const std::string& error = "") {
    put("stdout", output);
    put("stderr", error);
    put("exit", std::to_string(exit_code));
  }
  void write_before_reading() { put("write_first", ""); }
  void never_read() { put("no_read", ""); }
  void hang() { put("hang", ""); }

  bool ran() const { return std::filesystem::exists(dir_ / "argv"); }
  // The arguments of the last run, in order.
  std::vector<std::string> arguments() const {
    const std::string raw = read("argv");
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] == '\0') {
        out.push_back(raw.substr(start, i - start));
        start = i + 1;
      }
    }
    return out;
  }
  std::string input() const { return read("stdin"); }
  std::filesystem::path pid_file() const { return dir_ / "pid"; }

 private:
  void put(const std::string& name, const std::string& content) const {
    std::ofstream(dir_ / name, std::ios::binary) << content;
  }
  std::string read(const std::string& name) const {
    std::ifstream in(dir_ / name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  std::filesystem::path dir_;
  std::filesystem::path path_;
};

}  // namespace tessik::test
