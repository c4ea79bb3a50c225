// Constants of the update payload that its writer and reader share.
#pragma once

#include <cstdint>

namespace zv::wire {

constexpr int kBlockSize = 16;
constexpr int kBlockRawBytes = kBlockSize * kBlockSize * 4;  // a raw block: 256 pixels R,G,B,A

// Block types as the 3-bit code of the flag stream names them.
enum BlockType : uint32_t {
    kSolid = 0,
    kRowColours = 1,
    kColumnColours = 2,
    kReference = 3,
    kJpeg = 4,
    kPatch = 5,
    kRaw = 6,
    kOverlay = 7,
};

} // namespace zv::wire
