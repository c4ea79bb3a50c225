// MD5 digests and the account key that the viewer's login carries.
(function (root, factory) {
    if (typeof module === 'object' && module.exports) {
        module.exports = factory();
    } else {
        root.ZvMd5 = factory();
    }
})(typeof self !== 'undefined' ? self : this, function () {
    'use strict';

    // Appended to a password before hashing, so that the password itself never travels.
    const kAccountSalt = 'r4ek9tz2wq7m';

    // Per-round shift amounts and the sine-derived constants (RFC 1321, 3.4).
    const kShift = [7, 12, 17, 22, 5, 9, 14, 20, 4, 11, 16, 23, 6, 10, 15, 21];
    const kSine = new Int32Array(64);
    for (let i = 0; i < 64; ++i) {
        kSine[i] = Math.floor(Math.abs(Math.sin(i + 1)) * 4294967296) | 0;
    }

    function utf8(text) {
        return new TextEncoder().encode(text);
    }

    // The 16-byte digest of bytes (Uint8Array) or of a string's UTF-8 bytes.
    function digest(input) {
        const bytes = typeof input === 'string' ? utf8(input) : input;
        const length = bytes.length;
        // Message, the 0x80 byte, zeros up to 56 mod 64, then the bit length (RFC 1321, 3.1-3.2).
        const total = (((length + 8) >> 6) + 1) * 64;
        const padded = new Uint8Array(total);
        padded.set(bytes);
        padded[length] = 0x80;
        const bitsLow = (length * 8) >>> 0;
        const bitsHigh = Math.floor(length / 0x20000000) >>> 0;
        const view = new DataView(padded.buffer);
        view.setUint32(total - 8, bitsLow, true);
        view.setUint32(total - 4, bitsHigh, true);

        let a0 = 0x67452301 | 0;
        let b0 = 0xefcdab89 | 0;
        let c0 = 0x98badcfe | 0;
        let d0 = 0x10325476 | 0;
        const m = new Int32Array(16);
        for (let block = 0; block < total; block += 64) {
            for (let i = 0; i < 16; ++i) {
                m[i] = view.getInt32(block + i * 4, true);
            }
            let a = a0;
            let b = b0;
            let c = c0;
            let d = d0;
            for (let i = 0; i < 64; ++i) {
                let f;
                let g;
                const round = i >> 4;
                if (round === 0) {
                    f = (b & c) | (~b & d);
                    g = i;
                } else if (round === 1) {
                    f = (d & b) | (~d & c);
                    g = (5 * i + 1) & 15;
                } else if (round === 2) {
                    f = b ^ c ^ d;
                    g = (3 * i + 5) & 15;
                } else {
                    f = c ^ (b | ~d);
                    g = (7 * i) & 15;
                }
                const s = kShift[(round << 2) | (i & 3)];
                const x = (a + f + kSine[i] + m[g]) | 0;
                a = d;
                d = c;
                c = b;
                b = (b + ((x << s) | (x >>> (32 - s)))) | 0;
            }
            a0 = (a0 + a) | 0;
            b0 = (b0 + b) | 0;
            c0 = (c0 + c) | 0;
            d0 = (d0 + d) | 0;
        }
        const out = new Uint8Array(16);
        const outView = new DataView(out.buffer);
        outView.setInt32(0, a0, true);
        outView.setInt32(4, b0, true);
        outView.setInt32(8, c0, true);
        outView.setInt32(12, d0, true);
        return out;
    }

    // Lower-case hexadecimal digest.
    function hex(input) {
        const d = digest(input);
        let s = '';
        for (let i = 0; i < d.length; ++i) {
            s += (d[i] < 16 ? '0' : '') + d[i].toString(16);
        }
        return s;
    }

    // The name alone when the password is empty; otherwise name, "_" and the salted digest.
    function accountKey(name, password) {
        if (!password) {
            return name;
        }
        return name + '_' + hex(password + kAccountSalt);
    }

    return { digest: digest, hex: hex, accountKey: accountKey, kAccountSalt: kAccountSalt };
});
