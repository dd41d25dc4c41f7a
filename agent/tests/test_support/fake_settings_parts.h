// Stand-ins for what the system settings ask of this computer: the sound
// server's volume, the desktop's preferences and the displays. Each answers
// what the test put in it (none: this computer lacks it) and counts calls.
#pragma once

#include <atomic>

#include "platform/desktop_preferences.h"
#include "platform/display_power.h"
#include "platform/sound_volume.h"

namespace tessik::test {

class FakeSoundVolume final : public platform::SoundVolume {
 public:
  platform::Found<unsigned> answer = std::optional<unsigned>{};
  std::optional<unsigned> last_set;
  platform::Found<unsigned> read() override { return answer; }
  platform::Found<unsigned> set(unsigned percent) override {
    last_set = percent;
    return answer;
  }
};

class FakeDesktopPreferences final : public platform::DesktopPreferences {
 public:
  platform::Found<bool> answer = std::optional<bool>{};
  std::optional<bool> dark_set, do_not_disturb_set;
  platform::Found<bool> dark_mode() override { return answer; }
  platform::Found<bool> set_dark_mode(bool on) override {
    dark_set = on;
    return answer;
  }
  platform::Found<bool> set_do_not_disturb(bool on) override {
    do_not_disturb_set = on;
    return answer;
  }
};

class FakeDisplayPower final : public platform::DisplayPower {
 public:
  platform::Found<bool> sleep_answer = std::optional<bool>{};
  platform::Found<float> backlight_answer = std::optional<float>{};
  std::optional<float> backlight_set;
  int sleeps = 0;
  platform::Found<bool> sleep_displays() override {
    ++sleeps;
    return sleep_answer;
  }
  platform::Found<float> backlight() override { return backlight_answer; }
  platform::Found<bool> set_backlight(float value) override {
    backlight_set = value;
    // A display with a backlight takes the value; one without has none.
    if (!backlight_answer) return Error{backlight_answer.error()};
    return backlight_answer->has_value() ? std::optional<bool>(true) : std::optional<bool>();
  }
};

}  // namespace tessik::test
