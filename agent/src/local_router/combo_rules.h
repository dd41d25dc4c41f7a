// The rules every combo obeys when it is stored through the combo commands.
// A hand-edited settings file is loaded without them.
#pragma once

#include <string_view>
#include <vector>

#include "local_router/combo.h"
#include "local_router/settings.h"
#include "support/result.h"

namespace tessik::local_router {

inline constexpr std::size_t kMaxComboNameChars = 40;
inline constexpr std::size_t kMaxComboSteps = 8;
inline constexpr std::size_t kMaxCombos = 32;

// 1 to 40 characters: lower-case ASCII letters, digits and "-", not starting
// with "-" (no trimming).
bool is_valid_combo_name(std::string_view name);

// The combo to store: the name and strategy as given, each step's model
// trimmed. Steps must name "ollama" or one of `connections`.
Result<Combo> validate_combo(const Combo& combo, const std::vector<CloudConnection>& connections);

// The first combo with a step on the connection, or null.
const Combo* combo_using_connection(const std::vector<Combo>& combos, std::string_view id);

}  // namespace tessik::local_router
