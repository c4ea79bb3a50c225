// The 40-entry ring of input events that a single-host view queues for its session thread.
#pragma once

#include "protocol/Packet.h"

#include <array>
#include <cstddef>
#include <mutex>
#include <optional>

namespace zv {

// Written by the view's thread, read by the session thread. An entry whose message number is 0
// is empty. When all 40 entries wait, a new event is refused rather than written over the oldest
// one: losing the oldest could drop a key-up and leave a key held down on the sharer.
class InputEventRing {
  public:
    static constexpr std::size_t kCapacity = 40;

    // False when the ring is full or the event has message number 0.
    bool push(const InputEvent& event);
    // The oldest waiting event, in the order they were pushed.
    std::optional<InputEvent> pop();
    bool empty() const;
    void clear();

  private:
    mutable std::mutex m_mutex;
    std::array<InputEvent, kCapacity> m_entries{};
    std::size_t m_write = 0; // wraps from 39 to 0
    std::size_t m_read = 0;
};

} // namespace zv
