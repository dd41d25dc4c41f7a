#include "permissions/settings_pane.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "support/files.h"

extern char** environ;

namespace tessik::permissions {

Result<support::ExitStatus> run_and_wait(const std::string& program, const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  for (int fd = 0; fd <= 2; ++fd)
    ::posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  pid_t pid = 0;
  const int started = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  ::posix_spawn_file_actions_destroy(&actions);
  if (started != 0) return Error{support::system_error_text(started)};

  int raw = 0;
  while (::waitpid(pid, &raw, 0) < 0) {
    if (errno != EINTR) return Error{support::system_error_text(errno)};
  }
  support::ExitStatus status;
  status.signalled = WIFSIGNALED(raw);
  status.code = status.signalled ? WTERMSIG(raw) : WEXITSTATUS(raw);
  return status;
}

Status open_settings_pane(const std::string& program, std::string_view url) {
  const auto ended = run_and_wait(program, {std::string(url)});
  if (!ended) return fail("could not open System Settings: {}", ended.error());
  if (!ended->success()) return fail("opening System Settings failed with {}", ended->describe());
  return {};
}

}  // namespace tessik::permissions
