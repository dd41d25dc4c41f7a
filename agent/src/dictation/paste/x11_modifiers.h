// Whether a modifier key is held down right now on the X display, so a
// synthesized chord is not mixed with the keys the user still holds (a
// modifier latched or locked is not held: see platform/input_synthesis.h).
#pragma once

namespace tessik::dictation {

// Shift, Control, Alt or Super; false when the display cannot be asked.
bool x11_modifiers_held();

}  // namespace tessik::dictation
