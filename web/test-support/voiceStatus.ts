// A voice engine's status as `voice_status` answers it, for tests of the
// voice glue and the pages that use it.

import type { VoiceSettings, VoiceStatus } from "../src/shared/coreRecords";

export const voiceSettings: VoiceSettings = {
  mode: "hands_free",
  sttModel: "whisper-small",
  ttsVoice: "af_heart",
  ttsSpeed: 1,
  language: "en",
  wakeWordEnabled: false,
  wakeWord: "",
  endOfSpeechMs: 800,
  streamSpeech: true,
  bargeIn: true,
  echoCancellation: true,
  showCaptions: true,
};

export const voiceStatus = (fields: Partial<VoiceSettings> = {}, state: VoiceStatus["state"] = "listening"): VoiceStatus => ({
  settings: { ...voiceSettings, ...fields },
  state,
  modelsReady: true,
  totalModelBytes: 10,
  installedModelBytes: 10,
  micPermission: "granted",
  onBuiltInSpeakers: false,
});
