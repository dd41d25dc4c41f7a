// The pure parts of the X11 layer: the settings blob and the role table.
#include <gtest/gtest.h>

#include "platform/linux/atspi_roles.h"
#include "platform/linux/xsettings.h"

namespace tessik::platform {
namespace {

// An XSETTINGS blob in little-endian order.
class Blob {
 public:
  Blob& u8(std::uint8_t v) {
    bytes.push_back(static_cast<char>(v));
    return *this;
  }
  // Low byte first: u16(13) appends 0x0D, then 0x00.
  Blob& u16(std::uint16_t v) { return u8(v & 0xff).u8(v >> 8); }
  Blob& u32(std::uint32_t v) { return u16(v & 0xffff).u16(v >> 16); }
  // Pads with zeros to a multiple of four, as the format asks. It measures the whole blob, so a
  // text must start on such a multiple, as each one here does.
  Blob& text(std::string_view t) {
    bytes += t;
    while (bytes.size() % 4) bytes.push_back(0);
    return *this;
  }
  std::string bytes;
};

TEST(XSettingsTest, ReadsOneIntegerAmongOtherSettings) {
  Blob blob;
  // The 12-byte header: byte order 0 and three unused bytes, serial 7, then the count of 3
  // settings.
  blob.u8(0).u8(0).u8(0).u8(0).u32(7).u32(3);
  blob.u8(1).u8(0).u16(13).text("Net/ThemeName").u32(0).u32(7).text("Adwaita");
  // A colour is four 16-bit values with no length in front, unlike the string above, so a reader
  // must step over each type differently.
  blob.u8(2).u8(0).u16(5).text("Color").u32(0).u16(1).u16(2).u16(3).u16(4);
  blob.u8(0).u8(0).u16(23).text("Gdk/WindowScalingFactor").u32(0).u32(2);
  EXPECT_EQ(x11::xsettings_integer(blob.bytes, "Gdk/WindowScalingFactor"), 2);
  EXPECT_EQ(x11::xsettings_integer(blob.bytes, "Net/ThemeName"), std::nullopt) << "a string, not an integer";
  EXPECT_EQ(x11::xsettings_integer(blob.bytes, "Missing"), std::nullopt);
  // The blob has 108 bytes and the integer fills the last four, so each cut damages it. The last
  // cut, 105, keeps one byte of the value.
  for (std::size_t cut = 0; cut < blob.bytes.size(); cut += 3)
    EXPECT_EQ(x11::xsettings_integer(blob.bytes.substr(0, cut), "Gdk/WindowScalingFactor"), std::nullopt) << cut;
}

// ATSPI_ROLE_TEXT has two rows because its answer depends on multi_line; the other rows pass
// false.
TEST(AtspiRolesTest, TheToolsVocabulary) {
  const struct {
    AtspiRole role;
    bool multi_line;
    std::string_view ax;
  } cases[] = {
      {ATSPI_ROLE_PUSH_BUTTON, false, "AXButton"},
      {ATSPI_ROLE_TOGGLE_BUTTON, false, "AXButton"},
      {ATSPI_ROLE_PASSWORD_TEXT, false, "AXSecureTextField"},
      {ATSPI_ROLE_TEXT, false, "AXTextField"},
      {ATSPI_ROLE_TEXT, true, "AXTextArea"},
      {ATSPI_ROLE_ENTRY, false, "AXTextField"},
      {ATSPI_ROLE_FRAME, false, "AXWindow"},
      {ATSPI_ROLE_DIALOG, false, "AXWindow"},
      {ATSPI_ROLE_CHECK_BOX, false, "AXCheckBox"},
      {ATSPI_ROLE_MENU_ITEM, false, "AXMenuItem"},
      {ATSPI_ROLE_LABEL, false, "AXStaticText"},
      {ATSPI_ROLE_APPLICATION, false, "AXApplication"},
      {ATSPI_ROLE_PAGE_TAB, false, "AXRadioButton"},
      {ATSPI_ROLE_INVALID, false, "AXUnknown"},
      {ATSPI_ROLE_REDUNDANT_OBJECT, false, "AXUnknown"},
  };
  for (const auto& c : cases) EXPECT_EQ(ax_role(c.role, c.multi_line), c.ax) << c.role;
}

}  // namespace
}  // namespace tessik::platform
