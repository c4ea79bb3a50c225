// Hand-built payloads for the block types and the message rules of the browser decoder.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const zlib = require('node:zlib');
const { ScreenDecoder, JpegHeaders } = require('../decoder.js');

// A persistent zlib stream made of stored blocks: each chunk continues the stream exactly as a
// sync-flushed chunk of the sharer's deflate stream does (the real streams are covered by the
// fixture tests).
class StoredDeflate {
    constructor() {
        this.started = false;
    }
    chunk(bytes) {
        const parts = [];
        if (!this.started) {
            parts.push(Buffer.from([0x78, 0x01]));
            this.started = true;
        }
        for (let at = 0; at < bytes.length || at === 0; at += 65535) {
            const piece = bytes.subarray(at, at + 65535);
            parts.push(Buffer.from([0x00, piece.length & 0xff, piece.length >> 8, ~piece.length & 0xff, (~piece.length >> 8) & 0xff]), piece);
            if (bytes.length === 0) {
                break;
            }
        }
        return Buffer.concat(parts);
    }
}

// Builds payloads the way the sharer's writer does: two persistent streams, one chunk each per payload.
class PayloadBuilder {
    constructor() {
        this.reset();
    }
    reset() {
        this.a = new StoredDeflate();
        this.b = new StoredDeflate();
    }
    // blocks: list of {bits: '1011...', params: [..], pixels: [..]} in flag order.
    payload(blocks, jpegSection) {
        let bits = '';
        const params = [];
        const pixels = [];
        for (const b of blocks) {
            bits += b.bits;
            params.push(...(b.params || []));
            pixels.push(...(b.pixels || []));
        }
        const flagBytes = new Uint8Array(Math.ceil(bits.length / 8));
        for (let i = 0; i < bits.length; ++i) {
            if (bits[i] === '1') {
                flagBytes[i >> 3] |= 0x80 >> (i & 7);
            }
        }
        const structure = Buffer.concat([Buffer.from([flagBytes.length & 0xff, flagBytes.length >> 8]), Buffer.from(flagBytes), Buffer.from(params)]);
        const chunkA = this.a.chunk(structure);
        const chunkB = pixels.length ? this.b.chunk(Buffer.from(pixels)) : Buffer.alloc(0);
        const jpeg = jpegSection ? Buffer.from(jpegSection) : Buffer.alloc(0);
        return Buffer.concat([u16(jpeg.length), jpeg, u16(chunkA.length), chunkA, chunkB]);
    }
}

function u16(v) {
    return Buffer.from([v & 0xff, (v >> 8) & 0xff]);
}
function u32(v) {
    return [v & 0xff, (v >>> 8) & 0xff, (v >>> 16) & 0xff, (v >>> 24) & 0xff];
}
function vector(dx, dy) {
    return u32(((dy & 0xffff) << 16) | (dx & 0xffff));
}
function rect(x0, y0, w, h) {
    const r = x0 | (y0 << 4) | ((w - 1) << 8) | ((h - 1) << 12);
    return [r & 0xff, r >> 8];
}
function frame(firstRow, rowCount, kind, end, payload) {
    const body = Buffer.concat([Buffer.from([firstRow, rowCount, kind.charCodeAt(0), end]), payload || Buffer.alloc(0)]);
    return new Uint8Array(Buffer.concat([Buffer.from([28, 0x7a]), u16(body.length), body]));
}

// Canvas pixel (B,G,R,A as one little-endian number) at picture (x, y).
function pixelAt(d, x, y) {
    return d.canvas[(d.height - 1 - y) * d.width + x] >>> 0;
}
const opaque = (r, g, b) => (0xff000000 | (r << 16) | (g << 8) | b) >>> 0;

function rawPixels(count, colourOf) {
    const out = [];
    for (let i = 0; i < count; ++i) {
        const [r, g, b] = colourOf(i);
        out.push(r, g, b, 255);
    }
    return out;
}

async function decoderOf(width, height, options) {
    const d = new ScreenDecoder(options || {});
    assert.ok(d.open(width, height));
    return d;
}

test('solid, row and column colour blocks', async () => {
    const d = await decoderOf(48, 16);
    const w = new PayloadBuilder();
    const rows = [];
    const cols = [];
    for (let i = 0; i < 16; ++i) {
        rows.push(i, 2 * i, 100); // B,G,R
        cols.push(200, i, 3 * i);
    }
    const payload = w.payload([
        { bits: '1000', params: [1, 2, 3] },
        { bits: '1001', pixels: rows },
        { bits: '1010', pixels: cols },
    ]);
    d.pushPacket(frame(0, 1, 'l', 1, payload));
    await d.idle();
    assert.strictEqual(pixelAt(d, 5, 5), opaque(3, 2, 1));
    // The first row colour is for the block's bottom row.
    assert.strictEqual(pixelAt(d, 16 + 7, 15), opaque(100, 0, 0));
    assert.strictEqual(pixelAt(d, 16 + 7, 0), opaque(100, 30, 15));
    // Column colours, leftmost first.
    assert.strictEqual(pixelAt(d, 32 + 4, 9), opaque(12, 4, 200));
    assert.strictEqual(d.payloadsRejected, 0);
});

test('a raw run of three blocks ended by a solid block: rows interleaved across the run', async () => {
    const d = await decoderOf(64, 16);
    const w = new PayloadBuilder();
    // 16 picture rows of 48 pixels, top row first; pixel colour encodes its position.
    const run = rawPixels(48 * 16, (i) => [i % 48, Math.floor(i / 48), 7]);
    const payload = w.payload([{ bits: '1110', pixels: run }, { bits: '1110' }, { bits: '1110' }, { bits: '1000', params: [9, 9, 9] }]);
    d.pushPacket(frame(0, 1, 'l', 1, payload));
    await d.idle();
    assert.strictEqual(pixelAt(d, 0, 0), opaque(0, 0, 7));
    assert.strictEqual(pixelAt(d, 47, 0), opaque(47, 0, 7));
    assert.strictEqual(pixelAt(d, 20, 15), opaque(20, 15, 7));
    assert.strictEqual(pixelAt(d, 50, 3), opaque(9, 9, 9));
});

test('a raw block followed by an unchanged block is painted when the 0 bit is read', async () => {
    const d = await decoderOf(32, 16);
    const w = new PayloadBuilder();
    const payload = w.payload([{ bits: '1110', pixels: rawPixels(256, (i) => [i & 0xff, 1, 2]) }, { bits: '0' }]);
    d.pushPacket(frame(0, 1, 'l', 1, payload));
    await d.idle();
    assert.strictEqual(pixelAt(d, 3, 1), opaque(19, 1, 2));
    assert.strictEqual(pixelAt(d, 20, 1), 0);
});

test('solid with patch: background, rectangle raw pixels, and an invalid rectangle skipped', async () => {
    const d = await decoderOf(48, 16);
    const w = new PayloadBuilder();
    const background = [10, 20, 30, 255]; // raw order R,G,B,A
    const payload = w.payload([
        { bits: '1101', params: [...rect(2, 3, 4, 2), ...background], pixels: rawPixels(8, (i) => [200, i, 0]) },
        // x0 14 + width 4 > 16: not valid, its 3 x 2 pixels are skipped.
        { bits: '1101', params: [...rect(14, 0, 4, 2), ...background], pixels: rawPixels(8, () => [1, 1, 1]) },
        // Column colours behind it show that exactly the skipped bytes were consumed.
        { bits: '1010', pixels: Array(48).fill(77) },
    ]);
    d.pushPacket(frame(0, 1, 'l', 1, payload));
    await d.idle();
    assert.strictEqual(pixelAt(d, 0, 0), opaque(10, 20, 30));
    assert.strictEqual(pixelAt(d, 2, 3), opaque(200, 0, 0));
    assert.strictEqual(pixelAt(d, 5, 4), opaque(200, 7, 0));
    assert.strictEqual(pixelAt(d, 6, 4), opaque(10, 20, 30));
    assert.strictEqual(pixelAt(d, 16 + 15, 0), opaque(10, 20, 30));
    assert.strictEqual(pixelAt(d, 32 + 8, 8), opaque(77, 77, 77));
    assert.strictEqual(d.payloadsRejected, 0);
});

test('block references into the canvas and the previous frame, with the rewrite and the checks', async () => {
    // 32 x 48: two block columns, three block rows.
    const d = await decoderOf(32, 48);
    const w = new PayloadBuilder();
    const key = w.payload([
        { bits: '1110', pixels: rawPixels(512, (i) => [i % 32, Math.floor(i / 32), 1]) }, // row 0, both blocks raw
        { bits: '1110' },
        { bits: '1000', params: [50, 50, 50] }, // row 1
        { bits: '1000', params: [60, 60, 60] },
        { bits: '0' }, // row 2
        { bits: '0' },
    ]);
    d.pushPacket(frame(0, 3, 'l', 1, key));
    await d.idle();
    const before = Uint32Array.from(d.canvas);

    // Row 2, block 0: copy from the canvas 16 columns to the right and 32 rows up (dx -16, dy 32).
    // Row 2, block 1: dx 16 is not beyond column 16: 16 left, 16 up = block (0, 1).
    // Row 1, block 0: vector (16, 17) names memory offset 17 W - 16, which the writer sends for a
    // source past the left edge; rewritten to (16 - W, 16) it passes the checks and copies.
    // Row 1, block 1: dy 40 > top row 16: refused, block unchanged, vector consumed.
    const delta = w.payload([
        { bits: '0' },
        { bits: '0' },
        { bits: '1011' + '00', params: vector(16, 17) },
        { bits: '1011' + '00', params: vector(0, 40) },
        { bits: '1011' + '00', params: vector(-16, 32) },
        { bits: '1011' + '00', params: vector(16, 16) },
    ]);
    d.pushPacket(frame(0, 3, 'd', 1, delta));
    await d.idle();
    assert.strictEqual(d.payloadsRejected, 0);
    for (const [x, y] of [[0, 0], [5, 9], [15, 15]]) {
        assert.strictEqual(pixelAt(d, x, 32 + y), before[(48 - 1 - y) * 32 + 16 + x] >>> 0, 'row 2 block 0');
        // Block (0, 1) as the rewritten reference just left it: references read the canvas as it is.
        assert.strictEqual(pixelAt(d, 16 + x, 32 + y), pixelAt(d, x, 16 + y), 'row 2 block 1');
        assert.notStrictEqual(pixelAt(d, x, 16 + y), opaque(50, 50, 50));
    }
    // The rewritten vector: source anchor = destination anchor + 17 W - 16 in memory.
    const anchor = (48 - 16 - 16) * 32;
    for (const [x, y] of [[0, 0], [7, 3], [15, 15]]) {
        const dst = anchor + y * 32 + x;
        assert.strictEqual(d.canvas[dst] >>> 0, before[anchor + 17 * 32 - 16 + y * 32 + x] >>> 0);
    }
    assert.strictEqual(pixelAt(d, 20, 20), opaque(60, 60, 60), 'refused reference leaves the block');

    // Previous frame: block (0, 0) is painted over in the canvas first; a reference to the previous
    // frame still finds the old content there.
    const previousBefore = Uint32Array.from(d.previous);
    const fromPrevious = w.payload([
        { bits: '1000', params: [1, 1, 1] }, // row 0 block 0 painted over in the canvas
        { bits: '1011' + '01', params: vector(-16, 16) }, // row 0 block 1: the source would lie above the picture
        { bits: '0' },
        { bits: '0' },
        { bits: '1011' + '01', params: vector(0, 32) }, // row 2 block 0 <- previous block (0, 0)
        { bits: '1011' + '01', params: vector(0, 0) }, // row 2 block 1 <- previous, same place
    ]);
    const refusedBlock = pixelAt(d, 16 + 3, 3);
    d.pushPacket(frame(0, 3, 'd', 0, fromPrevious));
    await d.idle();
    assert.strictEqual(d.payloadsRejected, 0);
    assert.strictEqual(pixelAt(d, 3, 3), opaque(1, 1, 1));
    assert.strictEqual(pixelAt(d, 16 + 3, 3), refusedBlock, 'refused reference to the previous frame');
    for (const [x, y] of [[0, 0], [9, 4], [15, 15]]) {
        assert.strictEqual(pixelAt(d, x, 32 + y), previousBefore[(48 - 1 - y) * 32 + x] >>> 0, 'old block (0, 0)');
        assert.notStrictEqual(pixelAt(d, x, 32 + y), opaque(1, 1, 1));
        assert.strictEqual(pixelAt(d, 16 + x, 32 + y), previousBefore[(48 - 1 - 32 - y) * 32 + 16 + x] >>> 0);
    }
});

test('raw with overlay: a rectangle from the canvas, and a rectangle from a JPEG MCU', async () => {
    const headers = fakeHeaderTables();
    const made = [];
    // The image decoder stand-in: MCU i is solid (i + 1) * 40 grey.
    const decodeJpeg = async (file) => {
        made.push(file);
        const width = (file[165] << 8) | file[166];
        const height = (file[163] << 8) | file[164];
        const data = new Uint8Array(width * height * 4);
        for (let p = 0; p < width * height; ++p) {
            const mcu = Math.floor(p % width / 16) + Math.floor(Math.floor(p / width) / 16) * (width / 16);
            data.fill((mcu + 1) * 40, p * 4, p * 4 + 3);
            data[p * 4 + 3] = 255;
        }
        return { width, height, data };
    };
    const d = await decoderOf(48, 16, { decodeJpeg });
    assert.ok(d.setHeaderTables(headers));
    const w = new PayloadBuilder();
    const raw = rawPixels(256, () => [255, 255, 255]);
    // Section: quality 75, 5 bytes of entropy data, count 2 (no padding).
    const section = [75, 1, 2, 3, 4, 5, 2, 0];
    const payload = w.payload(
        [
            { bits: '1000', params: [0, 0, 200] }, // block 0 solid red
            // Block 1: raw white, rectangle 4 x 4 at (2, 2) from the canvas 16 pixels left (s = 0).
            { bits: '1111' + '00' + '0', pixels: raw, params: [...rect(2, 2, 4, 4), ...vector(16, 0)] },
            // Block 2: JPEG block (MCU 0), then block... only three columns: use type 7 sub-mode 1 next row.
            { bits: '1100' },
        ],
        section
    );
    d.pushPacket(frame(0, 1, 'l', 1, payload));
    await d.idle();
    assert.strictEqual(made.length, 1);
    assert.strictEqual(pixelAt(d, 16 + 2, 2), opaque(200, 0, 0), 'overlay copied from the canvas');
    assert.strictEqual(pixelAt(d, 16 + 5, 5), opaque(200, 0, 0));
    assert.strictEqual(pixelAt(d, 16 + 6, 5), opaque(255, 255, 255), 'outside the rectangle stays raw');
    assert.strictEqual(pixelAt(d, 32 + 8, 8), opaque(40, 40, 40), 'JPEG block = MCU 0');

    // Next payload: type 7 sub-mode 1 takes MCU 0 of its own section; then a JPEG block takes MCU 1.
    const payload2 = w.payload(
        [{ bits: '1111' + '01', pixels: raw, params: rect(0, 8, 16, 8) }, { bits: '1100' }, { bits: '0' }],
        section
    );
    d.pushPacket(frame(0, 1, 'd', 1, payload2));
    await d.idle();
    assert.strictEqual(pixelAt(d, 3, 3), opaque(255, 255, 255));
    assert.strictEqual(pixelAt(d, 3, 12), opaque(40, 40, 40), 'overlay from MCU 0');
    assert.strictEqual(pixelAt(d, 16 + 3, 3), opaque(80, 80, 80), 'JPEG block = MCU 1');
    assert.strictEqual(d.payloadsRejected, 0);
});

function fakeHeaderTables() {
    // 15 headers of 623 bytes; header s is filled with byte s + 1 so that the slot can be recognised.
    const tables = new Uint8Array(15 * 623);
    for (let s = 0; s < 15; ++s) {
        tables.fill(s + 1, s * 623, (s + 1) * 623);
    }
    return new Uint8Array(zlib.deflateSync(tables));
}

test('the JPEG image of a section: header for the quality, size patched, entropy, padding and EOI', () => {
    const headers = new JpegHeaders(fakeHeaderTables());
    assert.ok(headers.valid);
    // n = 181 MCUs -> k = 2 rows, p = 1 padding MCU, count 182: image 91 x 2 MCUs.
    const entropy = [9, 8, 7, 0xff, 0x00, 6];
    const padding = [0x28, 0xa2, 0x8a, 0x00];
    const section = Uint8Array.from([45, ...entropy, ...padding, 182, 0]);
    const file = headers.buildImage(section);
    assert.strictEqual(file.length, 623 + entropy.length + padding.length + 2);
    assert.strictEqual(file[0], (45 - 20) / 5 + 1, 'header of quality 45');
    assert.strictEqual((file[163] << 8) | file[164], 32);
    assert.strictEqual((file[165] << 8) | file[166], 16 * 91);
    assert.deepStrictEqual(Array.from(file.subarray(623)), [...entropy, ...padding, 0xff, 0xd9]);
    // 180 MCUs make one row of 180.
    const one = headers.buildImage(Uint8Array.from([90, 1, 180, 0]));
    assert.strictEqual((one[163] << 8) | one[164], 16);
    assert.strictEqual((one[165] << 8) | one[166], 2880);
    assert.strictEqual(one[0], 15);
    // No header for qualities off the 5-step table.
    assert.strictEqual(headers.buildImage(Uint8Array.from([77, 1, 1, 0])), null);
    assert.strictEqual(headers.buildImage(Uint8Array.from([95, 1, 1, 0])), null);
    assert.ok(!new JpegHeaders(Uint8Array.from([1, 2, 3])).valid);
});

test('JPEG blocks without a decodable image keep what they showed', async () => {
    const d = await decoderOf(32, 16, { decodeJpeg: async () => null });
    d.setHeaderTables(fakeHeaderTables());
    const w = new PayloadBuilder();
    d.pushPacket(frame(0, 1, 'l', 1, w.payload([{ bits: '1000', params: [5, 5, 5] }, { bits: '1000', params: [6, 6, 6] }])));
    d.pushPacket(frame(0, 1, 'd', 1, w.payload([{ bits: '1100' }, { bits: '0' }], [50, 1, 2, 1, 0])));
    await d.idle();
    assert.strictEqual(pixelAt(d, 1, 1), opaque(5, 5, 5));
    assert.strictEqual(d.payloadsRejected, 0);
});

test('messages are applied in order while a JPEG image is still being decoded', async () => {
    let release;
    const gate = new Promise((r) => (release = r));
    const decodeJpeg = async () => {
        await gate;
        return { width: 16, height: 16, data: new Uint8Array(1024).fill(90) };
    };
    const d = await decoderOf(16, 16, { decodeJpeg });
    d.setHeaderTables(fakeHeaderTables());
    const w = new PayloadBuilder();
    d.pushPacket(frame(0, 1, 'l', 0, w.payload([{ bits: '1100' }], [50, 1, 1, 0])));
    d.pushPacket(frame(0, 1, 'd', 1, w.payload([{ bits: '1000', params: [7, 7, 7] }])));
    await new Promise((r) => setTimeout(r, 10));
    assert.strictEqual(d.framesCompleted, 0, 'the second message waits for the first');
    release();
    await d.idle();
    assert.strictEqual(d.framesCompleted, 1);
    assert.strictEqual(pixelAt(d, 0, 0), opaque(7, 7, 7), 'the solid block came after the JPEG block');
});

test('"d" before the first "l" is ignored; an empty "l" only resets', async () => {
    const frames = [];
    const d = await decoderOf(16, 16, { onFrame: (f) => frames.push(f) });
    const early = new PayloadBuilder();
    d.pushPacket(frame(0, 1, 'd', 1, early.payload([{ bits: '1000', params: [1, 2, 3] }])));
    await d.idle();
    assert.strictEqual(pixelAt(d, 0, 0), 0);
    assert.strictEqual(d.framesCompleted, 0);
    const w = new PayloadBuilder();
    d.pushPacket(frame(0, 0, 'l', 0));
    d.pushPacket(frame(0, 1, 'd', 1, w.payload([{ bits: '1000', params: [1, 2, 3] }])));
    await d.idle();
    assert.strictEqual(pixelAt(d, 0, 0), opaque(3, 2, 1));
    assert.strictEqual(frames.length, 1);
    assert.deepStrictEqual(frames[0].repaint, { left: 0, top: 0, right: 15, bottom: 15 });
});

test('a damaged payload stops "d" payloads until the next "l", whose fresh streams work again', async () => {
    const d = await decoderOf(16, 16);
    const w = new PayloadBuilder();
    d.pushPacket(frame(0, 1, 'l', 1, w.payload([{ bits: '1000', params: [1, 1, 1] }])));
    // Damaged structure chunk.
    d.pushPacket(frame(0, 1, 'd', 1, Buffer.from([0, 0, 3, 0, 0xff, 0xff, 0xff])));
    // A good continuation of the sharer's streams is no longer applied.
    d.pushPacket(frame(0, 1, 'd', 1, w.payload([{ bits: '1000', params: [2, 2, 2] }])));
    await d.idle();
    assert.strictEqual(d.payloadsRejected, 1);
    assert.ok(d.needsReset);
    assert.strictEqual(pixelAt(d, 0, 0), opaque(1, 1, 1));
    assert.strictEqual(d.framesCompleted, 3, 'frames still complete, so credit keeps coming');
    w.reset();
    d.pushPacket(frame(0, 1, 'l', 1, w.payload([{ bits: '1000', params: [4, 4, 4] }])));
    await d.idle();
    assert.ok(!d.needsReset);
    assert.strictEqual(pixelAt(d, 0, 0), opaque(4, 4, 4));
});

test('bands beyond the canvas and truncated flag streams are rejected', async () => {
    const d = await decoderOf(16, 16);
    const w = new PayloadBuilder();
    d.pushPacket(frame(1, 1, 'l', 1, w.payload([{ bits: '1000', params: [1, 1, 1] }])));
    await d.idle();
    assert.strictEqual(d.payloadsRejected, 1);
    const v = new PayloadBuilder();
    // Type 0 announced but no parameter bytes.
    d.pushPacket(frame(0, 1, 'l', 1, v.payload([{ bits: '1000' }])));
    await d.idle();
    assert.strictEqual(d.payloadsRejected, 2);
});

test('credit: 25 at the start and 20 after every 16 complete frames', async () => {
    const credits = [];
    const d = await decoderOf(16, 16, { onCredit: (v) => credits.push(v) });
    assert.deepStrictEqual(credits, [25]);
    const w = new PayloadBuilder();
    d.pushPacket(frame(0, 1, 'l', 1, w.payload([{ bits: '0' }])));
    for (let i = 0; i < 32; ++i) {
        d.pushPacket(frame(0, 0, 'd', 1));
    }
    await d.idle();
    assert.strictEqual(d.framesCompleted, 33);
    assert.deepStrictEqual(credits, [25, 20, 20]);
});

test('previous frame: the bands of a frame, or the whole canvas after more than 32 bands', async () => {
    const d = await decoderOf(16, 32);
    const w = new PayloadBuilder();
    d.pushPacket(frame(0, 2, 'l', 1, w.payload([{ bits: '1000', params: [1, 1, 1] }, { bits: '1000', params: [2, 2, 2] }])));
    await d.idle();
    assert.deepStrictEqual(Array.from(d.previous), Array.from(d.canvas));
    // 32 bands of row 0 (nothing changed in them), then a 33rd band painting row 1, unrecorded in
    // the band list: the whole canvas is copied all the same.
    for (let i = 0; i < 32; ++i) {
        d.pushPacket(frame(0, 1, 'd', 0, w.payload([{ bits: '0' }])));
    }
    d.pushPacket(frame(1, 1, 'd', 1, w.payload([{ bits: '1000', params: [3, 3, 3] }])));
    await d.idle();
    assert.strictEqual(d.previous[0] >>> 0, opaque(3, 3, 3));
    // A frame of one band at row 0 leaves row 1 of the previous frame alone.
    d.pushPacket(frame(0, 1, 'd', 0, w.payload([{ bits: '1000', params: [4, 4, 4] }])));
    await d.idle();
    d.pushPacket(frame(1, 1, 'd', 1, w.payload([{ bits: '0' }])));
    await d.idle();
    assert.strictEqual(d.previous[0] >>> 0, opaque(3, 3, 3), 'row 1 is copied again, unchanged');
    assert.strictEqual(d.previous[16 * 16] >>> 0, opaque(4, 4, 4), 'row 0 refreshed');
});

test('the rectangle list and the key-frame mark reach the frame report', async () => {
    const frames = [];
    const d = await decoderOf(32, 32, { onFrame: (f) => frames.push(f) });
    const w = new PayloadBuilder();
    const list = Buffer.concat([u16(3), u16(4), u16(20), u16(9)]);
    const m = Buffer.concat([Buffer.from([28, 0xac]), u16(4 + 8), Buffer.from([1, 0, 0x6d, 0]), list]);
    d.pushPacket(new Uint8Array(m));
    d.pushPacket(frame(0, 1, 'l', 1, w.payload([{ bits: '1000', params: [1, 1, 1] }, { bits: '0' }])));
    const m2 = Buffer.concat([Buffer.from([28, 0x7a]), u16(4 + 8), Buffer.from([1, 0, 0x6d, 0]), list]);
    d.pushPacket(new Uint8Array(m2));
    d.pushPacket(frame(1, 1, 'd', 1, w.payload([{ bits: '0' }, { bits: '1000', params: [1, 1, 1] }])));
    await d.idle();
    assert.strictEqual(frames.length, 2);
    assert.ok(frames[0].keyFrame);
    assert.ok(!frames[1].keyFrame);
    assert.deepStrictEqual(frames[1].rectangles, [{ left: 3, top: 4, right: 20, bottom: 9 }]);
    assert.deepStrictEqual(frames[1].repaint, { left: 0, top: 16, right: 31, bottom: 31 });
});
