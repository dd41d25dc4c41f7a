// The work the engine hands to the recognition and synthesis threads.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tessik::voice {

struct SttJob {
  std::string utterance_id;
  std::vector<float> samples;  // 16 kHz mono
};

struct TtsJob {
  std::string utterance_id;
  std::vector<std::string> chunks;  // in speaking order, never empty
  std::string voice;
  std::uint64_t generation = 0;  // the playback generation the reply belongs to
  float speed = 1.0f;
  bool stream = true;  // speak each chunk as soon as it is ready
};

}  // namespace tessik::voice
