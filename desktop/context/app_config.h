// The compiled-in application configuration: identity, the five windows and
// their options, and the content-security policy of the pages.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tessik::desktop::context {

inline constexpr std::string_view kProductName = "Tessik";
inline constexpr std::string_view kVersion = "0.1.0";
// Names the per-user folders and the web session's keychain service.
inline constexpr std::string_view kIdentifier = "com.tessik.desktop";
inline constexpr std::string_view kPackageName = "tessik-desktop";
// The cloud service's API, used where the user chose no other address.
inline constexpr std::string_view kDefaultApiOrigin = "https://api.tessik.app";

// The pages are served under this scheme and host.
inline constexpr std::string_view kScheme = "app";
inline constexpr std::string_view kHost = "localhost";

struct WindowConfig {
  std::string_view label;
  std::string_view page;  // file name among the embedded assets
  std::string_view title;
  int width = 0;  // in points
  int height = 0;
  std::optional<int> min_width = std::nullopt;
  std::optional<int> min_height = std::nullopt;
  bool resizable = false;
  bool focus = false;  // focused when created
  bool focusable = false;
  bool transparent = false;
  bool visible = false;  // shown when created
  bool decorations = false;
  bool always_on_top = false;
  bool visible_on_all_workspaces = false;
  bool skip_taskbar = false;
  bool shadow = false;
  // Rounded corners of this radius, in points, which the page leaves
  // transparent (the assistant panel's popover).
  std::optional<int> corner_radius = std::nullopt;
};

// The five windows in creation order: main, hud, assistant, pointer,
// walkthrough.
std::span<const WindowConfig> windows();
const WindowConfig* find_window(std::string_view label);

// "app://localhost/index.html" for the page "index.html".
std::string page_url(std::string_view page);

// One policy for every page, sent with each page as a response header.
std::string content_security_policy();

}  // namespace tessik::desktop::context
