/*
 * Maps voice names to the model's speaker ids and settles which voice and speed a reply uses.
 * speaker_id reports an unknown name as a failure, while resolve_voice uses that same lookup only
 * as a test and quietly falls back to the default.
 */
#include "voice/tts/voices.h"

#include <cmath>

#include "support/text.h"

namespace tessik::voice::tts {

// The order is the data: af_alloy is 0 and af_heart is 3. Inserting or sorting names would give
// the later ones another speaker.
const std::array<std::string_view, 53> kVoiceNames = {
    "af_alloy",    "af_aoede",   "af_bella",  "af_heart",  "af_jessica", "af_kore",    "af_nicole",     "af_nova",
    "af_river",    "af_sarah",   "af_sky",    "am_adam",   "am_echo",    "am_eric",    "am_fenrir",     "am_liam",
    "am_michael",  "am_onyx",    "am_puck",   "am_santa",  "bf_alice",   "bf_emma",    "bf_isabella",   "bf_lily",
    "bm_daniel",   "bm_fable",   "bm_george", "bm_lewis",  "ef_dora",    "em_alex",    "ff_siwis",      "hf_alpha",
    "hf_beta",     "hm_omega",   "hm_psi",    "if_sara",   "im_nicola",  "jf_alpha",   "jf_gongitsune", "jf_nezumi",
    "jf_tebukuro", "jm_kumo",    "pf_dora",   "pm_alex",   "pm_santa",   "zf_xiaobei", "zf_xiaoni",     "zf_xiaoxiao",
    "zf_xiaoyi",   "zm_yunjian", "zm_yunxi",  "zm_yunxia", "zm_yunyang",
};

Result<std::int32_t> speaker_id(std::string_view name) {
  for (std::size_t i = 0; i < kVoiceNames.size(); ++i)
    if (kVoiceNames[i] == name) return static_cast<std::int32_t>(i);
  return fail("unknown voice '{}'; try af_heart, af_bella, am_adam, bf_emma or bm_george", name);
}

ResolvedVoice resolve_voice(const std::optional<std::string>& voice, std::optional<float> speed,
                            std::string_view default_voice, float default_speed) {
  // The defaults are taken as they are; only the requested values are checked below.
  ResolvedVoice out{std::string(default_voice), default_speed};
  if (voice) {
    const auto trimmed = support::trim_unicode(*voice);
    if (speaker_id(trimmed)) out.voice = std::string(trimmed);
  }
  // A speed out of range is ignored, not clamped: 2.5 gives default_speed and not 2.0. Both limits
  // themselves are accepted.
  if (speed && std::isfinite(*speed) && *speed >= kMinSpeed && *speed <= kMaxSpeed) out.speed = *speed;
  return out;
}

}  // namespace tessik::voice::tts
