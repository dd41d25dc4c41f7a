#include "desktop/context/app_config.h"

#include <array>

namespace tessik::desktop::context {

namespace {

constexpr std::array<WindowConfig, 5> kWindows{{
    {.label = "main",
     .page = "index.html",
     .title = "Tessik",
     .width = 420,
     .height = 720,
     .min_width = 360,
     .min_height = 520,
     .resizable = true,
     .focus = true,
     .focusable = true,
     .transparent = false,
     .visible = true,
     .decorations = true,
     .always_on_top = false,
     .visible_on_all_workspaces = false,
     .skip_taskbar = false,
     .shadow = true},
    {.label = "hud",
     .page = "hud.html",
     .title = "Tessik dictation",
     .width = 260,
     .height = 64,
     .resizable = false,
     .focus = false,
     .focusable = false,
     .transparent = false,
     .visible = false,
     .decorations = false,
     .always_on_top = true,
     .visible_on_all_workspaces = true,
     .skip_taskbar = true,
     .shadow = true},
    {.label = "assistant",
     .page = "assistant.html",
     .title = "Tessik assistant",
     .width = 380,
     .height = 600,
     .resizable = false,
     .focus = false,
     .focusable = true,
     .transparent = true,
     .visible = false,
     .decorations = false,
     .always_on_top = true,
     .visible_on_all_workspaces = true,
     .skip_taskbar = true,
     .shadow = true,
     .corner_radius = 24},
    {.label = "pointer",
     .page = "pointer.html",
     .title = "Tessik pointer",
     .width = 400,
     .height = 300,
     .resizable = false,
     .focus = false,
     .focusable = false,
     .transparent = true,
     .visible = false,
     .decorations = false,
     .always_on_top = true,
     .visible_on_all_workspaces = true,
     .skip_taskbar = true,
     .shadow = false},
    {.label = "walkthrough",
     .page = "walkthrough.html",
     .title = "Tessik walkthrough",
     .width = 320,
     .height = 120,
     .resizable = false,
     .focus = false,
     .focusable = false,
     .transparent = false,
     .visible = false,
     .decorations = false,
     .always_on_top = true,
     .visible_on_all_workspaces = true,
     .skip_taskbar = true,
     .shadow = true},
}};

}  // namespace

std::span<const WindowConfig> windows() { return kWindows; }

const WindowConfig* find_window(std::string_view label) {
  for (const auto& w : kWindows)
    if (w.label == label) return &w;
  return nullptr;
}

std::string page_url(std::string_view page) {
  return std::string(kScheme) + "://" + std::string(kHost) + "/" + std::string(page);
}

std::string content_security_policy() {
  // connect-src: the shell's IPC scheme and endpoint, the Ollama server's
  // default address, any port of the loopback names (the model router, a
  // cloud API on this computer), the cloud API and any other HTTPS origin
  // the user configures. An IPv6 address cannot be written as a source (the
  // engines drop "http://[::1]:*" as invalid), so [::1] is not reachable.
  // The pages' tests serve them with this very text (web/test-support reads
  // the literal), so it stays one raw string.
  return R"csp(default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: https:; media-src blob:; connect-src ipc: http://ipc.localhost http://localhost:11434 http://localhost:* http://127.0.0.1:* https://api.tessik.app https:)csp";
}

}  // namespace tessik::desktop::context
