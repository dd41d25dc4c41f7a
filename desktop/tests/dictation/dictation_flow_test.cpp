/*
 * Follows dictations from key press to pasted text against a harness of fakes, checking the
 * events, window calls, audits and voice state they leave behind. `begin` pauses voice and opens
 * the microphone, and `end` either recognizes the samples here or hands them to the pages as a
 * WAV. The dictation then stays pending under its id until `insert`, `fail` or expiry removes it.
 * Voice must come back however a dictation ends, which is why so many tests close on
 * `voice_running`. Time moves only when a test advances the clocks, and delayed work runs only
 * when a test calls it.
 */
#include <gtest/gtest.h>

#include "dictation_harness.h"
#include "support/crypto.h"

namespace tessik::desktop::dictation {
namespace dictation_flow_test {

using test::Harness;
using Strings = std::vector<std::string>;

// Privacy mode outranks the provider: with `privacy` true the provider is still Cloud, yet the
// audio is recognized on this computer.
DictationSettings cloud_settings(bool privacy = false) {
  DictationSettings s;
  s.stt_provider = tessik::dictation::SttProvider::Cloud;
  s.privacy_mode = privacy;
  return s;
}

TEST(DictationFlow, DictateOnThisComputerFromPressToPaste) {
  Harness h;
  ASSERT_TRUE(h.dictation->begin(Mode::Dictate).ok());
  const std::string id = h.last_id();
  EXPECT_EQ(h.states(), Strings{"listening"});
  EXPECT_EQ(h.hud, Strings{"show"});
  EXPECT_FALSE(h.voice_running);

  // The meter sends the level at once and stops with the recording.
  h.mic->deliver(16000, 0.5f);
  ASSERT_EQ(h.meters.size(), 1u);
  // A meter callback returns whether it wants to run again; the same callback returns false once
  // `end` has stopped the recording.
  EXPECT_TRUE(h.meters[0]());
  EXPECT_EQ(h.payloads(kLevelEvent).back().dump(), R"({"id":")" + id + R"(","level":0.5})");

  h.monotonic->advance(1000);
  h.dictation->end();
  EXPECT_FALSE(h.meters[0]());
  EXPECT_EQ(h.states(), (Strings{"listening", "transcribing", "cleaning"}));
  ASSERT_EQ(h.recognized.size(), 1u);
  // The pair holds the number of samples and the flag that `transcribe_pending` takes as its
  // second argument; a plain `end` passes false.
  EXPECT_EQ(h.recognized[0], (std::pair<std::size_t, bool>{16000, false}));
  // Compared as text, so the key order and the explicit null for `selection` are part of what the
  // pages receive. `sttMs` is 0 because nothing moves the clock during recognition.
  EXPECT_EQ(h.payloads(kTranscriptEvent).at(0).dump(),
            R"({"id":")" + id +
                R"(","mode":"dictate","text":"hello world","selection":null,"appKey":"org.gnome.texteditor",)"
                R"("appName":"Text Editor","durationMs":1000,"sttMs":0,"truncated":false})");
  EXPECT_FALSE(h.voice_running);  // until the text is in
  EXPECT_EQ(h.dictation->pending_count(), 1u);

  // What gets pasted is the text handed to `insert`, not the recognized "hello world"; the audit
  // counts its 13 characters but does not contain them.
  ASSERT_TRUE(h.dictation->insert(id, Mode::Dictate, "Hello, world.").ok());
  EXPECT_EQ(h.apps->log, (Strings{"refocus Text Editor", "paste Hello, world."}));
  EXPECT_EQ(
      h.audits,
      (std::vector<std::tuple<std::string, bool, std::string>>{{id, true, "pasted 13 characters into Text Editor"}}));
  EXPECT_EQ(h.states().back(), "done");
  EXPECT_EQ(h.hud, (Strings{"show", "hide", "hide"}));
  EXPECT_TRUE(h.voice_running);
  // Voice was paused once and must be resumed once, although the window is told to hide twice.
  EXPECT_EQ(h.resumes, 1);
  EXPECT_EQ(h.dictation->pending_count(), 0u);

  // Once inserted it is gone.
  h.events.clear();
  EXPECT_EQ(h.dictation->insert(id, Mode::Dictate, "again").error(), kExpiredOrInserted);
  EXPECT_EQ(h.dictation->cloud_transcript(id, "again", 1).error(), kExpiredOrInserted);
  // A refused insertion leaves no trace: no state event for the pages and no second audit entry.
  EXPECT_TRUE(h.events.empty());
  EXPECT_EQ(h.audits.size(), 1u);
}

TEST(DictationFlow, EndingsBeforeAnyTextResumeVoiceAndLeaveNothingPending) {
  // One row is one way to end early. `setup` changes the fakes before the recording starts, and a
  // null one keeps the harness's defaults, which include having no selection.
  struct Case {
    std::string name;
    Mode mode;
    std::uint64_t ms;
    float level;
    std::function<void(Harness&)> setup;
    std::string last_state;
  };
  const Case cases[] = {
      {"too short", Mode::Dictate, 200, 0.2f, nullptr, "cancelled: Hold the key while you speak."},
      {"command without a selection", Mode::Command, 1000, 0.2f, nullptr,
       "error: Select the text to change first, then hold the command key and speak."},
      {"target gone", Mode::Command, 1000, 0.2f,
       [](Harness& h) { h.apps->refocus_outcome = fail("Text Editor is no longer running"); },
       "error: Text Editor is no longer running"},
      {"password field", Mode::Command, 1000, 0.2f,
       [](Harness& h) { h.apps->selection = fail("The focused field is a password field; Tessik does not read it."); },
       "error: The focused field is a password field; Tessik does not read it."},
      {"recognizer failed", Mode::Dictate, 1000, 0.2f,
       [](Harness& h) {
         h.recognize = [](std::vector<float>&) { return Result<std::string>(fail("speech model file missing: x")); };
       },
       "error: speech model file missing: x"},
      {"no words", Mode::Dictate, 1000, 0.2f,
       [](Harness& h) { h.recognize = [](std::vector<float>&) { return Result<std::string>(std::string(" \n")); }; },
       "cancelled: No speech was heard."},
  };
  for (const auto& c : cases) {
    Harness h;
    if (c.setup) c.setup(h);
    h.dictate(c.mode, c.ms, c.level);
    // `states()` joins a state and its message with ": ", so a cancellation with a reason reads
    // differently from a bare "cancelled".
    EXPECT_EQ(h.states().back(), c.last_state) << c.name;
    EXPECT_TRUE(h.voice_running) << c.name;
    EXPECT_EQ(h.dictation->pending_count(), 0u) << c.name;
    EXPECT_FALSE(h.dictation->recording()) << c.name;
  }
  // No samples at all, however long the key was held.
  Harness h;
  // The clock alone does not make a recording: 2000 ms have passed, but with zero samples it ends
  // just like a key held too briefly.
  ASSERT_TRUE(h.dictation->begin(Mode::Dictate).ok());
  h.monotonic->advance(2000);
  h.dictation->end();
  EXPECT_EQ(h.states(), (Strings{"listening", "cancelled: Hold the key while you speak."}));
  EXPECT_TRUE(h.voice_running);
}

TEST(DictationFlow, CommandModeCarriesTheSelection) {
  Harness h;
  h.apps->selection = std::optional<std::string>{" selected words "};
  h.dictate(Mode::Command);
  // The target is brought to the front before its selection is read; in the other order the words
  // could come from another application.
  EXPECT_EQ(h.apps->log, (Strings{"refocus Text Editor", "select"}));
  const auto transcript = h.payloads(kTranscriptEvent).at(0);
  EXPECT_EQ(transcript["mode"], "command");
  // The blanks around the selection survive, so a command works on exactly what was selected.
  EXPECT_EQ(transcript["selection"], " selected words ");
}

TEST(DictationFlow, CloudHandsTheAudioToThePagesUnlessPrivacyKeepsItHere) {
  {
    Harness h(cloud_settings());
    h.dictate(Mode::Dictate, 1000, 0.2f);
    // The cloud path stops at "transcribing" and waits there for `cloud_transcript` or
    // `transcribe_pending`; "cleaning" comes only once there is a text.
    EXPECT_EQ(h.states(), (Strings{"listening", "transcribing"}));
    EXPECT_TRUE(h.recognized.empty());
    const auto audio = h.payloads(kAudioEvent).at(0);
    Strings keys;
    for (const auto& [key, value] : audio.items()) keys.push_back(key);
    // This order is not alphabetical, so the payload has to be built with a JSON type that keeps
    // insertion order.
    EXPECT_EQ(keys, (Strings{"id", "mode", "audioBase64", "mimeType", "selection", "appKey", "appName", "durationMs",
                             "truncated"}));
    EXPECT_EQ(audio["mimeType"], "audio/wav");
    auto wav = support::base64_decode(audio["audioBase64"].get<std::string>());
    ASSERT_TRUE(wav.has_value());
    // A 44 byte header and two bytes for each of the 16000 samples, 32044 bytes in all.
    EXPECT_EQ(wav->size(), 44u + 2 * 16000);
    EXPECT_EQ(wav->substr(0, 4), "RIFF");
    EXPECT_EQ(audio["durationMs"], 1000);
  }
  {
    // The provider is still Cloud here, so an empty list of audio events shows that privacy mode
    // alone kept the recording on this computer.
    Harness h(cloud_settings(true));
    h.dictate(Mode::Dictate);
    EXPECT_TRUE(h.payloads(kAudioEvent).empty());
    EXPECT_EQ(h.recognized.size(), 1u);
    EXPECT_EQ(h.states().back(), "cleaning");
  }
}

TEST(DictationFlow, CloudTranscriptsAndTheLocalFallback) {
  Harness h(cloud_settings());
  h.dictate(Mode::Dictate);
  const std::string id = h.last_id();

  // The text is kept as the cloud gave it, and goes back in the reply to
  // the page that sent it, not out again as an event.
  auto transcript = h.dictation->cloud_transcript(id, " hi there ", 321);
  // The answer does not use up the dictation: it stays pending for the later `insert`, which is
  // why a second answer under the same id works below.
  ASSERT_TRUE(transcript.ok()) << transcript.error();
  EXPECT_EQ((*transcript)["text"], " hi there ");
  EXPECT_EQ((*transcript)["sttMs"], 321);
  EXPECT_EQ((*transcript)["appName"], "Text Editor");
  EXPECT_TRUE(h.payloads(kTranscriptEvent).empty());
  EXPECT_EQ(h.states().back(), "cleaning");
  // Its samples are gone with it: the local path does nothing now.
  h.dictation->transcribe_pending(id, false);
  EXPECT_TRUE(h.recognized.empty());
  // A second cloud answer is taken as well.
  transcript = h.dictation->cloud_transcript(id, "again", 1);
  ASSERT_TRUE(transcript.ok()) << transcript.error();
  EXPECT_EQ((*transcript)["text"], "again");

  // Nothing but blanks: the dictation fails and is gone.
  Harness blank(cloud_settings());
  blank.dictate(Mode::Dictate);
  auto none = blank.dictation->cloud_transcript(blank.last_id(), "   ", 5);
  ASSERT_TRUE(none.ok()) << none.error();
  // The page gets a successful null instead of an error, and the reason travels in the state
  // event. Blank text from the local recognizer ends as "cancelled", but from the cloud it ends as
  // "error".
  EXPECT_TRUE(none->is_null());
  EXPECT_EQ(blank.states().back(), "error: No speech was heard.");
  EXPECT_EQ(blank.dictation->pending_count(), 0u);
  EXPECT_TRUE(blank.voice_running);
}

// The strip names the model a person lacks and where to get it; the core's
// own sentence stays the recognizer's error.
TEST(DictationFlow, AMissingSpeechModelIsNamedWithWhereToGetIt) {
  Harness h(cloud_settings(true));
  h.recognize = [](std::vector<float>&) -> Result<std::string> {
    return fail("model whisper-small.en is not downloaded");
  };
  h.dictate(Mode::Dictate);
  EXPECT_EQ(h.states().back(),
            "error: The speech recognition model (Whisper small.en) is not downloaded yet: download it in Settings > "
            "Voice");
  EXPECT_TRUE(h.voice_running);
}

// Without the speech models a recording made for this computer could never
// be recognized: the press says so at once, before the microphone opens. A
// dictation that goes to the cloud does not need them.
TEST(DictationFlow, AMissingSpeechModelStopsThePressOfALocalDictation) {
  const platform::Shortcut hold{platform::kControl | platform::kAlt, "Space"};
  Harness here(cloud_settings(true));
  ASSERT_EQ(here.dictation->register_hotkeys(cloud_settings(true)), std::nullopt);
  here.speech_missing = "model whisper-small.en is not downloaded";
  EXPECT_TRUE(here.dictation->on_shortcut(hold, platform::KeyState::Pressed));
  // `on_shortcut` only says whether the shortcut is one of ours; the work it leaves behind runs
  // here, so states are checked after this call.
  here.run_blocking();
  EXPECT_EQ(here.states(), (Strings{"error: The speech recognition model (Whisper small.en) is not downloaded yet: "
                                    "download it in Settings > Voice"}));
  // The press was refused before a dictation existed, so the error carries an empty id.
  EXPECT_EQ(here.payloads(kStateEvent).back()["id"], "");
  // Neither the microphone nor voice was touched, so there is nothing to undo afterwards.
  EXPECT_EQ(here.mic->starts, 0);
  EXPECT_EQ(here.pauses, 0);
  // The key still comes up after a refused press. That release is ours, but it finds no recording
  // and must not add a second state.
  EXPECT_TRUE(here.dictation->on_shortcut(hold, platform::KeyState::Released));
  here.run_blocking();
  EXPECT_EQ(here.states().size(), 1u);
  EXPECT_TRUE(here.recognized.empty());

  Harness cloud(cloud_settings());
  cloud.speech_missing = "model whisper-small.en is not downloaded";
  ASSERT_TRUE(cloud.dictation->begin(Mode::Dictate).ok());
  // Zero checks, not just an ignored result: on the cloud path the models are not even asked
  // about.
  EXPECT_EQ(cloud.speech_checks, 0);
  EXPECT_EQ(cloud.states(), Strings{"listening"});
}

TEST(DictationFlow, ALocalTranscriptionRunsOncePerDictation) {
  Harness h(cloud_settings());
  h.dictate(Mode::Dictate);
  const std::string id = h.last_id();
  // The first call takes the samples away from the pending dictation, so the second finds none and
  // emits nothing.
  h.dictation->transcribe_pending(id, true);
  const auto events = h.events.size();
  h.dictation->transcribe_pending(id, true);
  EXPECT_EQ(h.recognized.size(), 1u);
  EXPECT_EQ(h.recognized[0].second, true);
  EXPECT_EQ(h.events.size(), events);
  // An unknown id is passed over in silence here, unlike `fail`, which still emits an error for
  // one.
  h.dictation->transcribe_pending("d-unknown", false);
  EXPECT_EQ(h.events.size(), events);
}

TEST(DictationFlow, PendingDictationsExpireAtTwoMinutes) {
  // The two ages sit on either side of the limit: at 119999 ms the insertion still works, at
  // exactly 120000 ms the dictation has expired.
  for (const std::uint64_t age_ms : {119'999u, 120'000u}) {
    Harness h(cloud_settings());
    h.dictate(Mode::Dictate);
    const std::string id = h.last_id();
    h.monotonic->advance(age_ms);
    // Counted after the clock has moved and before the insertion, so only events caused by
    // `insert` itself can change the number.
    const auto events = h.events.size();
    auto inserted = h.dictation->insert(id, Mode::Dictate, "late");
    if (age_ms < 120'000) {
      EXPECT_TRUE(inserted.ok()) << age_ms;
    } else {
      EXPECT_EQ(inserted.error(), kExpiredOrInserted);
      // Expiry ends the dictation as any end does: voice back, window gone;
      // the refused insert itself emits nothing.
      EXPECT_EQ(h.events.size(), events);
      EXPECT_TRUE(h.voice_running);
      EXPECT_EQ(h.hud, (Strings{"show", "hide"}));
      EXPECT_TRUE(h.audits.empty());
    }
  }
  // The next stored dictation drops an expired one.
  Harness h(cloud_settings());
  h.dictate(Mode::Dictate);
  h.monotonic->advance(120'000);
  h.wall->advance(1);
  h.dictate(Mode::Dictate);
  // One and not two: nobody asked for the first dictation again, so storing the second is what
  // clears it out.
  EXPECT_EQ(h.dictation->pending_count(), 1u);
}

TEST(DictationFlow, FailingADictation) {
  Harness h(cloud_settings());
  h.dictate(Mode::Dictate);
  const std::string id = h.last_id();
  // The message is cut from 500 characters to 300 before it reaches the strip.
  h.dictation->fail(id, Mode::Command, std::string(500, 'x'));
  EXPECT_EQ(h.states().back(), "error: " + std::string(300, 'x'));
  EXPECT_EQ(h.dictation->pending_count(), 0u);
  EXPECT_TRUE(h.voice_running);
  // Unknown ids still get their error.
  h.dictation->fail("d-1", Mode::Dictate, "gone");
  // The mode comes from the caller, since there is no stored dictation to take it from.
  EXPECT_EQ(h.payloads(kStateEvent).back().dump(), R"({"id":"d-1","mode":"dictate","state":"error","message":"gone"})");
}

TEST(DictationFlow, CancelAndEndWithoutARecording) {
  Harness h;
  // A stray release or cancel with nothing recording must do nothing, or the pages would see
  // states for a dictation that never was.
  h.dictation->end();
  h.dictation->cancel();
  EXPECT_TRUE(h.events.empty());
  ASSERT_TRUE(h.dictation->begin(Mode::Command).ok());
  h.mic->deliver(16000, 0.2f);
  h.dictation->cancel();
  // A cancellation by the user has no `message` key at all, and the second of audio already
  // delivered is thrown away.
  EXPECT_EQ(h.payloads(kStateEvent).back().dump(),
            R"({"id":")" + h.last_id() + R"(","mode":"command","state":"cancelled"})");
  EXPECT_EQ(h.hud, (Strings{"show", "hide"}));
  EXPECT_FALSE(h.mic->running());
  EXPECT_TRUE(h.voice_running);
  EXPECT_EQ(h.dictation->pending_count(), 0u);
}

TEST(DictationFlow, BeginFailuresAndTargets) {
  Harness h;
  h.mic->access_error = tessik::voice::MicError::permission_denied();
  EXPECT_EQ(h.dictation->begin(Mode::Dictate).error(), tessik::voice::MicError::permission_denied().text());
  // Called directly, `begin` reports its failure only through the result. The hotkey path is the
  // one that turns it into a state event and shows the strip.
  EXPECT_TRUE(h.events.empty());
  EXPECT_TRUE(h.voice_running);  // paused, then resumed
  EXPECT_EQ(h.pauses, 1);

  // This application in front is no target: the text goes to whatever is
  // in front then.
  Harness own;
  own.apps->front->pid = 1;
  own.dictate(Mode::Dictate);
  ASSERT_TRUE(own.dictation->insert(own.last_id(), Mode::Dictate, "").ok());
  // Two things keep the log empty: without a target there is nothing to refocus, and an empty text
  // is not pasted. The insertion still succeeds and is audited.
  EXPECT_TRUE(own.apps->log.empty());
  EXPECT_EQ(std::get<2>(own.audits.at(0)), "pasted 0 characters into the front app");
}

TEST(DictationFlow, InsertionLimitsAndFailures) {
  struct Case {
    std::string name;
    std::string text;
    std::function<void(Harness&)> setup;
    std::string error;   // empty: pasted
    std::string detail;  // the audit detail
  };
  // The limit is inclusive: 100000 characters pass and one more is refused. Length counts
  // characters, so the accented case below is 5 long although it takes 10 bytes in UTF-8 (2 + 1 +
  // 2 + 1 + 4).
  const std::string longest(100'000, 'a');
  const Case cases[] = {
      {"empty", "", nullptr, "", "pasted 0 characters into Text Editor"},
      {"longest", longest, nullptr, "", "pasted 100000 characters into Text Editor"},
      {"too long", longest + "a", nullptr, "text is longer than 100000 characters",
       "paste into Text Editor failed: text is longer than 100000 characters"},
      {"characters, not bytes", "\u00e9t\u00e9 \U0001F600", nullptr, "", "pasted 5 characters into Text Editor"},
      {"target quit", "x", [](Harness& h) { h.apps->refocus_outcome = fail("Text Editor is no longer running"); },
       "Text Editor is no longer running", "paste into Text Editor failed: Text Editor is no longer running"},
      {"paste failed", "x", [](Harness& h) { h.apps->paste_outcome = fail("could not put the text on the clipboard"); },
       "could not put the text on the clipboard",
       "paste into Text Editor failed: could not put the text on the clipboard"},
  };
  for (const auto& c : cases) {
    Harness h;
    h.dictate(Mode::Dictate);
    // Applied after the dictation is pending, so the failure strikes the insertion and not the
    // recording.
    if (c.setup) c.setup(h);
    // Dictated in one mode and inserted in the other, to show that the final state event reports
    // the mode given to `insert`.
    auto inserted = h.dictation->insert(h.last_id(), Mode::Command, c.text);
    EXPECT_EQ(inserted.ok() ? "" : inserted.error(), c.error) << c.name;
    ASSERT_EQ(h.audits.size(), 1u) << c.name;
    EXPECT_EQ(std::get<0>(h.audits[0]), h.last_id()) << c.name;
    EXPECT_EQ(std::get<1>(h.audits[0]), c.error.empty()) << c.name;
    EXPECT_EQ(std::get<2>(h.audits[0]), c.detail) << c.name;
    EXPECT_EQ(h.payloads(kStateEvent).back()["mode"], "command") << c.name;  // the command's mode
    EXPECT_EQ(h.states().back(), c.error.empty() ? "done" : "error: " + c.error) << c.name;
    const bool pasted = std::find_if(h.apps->log.begin(), h.apps->log.end(), [](const std::string& line) {
                          return line.rfind("paste", 0) == 0;
                        }) != h.apps->log.end();
    // The log records attempts, so a paste that failed counts here, while the empty text succeeds
    // without one. A text over the limit or a target that has quit must be stopped before the
    // clipboard is used.
    EXPECT_EQ(pasted, c.name == "longest" || c.name == "characters, not bytes" || c.name == "paste failed") << c.name;
  }
}

// A text being typed key by key stops when the dictation is cancelled or
// the kill switch is turned on meanwhile; a kill switch turned on before
// the insertion began is not a reason to stop.
TEST(DictationFlow, CancelAndTheKillSwitchStopTyping) {
  // `before` runs while the dictation is pending, `meanwhile` from inside the insertion. The kill
  // switch is seen as a count of turnings, and only one that happens during the insertion stops
  // it.
  const struct {
    const char* name;
    std::function<void(Harness&)> before, meanwhile;
    std::string error;  // empty: typed
  } cases[] = {
      {"cancelled", nullptr, [](Harness& h) { h.dictation->cancel(); },
       "typing stopped after 0 of 1 characters: the dictation was cancelled"},
      {"kill switch", nullptr, [](Harness& h) { ++h.kill_switch_turnings; },
       "typing stopped after 0 of 1 characters: the kill switch was turned on"},
      {"kill switch before", [](Harness& h) { ++h.kill_switch_turnings; }, [](Harness&) {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    h.dictate(Mode::Dictate);
    if (c.before) c.before(h);
    // The hook holds references to `h` and `c`, so it must not outlive this pass of the loop.
    h.apps->while_typing = [&] { c.meanwhile(h); };
    auto inserted = h.dictation->insert(h.last_id(), Mode::Dictate, "x");
    EXPECT_EQ(inserted.ok() ? "" : inserted.error(), c.error);
    EXPECT_EQ(h.states().back(), c.error.empty() ? "done" : "error: " + c.error);
    // A stopped insertion is audited once, as a failure, just like one that could not start.
    ASSERT_EQ(h.audits.size(), 1u);
    EXPECT_EQ(std::get<1>(h.audits[0]), c.error.empty());
  }
}

TEST(DictationFlow, HeadsUpWindowFollowsTheNewestDictation) {
  Harness h;
  // A command without a selection fails: its window goes 2.5 s later...
  h.dictate(Mode::Command);
  EXPECT_EQ(h.delayed_hides.size(), 1u);
  EXPECT_EQ(h.hud, Strings{"show"});
  // ...unless a newer dictation shows it meanwhile.
  h.wall->advance(10);
  ASSERT_TRUE(h.dictation->begin(Mode::Dictate).ok());
  // Runs the hide left over from the failed command. It must notice that a newer dictation owns
  // the window, or the strip would vanish in the middle of a recording.
  h.delayed_hides.front()();
  EXPECT_EQ(h.hud, (Strings{"show", "show"}));
  h.dictation->cancel();
  EXPECT_EQ(h.hud, (Strings{"show", "show", "hide"}));

  Harness alone;
  alone.dictate(Mode::Command);
  // The same hide with no newer dictation does take the window away, so the case above was not
  // skipped for some other reason.
  alone.delayed_hides.front()();
  EXPECT_EQ(alone.hud, (Strings{"show", "hide"}));
}

TEST(DictationFlow, HotkeyPressesAndReleases) {
  Harness h;
  EXPECT_EQ(h.dictation->register_hotkeys(DictationSettings{}), std::nullopt);
  const platform::Shortcut hold{platform::kControl | platform::kAlt, "Space"};
  const platform::Shortcut command{platform::kControl | platform::kAlt | platform::kShift, "Space"};
  EXPECT_EQ(h.shortcuts.registered, (std::vector<platform::Shortcut>{hold, command}));
  EXPECT_FALSE(h.dictation->on_shortcut({platform::kControl, "KeyQ"}, platform::KeyState::Pressed));

  // Hold dictate, press and release command meanwhile: the press changes
  // nothing, the release ends the dictation in dictate mode.
  EXPECT_TRUE(h.dictation->on_shortcut(hold, platform::KeyState::Pressed));
  h.run_blocking();
  h.mic->deliver(16000, 0.2f);
  h.monotonic->advance(1000);
  // The shortcut is ours, so this returns true, but with a recording under way it must not open
  // the microphone again; `starts` stays at 1.
  EXPECT_TRUE(h.dictation->on_shortcut(command, platform::KeyState::Pressed));
  h.run_blocking();
  EXPECT_EQ(h.mic->starts, 1);
  // Either key's release ends whatever is being recorded. The mode was fixed by the press that
  // began it, so the transcript still says "dictate".
  EXPECT_TRUE(h.dictation->on_shortcut(command, platform::KeyState::Released));
  h.run_blocking();
  EXPECT_EQ(h.states(), (Strings{"listening", "transcribing", "cleaning"}));
  EXPECT_EQ(h.payloads(kTranscriptEvent).at(0)["mode"], "dictate");

  // A press whose begin fails goes straight to error, with no id and a
  // sentence that says what to do; the strip comes up to show it and goes
  // after the usual delay.
  h.hud.clear();
  h.mic->start_error = tessik::voice::MicError::no_device();
  h.dictation->on_shortcut(command, platform::KeyState::Pressed);
  h.run_blocking();
  EXPECT_EQ(h.payloads(kStateEvent).back().dump(),
            R"({"id":"","mode":"command","state":"error","message":"No microphone is available: connect one, or )"
            R"(choose it as the input in your sound settings."})");
  EXPECT_EQ(h.hud, Strings{"show"});
  // Exactly one hide is waiting, the one from this failed press; the successful dictation before
  // it scheduled none.
  ASSERT_EQ(h.delayed_hides.size(), 1u);
  h.delayed_hides.front()();
  EXPECT_EQ(h.hud, (Strings{"show", "hide"}));
}

TEST(DictationFlow, AReleaseWhileTheMicrophoneOpensEndsThatRecording) {
  Harness h;
  // Calls `end` from inside the microphone's start, when the recording is not yet fully set up. If
  // that release were lost, nothing would end the recording and the microphone would stay open.
  h.mic->while_starting = [&] { h.dictation->end(); };
  // `begin` still succeeds; that the recording is already over shows only in the states. No
  // samples had arrived, so it ends as one that was too short.
  ASSERT_TRUE(h.dictation->begin(Mode::Dictate).ok());
  EXPECT_FALSE(h.dictation->recording());
  EXPECT_EQ(h.states(), (Strings{"listening", "cancelled: Hold the key while you speak."}));
  EXPECT_FALSE(h.mic->running());
  EXPECT_TRUE(h.voice_running);
}

TEST(DictationFlow, OverlappingBeginsKeepTheDutyToResumeVoice) {
  Harness h;
  // A second begin runs to its end while the first notes the application
  // in front: the second pauses voice, the first finds it paused.
  h.apps->while_noting = [&] { ASSERT_TRUE(h.dictation->begin(Mode::Dictate).ok()); };
  // The inner `begin` finishes first and this outer one then replaces its recording, so the
  // microphone starts twice and is shut down once before the cancel.
  ASSERT_TRUE(h.dictation->begin(Mode::Dictate).ok());
  EXPECT_EQ(h.mic->starts, 2);
  EXPECT_EQ(h.mic->shutdowns, 1);  // the replaced recording's microphone
  h.dictation->cancel();
  EXPECT_TRUE(h.voice_running);
  // The outer `begin` did not pause voice itself, so it must take over the duty to resume from the
  // recording it replaces. Otherwise voice would stay off after the cancel.
  EXPECT_EQ(h.resumes, 1);
}

}  // namespace dictation_flow_test
}  // namespace tessik::desktop::dictation
