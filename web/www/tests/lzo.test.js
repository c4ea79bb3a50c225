// LZO1X decompression: hand-made streams of every instruction kind, damaged input, and a cursor image
// compressed by our own sharer code.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const lzo = require('../lzo.js');

const kEnd = [0x11, 0x00, 0x00];

test('a literal-only stream (first byte above 17)', () => {
    const out = lzo.decompress(Uint8Array.from([17 + 5, 1, 2, 3, 4, 5, ...kEnd]), 64);
    assert.deepStrictEqual(Array.from(out), [1, 2, 3, 4, 5]);
});

test('a literal run, then a short overlapping match (run-length style repeat)', () => {
    // 4 literals "abcd"; M2 match: length 3..8 at distance 1..2048. t = ((len - 1) << 5) | ((dist - 1) & 7) << 2,
    // next byte (dist - 1) >> 3. Length 8 at distance 4 repeats "abcd" twice.
    const t = ((8 - 1) << 5) | (((4 - 1) & 7) << 2);
    const stream = [17 + 4, 97, 98, 99, 100, t, (4 - 1) >> 3, ...kEnd];
    const out = lzo.decompress(Uint8Array.from(stream), 64);
    assert.strictEqual(Buffer.from(out).toString(), 'abcdabcdabcd');
});

test('an M3 match with a long length and trailing literals from the state bits', () => {
    // 4 literals "wxyz", then M3 (t = 32 | 0 -> long length) of 31 + 10 + 2 = 43 bytes at distance 4,
    // distance bytes carry state 2: two literals "!?" follow, then the end marker.
    const distance = 4 - 1;
    const stream = [17 + 4, 119, 120, 121, 122, 32, 10, ((distance << 2) | 2) & 0xff, distance >> 6, 33, 63, ...kEnd];
    const out = lzo.decompress(Uint8Array.from(stream), 128);
    const expected = 'wxyz'.repeat(12).slice(0, 4 + 43) + '!?';
    assert.strictEqual(Buffer.from(out).toString(), expected);
});

test('a long literal run (t = 0 with continuation bytes)', () => {
    const literals = new Uint8Array(300).map((_, i) => i & 0xff);
    // Run length = 15 + 3 + bytes: 0 then 255 -> 0 + 255 (one zero byte adds 255) ... use t = 0, 0x00, 0x0f -> 255 + 15 + 15 + 3 = 288.
    const count = 255 + 15 + 15 + 3;
    const stream = [0, 0, 15, ...literals.slice(0, count), ...kEnd];
    const out = lzo.decompress(Uint8Array.from(stream), 400);
    assert.deepStrictEqual(Array.from(out), Array.from(literals.slice(0, count)));
});

test('damaged streams are refused, never read or written out of bounds', () => {
    // Match before any output.
    assert.strictEqual(lzo.decompress(Uint8Array.from([0x40, 0x00, ...kEnd]), 64), null);
    // Truncated literals and missing end marker.
    assert.strictEqual(lzo.decompress(Uint8Array.from([17 + 5, 1, 2]), 64), null);
    assert.strictEqual(lzo.decompress(Uint8Array.from([17 + 5, 1, 2, 3, 4, 5]), 64), null);
    // Output larger than allowed.
    assert.strictEqual(lzo.decompress(Uint8Array.from([17 + 5, 1, 2, 3, 4, 5, ...kEnd]), 4), null);
    // Bytes after the end marker.
    assert.strictEqual(lzo.decompress(Uint8Array.from([17 + 1, 9, ...kEnd, 0]), 64), null);
    assert.strictEqual(lzo.decompress(new Uint8Array(0), 64), null);
});

test('the cursor image our sharer compresses comes back bit for bit', (t) => {
    const dir = process.env.ZV_PAYLOAD_FIXTURES;
    if (!dir || !fs.existsSync(path.join(dir, 'cursor.bin'))) {
        t.skip('no cursor fixture (ZV_PAYLOAD_FIXTURES)');
        return;
    }
    const message = fs.readFileSync(path.join(dir, 'cursor.bin'));
    const raw = fs.readFileSync(path.join(dir, 'cursor.raw'));
    const length = message[2] | (message[3] << 8);
    const out = lzo.decompress(message.subarray(8, 4 + length), 4096);
    assert.ok(out, 'decompressed');
    assert.strictEqual(Buffer.compare(Buffer.from(out), raw), 0);
});
