// Global shortcuts through passive key grabs on the X11 root window. Key
// auto-repeat is made detectable, so a held key sends one press and one
// release.
#pragma once

#include <functional>
#include <memory>

#include "desktop/platform/key_grabs.h"
#include "desktop/platform/shortcut.h"

namespace tessik::desktop::shell {

class X11Shortcuts final : public platform::GlobalShortcuts {
 public:
  using Handler = std::function<void(const platform::Shortcut&, platform::KeyState)>;

  // Needs the GDK X11 display to be open; events reach `handler` on the
  // main thread.
  explicit X11Shortcuts(Handler handler);
  ~X11Shortcuts() override;
  X11Shortcuts(const X11Shortcuts&) = delete;
  X11Shortcuts& operator=(const X11Shortcuts&) = delete;

  Status register_shortcut(const platform::Shortcut& shortcut) override;
  void unregister_shortcut(const platform::Shortcut& shortcut) override;
  bool is_registered(const platform::Shortcut& shortcut) const override;

  struct Display;

 private:
  Handler handler_;
  std::unique_ptr<Display> display_;
  std::unique_ptr<platform::KeyGrabs> grabs_;
};

}  // namespace tessik::desktop::shell
