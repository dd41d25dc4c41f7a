// The roles of AT-SPI in the vocabulary of the accessibility tools
// ("AXButton", "AXTextField"), in one table. A password field is the secure
// text field, whose value is never read.
#pragma once

#include <atspi/atspi-constants.h>

#include <string_view>

namespace tessik::platform {

// The tools' role for an AT-SPI role; "AXTextArea" for a text role that
// holds several lines; "AXUnknown" for a role the table does not know.
std::string_view ax_role(AtspiRole role, bool multi_line = false);

}  // namespace tessik::platform
