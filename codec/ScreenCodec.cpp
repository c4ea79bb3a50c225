// Creates the screen codec in writing or reading mode.
#include "codec/ScreenCodec.h"

#include "codec/PayloadReader.h"
#include "codec/PayloadWriter.h"

namespace zv {

std::unique_ptr<ScreenCodec> ScreenCodec::createWriter() {
    return std::make_unique<PayloadWriter>();
}

std::unique_ptr<ScreenCodec> ScreenCodec::createReader(std::size_t workBufferBytes) {
    return std::make_unique<PayloadReader>(workBufferBytes);
}

} // namespace zv
