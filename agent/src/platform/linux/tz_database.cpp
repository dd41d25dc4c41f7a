// Time zones from the system's database (/usr/share/zoneinfo) and the zone
// that /etc/localtime names.
#include <date/tz.h>

#include <exception>
#include <string>

#include "platform/time_zone.h"

namespace tessik::platform {

namespace {

std::int32_t offset_in(const date::time_zone& zone, std::int64_t seconds) {
  const date::sys_seconds at{std::chrono::seconds{seconds}};
  return static_cast<std::int32_t>(zone.get_info(at).offset.count());
}

class DatabaseZone final : public TimeZone {
 public:
  explicit DatabaseZone(const date::time_zone* zone) : zone_(zone) {}
  std::int32_t offset_at(std::int64_t seconds) const override { return offset_in(*zone_, seconds); }

 private:
  const date::time_zone* zone_;  // owned by the database, which lives as long as the program
};

class LocalZone final : public TimeZone {
 public:
  std::int32_t offset_at(std::int64_t seconds) const override {
    try {
      return offset_in(*date::current_zone(), seconds);
    } catch (const std::exception&) {
      return 0;  // no zone configured: the system's own default is UTC too
    }
  }
};

}  // namespace

Result<std::shared_ptr<const TimeZone>> zone_named(std::string_view name) {
  try {
    return std::shared_ptr<const TimeZone>(std::make_shared<DatabaseZone>(date::locate_zone(std::string(name))));
  } catch (const std::exception&) {
    return fail("unknown time zone {}", name);
  }
}

std::shared_ptr<const TimeZone> local_zone() { return std::make_shared<LocalZone>(); }

}  // namespace tessik::platform
