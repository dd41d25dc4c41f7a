// The runtime's hold on the on-screen marker machinery: the shell installs
// its sink at start-up, and the pointer service starts the first time a
// marker is asked for. Also the hold time of markers, which the shell raises
// while a walkthrough runs. Thread-safe; the mutex is held while the service
// starts, so two first calls start it once.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>

#include "pointer/pointer_service.h"
#include "pointer/pointer_sink.h"

namespace tessik::runtime {

inline constexpr std::uint64_t kMarkerHoldMs = 8'000;
inline constexpr std::uint64_t kWalkthroughMarkerHoldMs = 30'000;

class PointerSlot {
 public:
  // Installs the sink; whatever the slot held before (a running service
  // included) is released. Without a sleeper the service waits on the
  // steady clock.
  void install(std::shared_ptr<pointer::PointerSink> sink, std::shared_ptr<const pointer::Clock> clock,
               std::shared_ptr<support::Sleeper> sleeper = nullptr);

  // The running service, started on `executor` with the installed sink if
  // it is not running yet; none without a sink.
  std::optional<pointer::PointerService> service(const support::asio::any_io_executor& executor);

  // Clears the marker if the service runs; never starts it.
  void clear(pointer::ClearReason reason);

  // 30000 ms while a walkthrough runs, else 8000; markers shown from now on
  // get it.
  void set_walkthrough_hold(bool active) { hold_->store(active ? kWalkthroughMarkerHoldMs : kMarkerHoldMs); }
  std::uint64_t hold_ms() const { return hold_->load(); }

 private:
  struct Installed {
    std::shared_ptr<pointer::PointerSink> sink;
    std::shared_ptr<const pointer::Clock> clock;
    std::shared_ptr<support::Sleeper> sleeper;
  };
  using State = std::variant<std::monostate, Installed, pointer::PointerService>;

  std::mutex mutex_;
  State state_;
  std::shared_ptr<pointer::HoldSetting> hold_ = std::make_shared<pointer::HoldSetting>(kMarkerHoldMs);
};

}  // namespace tessik::runtime
