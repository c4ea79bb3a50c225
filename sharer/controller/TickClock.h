// The millisecond tick that drives the sharing controller's media clock, injectable for tests.
#pragma once

#include <chrono>
#include <cstdint>
#include <thread>

namespace zv {

// Read by the capture worker and the window thread; implementations must be thread-safe.
class TickClock {
  public:
    virtual ~TickClock() = default;
    // Milliseconds from an arbitrary origin; wraps after 49.7 days like any 32-bit tick.
    virtual uint32_t nowMs() const = 0;
    // The worker's idle wait between rounds.
    virtual void sleepMs(uint32_t ms) = 0;
};

class SteadyTickClock final : public TickClock {
  public:
    uint32_t nowMs() const override {
        const auto since = std::chrono::steady_clock::now().time_since_epoch();
        return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
    }
    void sleepMs(uint32_t ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
};

} // namespace zv
