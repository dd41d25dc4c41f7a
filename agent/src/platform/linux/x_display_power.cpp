/*
 * Puts displays to sleep and reads or sets a backlight level, over a connection opened for one
 * call. The public functions share a three-way result: an empty optional when there is no server,
 * extension or property to work with, an error when the server fails a request after that, and a
 * value on success. Both backlight functions go through find_backlight(), which picks the output,
 * the atom and the range they scale by. Nothing is cached between calls, so a display plugged in
 * meanwhile is found by the next one.
 */
#include "platform/linux/x_display_power.h"

#include <xcb/dpms.h>
#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <vector>

namespace tessik::platform::x11 {

namespace {

// XCB hands out replies allocated with malloc, so they go back through free rather than delete.
struct FreeReply {
  void operator()(void* reply) const { std::free(reply); }
};
template <class T>
using Reply = std::unique_ptr<T, FreeReply>;

// A connection that is closed on every way out.
class XcbConnection {
 public:
  XcbConnection() : connection_(xcb_connect(nullptr, &screen_number_)) {}
  ~XcbConnection() { xcb_disconnect(connection_); }
  XcbConnection(const XcbConnection&) = delete;
  XcbConnection& operator=(const XcbConnection&) = delete;

  // xcb_connect returns an object even when connecting failed, so the error flag is what tells.
  // Check this before root(), which reads setup data that a failed connection does not have.
  bool ok() const { return connection_ && !xcb_connection_has_error(connection_); }
  xcb_connection_t* get() const { return connection_; }
  // Steps through the server's screens to the one DISPLAY selects: for screen 1 the iterator
  // advances once. Running out of screens gives XCB_WINDOW_NONE.
  xcb_window_t root() const {
    auto it = xcb_setup_roots_iterator(xcb_get_setup(connection_));
    for (int i = 0; i < screen_number_ && it.rem; ++i) xcb_screen_next(&it);
    if (!it.rem) return XCB_WINDOW_NONE;
    return it.data->root;
  }

 private:
  // Must stay declared before connection_: members are initialized in this order, and xcb_connect
  // writes the screen number through its address. Declared later, the 0 would overwrite it.
  int screen_number_ = 0;
  xcb_connection_t* connection_;
};

bool has_extension(const XcbConnection& x, xcb_extension_t* extension) {
  // This data belongs to XCB's cache for the connection and must not be freed, hence the plain
  // pointer.
  const auto* data = xcb_get_extension_data(x.get(), extension);
  return data && data->present;
}

// An output with a backlight and the property's range.
struct Backlight {
  xcb_randr_output_t output = 0;
  xcb_atom_t atom = XCB_ATOM_NONE;
  std::int32_t min = 0;
  std::int32_t max = 0;
};

xcb_atom_t existing_atom(const XcbConnection& x, std::string_view name) {
  // The 1 asks for the atom only if it exists already, so looking up a name never creates it on
  // the server.
  Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
      x.get(), xcb_intern_atom(x.get(), 1, static_cast<std::uint16_t>(name.size()), name.data()), nullptr));
  if (!reply) return XCB_ATOM_NONE;
  return reply->atom;
}

std::optional<Backlight> range_of(const XcbConnection& x, xcb_randr_output_t output, xcb_atom_t atom) {
  Reply<xcb_randr_query_output_property_reply_t> query(
      xcb_randr_query_output_property_reply(x.get(), xcb_randr_query_output_property(x.get(), output, atom), nullptr));
  // A range property lists exactly two values, minimum then maximum. Rejecting an empty or
  // reversed range below keeps the divisor in backlight() from being zero.
  if (!query || !query->range || xcb_randr_query_output_property_valid_values_length(query.get()) != 2)
    return std::nullopt;
  const std::int32_t* values = xcb_randr_query_output_property_valid_values(query.get());
  if (values[1] <= values[0]) return std::nullopt;
  return Backlight{output, atom, values[0], values[1]};
}

std::optional<Backlight> find_backlight(const XcbConnection& x) {
  if (!has_extension(x, &xcb_randr_id)) return std::nullopt;
  const xcb_window_t root = x.root();
  if (root == XCB_WINDOW_NONE) return std::nullopt;
  std::vector<xcb_atom_t> atoms;
  for (std::string_view name : {"Backlight", "BACKLIGHT"})
    if (const xcb_atom_t atom = existing_atom(x, name); atom != XCB_ATOM_NONE) atoms.push_back(atom);
  if (atoms.empty()) return std::nullopt;  // no driver ever named the property

  // The "current" request returns what the server already knows, without making it probe the
  // hardware for changes.
  Reply<xcb_randr_get_screen_resources_current_reply_t> resources(xcb_randr_get_screen_resources_current_reply(
      x.get(), xcb_randr_get_screen_resources_current(x.get(), root), nullptr));
  if (!resources) return std::nullopt;
  std::vector<xcb_randr_output_t> outputs;
  Reply<xcb_randr_get_output_primary_reply_t> primary(
      xcb_randr_get_output_primary_reply(x.get(), xcb_randr_get_output_primary(x.get(), root), nullptr));
  // The primary output goes first so that it wins. It appears again in the full list, which costs
  // a repeated query at most.
  if (primary && primary->output != XCB_NONE) outputs.push_back(primary->output);
  const xcb_randr_output_t* listed = xcb_randr_get_screen_resources_current_outputs(resources.get());
  const int count = xcb_randr_get_screen_resources_current_outputs_length(resources.get());
  outputs.insert(outputs.end(), listed, listed + count);

  // Output order outranks spelling: both atoms are tried on one output before the next is looked
  // at.
  for (const xcb_randr_output_t output : outputs)
    for (const xcb_atom_t atom : atoms)
      if (auto found = range_of(x, output, atom)) return found;
  return std::nullopt;
}

}  // namespace

Found<bool> sleep_displays() {
  XcbConnection x;
  if (!x.ok() || !has_extension(x, &xcb_dpms_id)) return std::optional<bool>{};
  Reply<xcb_dpms_capable_reply_t> capable(xcb_dpms_capable_reply(x.get(), xcb_dpms_capable(x.get()), nullptr));
  if (!capable || !capable->capable) return std::optional<bool>{};
  Reply<xcb_dpms_info_reply_t> info(xcb_dpms_info_reply(x.get(), xcb_dpms_info(x.get()), nullptr));
  if (!info) return fail("the X server did not answer about display power");
  // The server rejects a forced level while DPMS is disabled, so enabling has to come first. It
  // stays enabled afterwards, even if forcing the level then fails.
  if (!info->state) {
    if (auto* error = xcb_request_check(x.get(), xcb_dpms_enable_checked(x.get()))) {
      std::free(error);
      return fail("the X server refused to manage display power");
    }
  }
  // The checked request waits for the server's verdict, so the request has been handled before the
  // connection closes. The returned error is ours to free.
  if (auto* error = xcb_request_check(x.get(), xcb_dpms_force_level_checked(x.get(), XCB_DPMS_DPMS_MODE_OFF))) {
    std::free(error);
    return fail("the X server refused to put the display to sleep");
  }
  return std::optional<bool>{true};
}

Found<float> backlight() {
  XcbConnection x;
  if (!x.ok()) return std::optional<float>{};
  const auto light = find_backlight(x);
  if (!light) return std::optional<float>{};
  Reply<xcb_randr_get_output_property_reply_t> reply(xcb_randr_get_output_property_reply(
      x.get(), xcb_randr_get_output_property(x.get(), light->output, light->atom, XCB_ATOM_INTEGER, 0, 1, 0, 0),
      nullptr));
  // One 32-bit item was asked for; the format and count are verified before the data is read as an
  // integer.
  if (!reply || reply->format != 32 || reply->num_items != 1)
    return fail("the display did not report its backlight level");
  const std::int32_t level = *reinterpret_cast<const std::int32_t*>(xcb_randr_get_output_property_data(reply.get()));
  // With a range of 0 to 800, a level of 200 gives 0.25. The clamp covers a level reported outside
  // the range.
  const float value = static_cast<float>(level - light->min) / static_cast<float>(light->max - light->min);
  return std::optional<float>{std::clamp(value, 0.0f, 1.0f)};
}

Found<bool> set_backlight(float value) {
  XcbConnection x;
  if (!x.ok()) return std::optional<bool>{};
  const auto light = find_backlight(x);
  if (!light) return std::optional<bool>{};
  const double span = static_cast<double>(light->max) - light->min;
  // Rounds to the nearest step above the minimum: for a range of 1 to 1000, 0.5 gives 499.5,
  // rounded to 500, so level 501. A value of 0 writes the minimum, whatever that looks like on the
  // display.
  const auto level =
      static_cast<std::int32_t>(light->min + std::lround(std::clamp(static_cast<double>(value), 0.0, 1.0) * span));
  auto cookie = xcb_randr_change_output_property_checked(x.get(), light->output, light->atom, XCB_ATOM_INTEGER, 32,
                                                         XCB_PROP_MODE_REPLACE, 1, &level);
  if (auto* error = xcb_request_check(x.get(), cookie)) {
    std::free(error);
    return fail("the display refused the backlight level");
  }
  return std::optional<bool>{true};
}

}  // namespace tessik::platform::x11
