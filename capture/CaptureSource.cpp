// Behaviour every capture source shares: drawing notices into the picture.
#include "capture/CaptureSource.h"

#include "capture/FontRenderer.h"

namespace zv {

void CaptureSource::drawNotice(std::string_view utf8Text, bool clear) {
    if (!m_state.configured())
        return;
    if (clear)
        m_state.clearBuffers(0x000000);
    FrameView frame = m_state.currentFrame();
    frame.width = m_state.realWidth() < frame.width ? m_state.realWidth() : frame.width;
    FontRenderer::shared().drawNotice(frame, utf8Text);
    m_state.markAllDirty();
}

} // namespace zv
