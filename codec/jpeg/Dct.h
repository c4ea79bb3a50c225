// 8 x 8 forward and inverse DCT in the accurate integer form (Loeffler, Ligtenberg and Moschytz),
// 13-bit constants and 2 extra bits between the passes, as widely used by baseline JPEG coders.
#pragma once

#include <cstdint>

namespace zv::jpeg {

// samples: 64 level-shifted values (-128..127), row-major. coefficients: the DCT of T.81 A.3.3,
// scaled up by 8, row-major.
void forwardDct(const int32_t* samples, int32_t* coefficients);

// coefficients: 64 dequantised values, row-major. samples: the reconstructed 8 x 8 samples with the
// level shift undone (T.81 A.3.1) and clamped to 0..255, row-major.
void inverseDct(const int32_t* coefficients, uint8_t* samples);

} // namespace zv::jpeg
