// One paste at a time in the whole process: each paste and each selection
// read swaps the clipboard and puts it back, and two such swaps must never
// interleave.
#pragma once

#include <mutex>

namespace tessik::dictation {

inline std::mutex& paste_lock() {
  static std::mutex lock;
  return lock;
}

}  // namespace tessik::dictation
