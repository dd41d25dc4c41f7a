/*
 * Pins the fixed settings of the desktop shell: the content security policy, the table of windows,
 * and the lookup from a page address to an embedded asset and its media type. Each check is a
 * plain lookup with no shared state, so a deliberate change to a setting has to be repeated here.
 */
#include "desktop/context/app_config.h"

#include <gtest/gtest.h>

#include "desktop/context/embedded_assets.h"

namespace tessik::desktop::context {
namespace {

TEST(AppConfig, ContentSecurityPolicy) {
  const auto policy = content_security_policy();
  // The policy is compared as one whole string, so the order of directives and the spacing count
  // too.
  EXPECT_EQ(policy,
            "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: https:; "
            "media-src blob:; connect-src ipc: http://ipc.localhost http://localhost:11434 http://localhost:* "
            "http://127.0.0.1:* https://api.tessik.app https:");
  // The cloud API the pages use when the user chose no other address.
  EXPECT_NE(policy.find(" " + std::string(kDefaultApiOrigin) + " "), std::string::npos);
}

TEST(AppConfig, FiveWindowsOnlyMainShown) {
  ASSERT_EQ(windows().size(), 5u);
  // Joins label, page and title of each window, so that one comparison below also fixes their
  // order.
  std::string order;
  for (const auto& w : windows()) {
    order += std::string(w.label) + ":" + std::string(w.page) + ":" + std::string(w.title) + ";";
    EXPECT_EQ(w.visible, w.label == "main") << w.label;
    EXPECT_EQ(w.resizable, w.label == "main") << w.label;
    EXPECT_EQ(w.decorations, w.label == "main") << w.label;
    EXPECT_EQ(w.always_on_top, w.label != "main") << w.label;
    // The hud, pointer and walkthrough windows cannot take the focus.
    EXPECT_EQ(w.focusable, w.label == "main" || w.label == "assistant") << w.label;
    EXPECT_EQ(w.transparent, w.label == "assistant" || w.label == "pointer") << w.label;
  }
  EXPECT_EQ(order,
            "main:index.html:Tessik;hud:hud.html:Tessik dictation;assistant:assistant.html:Tessik assistant;"
            "pointer:pointer.html:Tessik pointer;walkthrough:walkthrough.html:Tessik walkthrough;");
  EXPECT_EQ(find_window("main")->min_width, 360);
  EXPECT_EQ(find_window("main")->min_height, 520);
  // An unknown label gives null, so a caller has to check before using the result.
  EXPECT_EQ(find_window("nope"), nullptr);
  EXPECT_EQ(page_url("index.html"), "app://localhost/index.html");
}

TEST(EmbeddedAssets, KeysAndTypes) {
  EXPECT_EQ(*asset_key("localhost", "/index.html"), "/com/tessik/desktop/web/index.html");
  EXPECT_EQ(*asset_key("localhost", "/"), "/com/tessik/desktop/web/index.html");
  EXPECT_EQ(*asset_key("localhost", "/assets/main-1a2b3c4d.js"), "/com/tessik/desktop/web/assets/main-1a2b3c4d.js");
  // Only the host localhost maps to an asset; any other, or an empty one, gives no key.
  EXPECT_FALSE(asset_key("example.com", "/index.html"));
  EXPECT_FALSE(asset_key("", "/index.html"));
  EXPECT_EQ(mime_type("/assets/main-1a2b3c4d.js"), "text/javascript");
  EXPECT_EQ(mime_type("/index.html"), "text/html");
  EXPECT_EQ(mime_type("/assets/styles-1a2b3c4d.css"), "text/css");
  EXPECT_EQ(mime_type("/brand/logo-horizontal.svg"), "image/svg+xml");
  EXPECT_EQ(mime_type("/brand/poses/sitting.webp"), "image/webp");
  // Without a dot, js is a file name and not an extension, so the generic type is used.
  EXPECT_EQ(mime_type("/js"), "application/octet-stream");
}

}  // namespace
}  // namespace tessik::desktop::context
