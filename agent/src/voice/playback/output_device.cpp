/*
 * Reads the default output's name and classifies names by text alone, without asking the device
 * what it is.
 */
#include "voice/playback/output_device.h"

#include <array>

namespace tessik::voice {

std::optional<std::string> default_output_name(platform::AudioHost& host) {
  // The outer test covers a failed query, the inner one a host without an output.
  auto device = host.default_output();
  if (!device || !*device) return std::nullopt;
  return (*device)->name;
}

bool is_builtin_speakers(std::string_view name) {
  std::string lower(name);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  const std::string_view text = lower;
  static constexpr std::array<std::string_view, 6> kModels = {"macbook",    "imac",    "mac mini",
                                                              "mac studio", "mac pro", "studio display"};
  for (const auto model : kModels)
    if (text.starts_with(model) && text.find("speakers") != std::string_view::npos) return true;
  // PulseAudio calls a computer's own sound card "Built-in Audio ...".
  return text == "built-in output" || text.starts_with("built-in audio");
}

}  // namespace tessik::voice
