// Input event ring between a single-host view and its session thread.
#include "monitor/client/InputEventRing.h"

namespace zv {

bool InputEventRing::push(const InputEvent& event) {
    if (event.message == 0) {
        return false;
    }
    std::lock_guard lock(m_mutex);
    if (m_entries[m_write].message != 0) {
        return false;
    }
    m_entries[m_write] = event;
    m_write = (m_write + 1) % kCapacity;
    return true;
}

std::optional<InputEvent> InputEventRing::pop() {
    std::lock_guard lock(m_mutex);
    InputEvent& entry = m_entries[m_read];
    if (entry.message == 0) {
        return std::nullopt;
    }
    const InputEvent event = entry;
    entry = InputEvent{};
    m_read = (m_read + 1) % kCapacity;
    return event;
}

bool InputEventRing::empty() const {
    std::lock_guard lock(m_mutex);
    return m_entries[m_read].message == 0;
}

void InputEventRing::clear() {
    std::lock_guard lock(m_mutex);
    m_entries.fill(InputEvent{});
    m_write = m_read = 0;
}

} // namespace zv
