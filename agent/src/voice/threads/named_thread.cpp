#include "voice/threads/named_thread.h"

#include <pthread.h>

#include <system_error>

namespace tessik::voice {

Result<std::thread> start_named_thread(std::string name, std::function<void()> body) {
  try {
    std::thread thread(std::move(body));
    // Named from here, so the name is there when the caller goes on.
    ::pthread_setname_np(thread.native_handle(), name.substr(0, 15).c_str());
    return thread;
  } catch (const std::system_error& e) {
    return Error{e.code().message()};
  }
}

void join_or_detach(std::thread& thread) {
  if (!thread.joinable()) return;
  if (thread.get_id() == std::this_thread::get_id()) {
    thread.detach();
  } else {
    thread.join();
  }
}

}  // namespace tessik::voice
