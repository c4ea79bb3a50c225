// SHA-1 message digest (FIPS 180) for the WebSocket handshake.
#include "common/Sha1.h"

#include "common/BlockFeeder.h"

#include <algorithm>
#include <cstring>

namespace zv {

namespace {

uint32_t rotateLeft(uint32_t x, int n) {
    return (x << n) | (x >> (32 - n));
}

} // namespace

void Sha1::reset() {
    m_state = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
    m_length = 0;
}

void Sha1::processBlock(const uint8_t* block) {
    uint32_t w[80];
    for (int i = 0; i < 16; ++i) {
        w[i] = uint32_t(block[i * 4]) << 24 | uint32_t(block[i * 4 + 1]) << 16 |
               uint32_t(block[i * 4 + 2]) << 8 | uint32_t(block[i * 4 + 3]);
    }
    for (int i = 16; i < 80; ++i) {
        w[i] = rotateLeft(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    }
    uint32_t a = m_state[0], b = m_state[1], c = m_state[2], d = m_state[3], e = m_state[4];
    for (int i = 0; i < 80; ++i) {
        uint32_t f;
        uint32_t k;
        if (i < 20) {
            f = (b & c) | (~b & d);
            k = 0x5A827999;
        } else if (i < 40) {
            f = b ^ c ^ d;
            k = 0x6ED9EBA1;
        } else if (i < 60) {
            f = (b & c) | (b & d) | (c & d);
            k = 0x8F1BBCDC;
        } else {
            f = b ^ c ^ d;
            k = 0xCA62C1D6;
        }
        const uint32_t next = rotateLeft(a, 5) + f + e + k + w[i];
        e = d;
        d = c;
        c = rotateLeft(b, 30);
        b = a;
        a = next;
    }
    m_state[0] += a;
    m_state[1] += b;
    m_state[2] += c;
    m_state[3] += d;
    m_state[4] += e;
}

void Sha1::update(std::span<const uint8_t> data) {
    feedBlocks(m_buffer, m_length, data, [this](const uint8_t* block) { processBlock(block); });
}

void Sha1::update(std::string_view data) {
    update(std::span(reinterpret_cast<const uint8_t*>(data.data()), data.size()));
}

Sha1Digest Sha1::finish() {
    const uint64_t bitLength = m_length * 8;
    uint8_t padding[72] = {0x80};
    const size_t used = m_length % 64;
    const size_t padLength = used < 56 ? 56 - used : 120 - used;
    for (int i = 0; i < 8; ++i) {
        padding[padLength + i] = static_cast<uint8_t>(bitLength >> (56 - 8 * i));
    }
    update(std::span<const uint8_t>(padding, padLength + 8));
    Sha1Digest digest;
    for (int i = 0; i < 5; ++i) {
        for (int j = 0; j < 4; ++j) {
            digest[i * 4 + j] = static_cast<uint8_t>(m_state[i] >> (24 - 8 * j));
        }
    }
    reset();
    return digest;
}

Sha1Digest sha1(std::span<const uint8_t> data) {
    Sha1 hash;
    hash.update(data);
    return hash.finish();
}

Sha1Digest sha1(std::string_view data) {
    Sha1 hash;
    hash.update(data);
    return hash.finish();
}

} // namespace zv
