// Integer 8 x 8 DCT pair (T.81 A.3.3): the forward transform for the encoder and the inverse for the
// MCU decoder. Both do rows and columns separately with rounding only at the end of each pass.
#include "codec/jpeg/Dct.h"

#include <algorithm>

namespace zv::jpeg {

namespace {

constexpr int kConstBits = 13;
constexpr int kPass1Bits = 2;

// Rotation constants scaled by 2^13.
constexpr int64_t kFix0298631336 = 2446;
constexpr int64_t kFix0390180644 = 3196;
constexpr int64_t kFix0541196100 = 4433;
constexpr int64_t kFix0765366865 = 6270;
constexpr int64_t kFix0899976223 = 7373;
constexpr int64_t kFix1175875602 = 9633;
constexpr int64_t kFix1501321110 = 12299;
constexpr int64_t kFix1847759065 = 15137;
constexpr int64_t kFix1961570560 = 16069;
constexpr int64_t kFix2053119869 = 16819;
constexpr int64_t kFix2562915447 = 20995;
constexpr int64_t kFix3072711026 = 25172;

// Rounded right shift.
constexpr int64_t descale(int64_t x, int n) {
    return (x + (int64_t(1) << (n - 1))) >> n;
}

// One 1-D forward pass over 8 values spaced `step` apart. DC and the middle term are either scaled up by
// evenShiftLeft bits (evenDescale 0) or descaled by evenDescale bits; the rotated terms by oddDescale bits.
template <typename In>
inline void forward1d(const In* in, int step, int32_t* out, int evenShiftLeft, int evenDescale,
                      int oddDescale) {
    const int64_t d0 = in[0 * step], d1 = in[1 * step], d2 = in[2 * step], d3 = in[3 * step];
    const int64_t d4 = in[4 * step], d5 = in[5 * step], d6 = in[6 * step], d7 = in[7 * step];
    const int64_t tmp0 = d0 + d7, tmp7 = d0 - d7;
    const int64_t tmp1 = d1 + d6, tmp6 = d1 - d6;
    const int64_t tmp2 = d2 + d5, tmp5 = d2 - d5;
    const int64_t tmp3 = d3 + d4, tmp4 = d3 - d4;

    // Even part.
    const int64_t tmp10 = tmp0 + tmp3, tmp13 = tmp0 - tmp3;
    const int64_t tmp11 = tmp1 + tmp2, tmp12 = tmp1 - tmp2;
    if (evenDescale == 0) {
        out[0 * step] = int32_t((tmp10 + tmp11) * (int64_t(1) << evenShiftLeft));
        out[4 * step] = int32_t((tmp10 - tmp11) * (int64_t(1) << evenShiftLeft));
    } else {
        out[0 * step] = int32_t(descale(tmp10 + tmp11, evenDescale));
        out[4 * step] = int32_t(descale(tmp10 - tmp11, evenDescale));
    }
    const int64_t z1 = (tmp12 + tmp13) * kFix0541196100;
    out[2 * step] = int32_t(descale(z1 + tmp13 * kFix0765366865, oddDescale));
    out[6 * step] = int32_t(descale(z1 - tmp12 * kFix1847759065, oddDescale));

    // Odd part.
    int64_t o1 = tmp4 + tmp7, o2 = tmp5 + tmp6, o3 = tmp4 + tmp6, o4 = tmp5 + tmp7;
    const int64_t z5 = (o3 + o4) * kFix1175875602;
    const int64_t t4 = tmp4 * kFix0298631336, t5 = tmp5 * kFix2053119869;
    const int64_t t6 = tmp6 * kFix3072711026, t7 = tmp7 * kFix1501321110;
    o1 *= -kFix0899976223;
    o2 *= -kFix2562915447;
    o3 = o3 * -kFix1961570560 + z5;
    o4 = o4 * -kFix0390180644 + z5;
    out[7 * step] = int32_t(descale(t4 + o1 + o3, oddDescale));
    out[5 * step] = int32_t(descale(t5 + o2 + o4, oddDescale));
    out[3 * step] = int32_t(descale(t6 + o2 + o3, oddDescale));
    out[1 * step] = int32_t(descale(t7 + o1 + o4, oddDescale));
}

// One 1-D inverse pass; results are descaled by `shift` bits.
inline void inverse1d(const int64_t* in, int step, int64_t* out, int shift) {
    // Even part.
    int64_t z2 = in[2 * step], z3 = in[6 * step];
    int64_t z1 = (z2 + z3) * kFix0541196100;
    const int64_t tmp2 = z1 - z3 * kFix1847759065;
    const int64_t tmp3 = z1 + z2 * kFix0765366865;
    z2 = in[0];
    z3 = in[4 * step];
    const int64_t e0 = (z2 + z3) * (int64_t(1) << kConstBits);
    const int64_t e1 = (z2 - z3) * (int64_t(1) << kConstBits);
    const int64_t tmp10 = e0 + tmp3, tmp13 = e0 - tmp3;
    const int64_t tmp11 = e1 + tmp2, tmp12 = e1 - tmp2;

    // Odd part.
    int64_t t0 = in[7 * step], t1 = in[5 * step], t2 = in[3 * step], t3 = in[1 * step];
    int64_t o1 = t0 + t3, o2 = t1 + t2, o3 = t0 + t2, o4 = t1 + t3;
    const int64_t z5 = (o3 + o4) * kFix1175875602;
    t0 *= kFix0298631336;
    t1 *= kFix2053119869;
    t2 *= kFix3072711026;
    t3 *= kFix1501321110;
    o1 *= -kFix0899976223;
    o2 *= -kFix2562915447;
    o3 = o3 * -kFix1961570560 + z5;
    o4 = o4 * -kFix0390180644 + z5;
    t0 += o1 + o3;
    t1 += o2 + o4;
    t2 += o2 + o3;
    t3 += o1 + o4;

    out[0 * step] = descale(tmp10 + t3, shift);
    out[7 * step] = descale(tmp10 - t3, shift);
    out[1 * step] = descale(tmp11 + t2, shift);
    out[6 * step] = descale(tmp11 - t2, shift);
    out[2 * step] = descale(tmp12 + t1, shift);
    out[5 * step] = descale(tmp12 - t1, shift);
    out[3 * step] = descale(tmp13 + t0, shift);
    out[4 * step] = descale(tmp13 - t0, shift);
}

} // namespace

void forwardDct(const int32_t* samples, int32_t* coefficients) {
    int32_t work[64];
    // Rows: results scaled up by 2^kPass1Bits (and by sqrt(8) from the transform).
    for (int row = 0; row < 8; ++row) {
        forward1d(samples + row * 8, 1, work + row * 8, kPass1Bits, 0, kConstBits - kPass1Bits);
    }
    // Columns: remove the extra pass-1 bits, leaving the overall factor 8.
    for (int col = 0; col < 8; ++col) {
        forward1d(work + col, 8, coefficients + col, 0, kPass1Bits, kConstBits + kPass1Bits);
    }
}

void inverseDct(const int32_t* coefficients, uint8_t* samples) {
    int64_t in[64];
    int64_t work[64];
    for (int i = 0; i < 64; ++i) {
        in[i] = coefficients[i];
    }
    // Columns first, keeping kPass1Bits extra bits of precision.
    for (int col = 0; col < 8; ++col) {
        inverse1d(in + col, 8, work + col, kConstBits - kPass1Bits);
    }
    // Rows: drop the pass-1 bits and the factor 8 of the 2-D transform, undo the level shift.
    int64_t out[8];
    for (int row = 0; row < 8; ++row) {
        inverse1d(work + row * 8, 1, out, kConstBits + kPass1Bits + 3);
        for (int i = 0; i < 8; ++i) {
            samples[row * 8 + i] = uint8_t(std::clamp<int64_t>(out[i] + 128, 0, 255));
        }
    }
}

} // namespace zv::jpeg
