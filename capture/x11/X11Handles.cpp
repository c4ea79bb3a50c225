// Shared-memory segments for MIT-SHM image transfers.
#include "capture/x11/X11Handles.h"

#include "capture/x11/X11Connection.h"

#include <sys/ipc.h>
#include <sys/shm.h>

namespace zv {

bool ShmSegment::create(std::size_t bytes) {
    release();
    const int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (id < 0)
        return false;
    void* address = shmat(id, nullptr, 0);
    if (address == reinterpret_cast<void*>(-1)) {
        shmctl(id, IPC_RMID, nullptr);
        return false;
    }
    m_info.shmid = id;
    m_info.shmaddr = static_cast<char*>(address);
    m_info.readOnly = False;
    m_size = bytes;
    return true;
}

bool ShmSegment::attachToServer(Display* display) {
    if (!valid())
        return false;
    X11ErrorTrap trap(display);
    if (!XShmAttach(display, &m_info) || trap.finish() != 0) {
        shmctl(m_info.shmid, IPC_RMID, nullptr);
        return false;
    }
    m_display = display;
    // The server holds its own attachment now; marking the id removed lets the kernel free the
    // segment once both sides detached, whatever happens to either process.
    shmctl(m_info.shmid, IPC_RMID, nullptr);
    return true;
}

void ShmSegment::release(bool serverAlive) {
    if (m_display && serverAlive) {
        XShmDetach(m_display, &m_info);
        XSync(m_display, False);
    }
    m_display = nullptr;
    if (m_info.shmaddr) {
        shmdt(m_info.shmaddr);
        shmctl(m_info.shmid, IPC_RMID, nullptr);
    }
    m_info = XShmSegmentInfo{0, -1, nullptr, False};
    m_size = 0;
}

} // namespace zv
