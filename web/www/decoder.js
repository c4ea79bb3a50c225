// Screen decoder of the browser viewer: applies the sharer's frame packets to a canvas, block for block as the monitor does.
(function (root, factory) {
    if (typeof module === 'object' && module.exports) {
        module.exports = factory(require('./vendor/pako_inflate.min.js'));
    } else {
        root.ZvDecoder = factory(root.pako);
    }
})(typeof self !== 'undefined' ? self : this, function (pako) {
    'use strict';

    const kBlock = 16;
    const kBlockRawBytes = kBlock * kBlock * 4;
    const kMinWorkBuffer = 64000;
    const kMaxBands = 32;
    const kSmallMessageBytes = 1004;
    const kCreditAtStart = 25;
    const kCreditRenewal = 20;
    const kFramesPerRenewal = 16;
    const kCompressionCode = 22;
    const kSyncFlush = 2;

    const kKindReset = 0x6c; // 'l'
    const kKindDelta = 0x64; // 'd'
    const kKindRectangles = 0x6d; // 'm'

    const kCommandUpdate = 0x7a; // 'z'
    const kCommandKeyFrameRects = 0xac;

    // JPEG header of the header-tables message: 623 bytes each, for qualities 20, 25, ..., 90.
    const kHeaderBytes = 623;
    const kHeaderHeightOffset = 163;
    const kHeaderWidthOffset = 165;
    const kFirstHeaderQuality = 20;
    const kHeaderQualityStep = 5;
    const kHeaderCount = 15;
    const kMaxMcusPerRow = 180;

    const Wire = { Solid: 0, RowColours: 1, ColumnColours: 2, Reference: 3, Jpeg: 4, Patch: 5, Raw: 6, Overlay: 7 };

    function u16(b, o) {
        return b[o] | (b[o + 1] << 8);
    }
    function u32(b, o) {
        return (b[o] | (b[o + 1] << 8) | (b[o + 2] << 16) | (b[o + 3] << 24)) >>> 0;
    }
    function s16(v) {
        return (v << 16) >> 16;
    }
    // Raw pixel R,G,B,A into the canvas order B,G,R,A.
    function rawPixel(b, o) {
        return b[o + 2] | (b[o + 1] << 8) | (b[o] << 16) | (b[o + 3] << 24);
    }
    // Stream and parameter colours are B,G,R and always opaque.
    function streamColour(b, o) {
        return b[o] | (b[o + 1] << 8) | (b[o + 2] << 16) | 0xff000000;
    }

    function rectX(r) {
        return r & 15;
    }
    function rectY(r) {
        return (r >> 4) & 15;
    }
    function rectWidth(r) {
        return ((r >> 8) & 15) + 1;
    }
    function rectHeight(r) {
        return ((r >> 12) & 15) + 1;
    }
    function rectValid(r) {
        return rectX(r) + rectWidth(r) <= 16 && rectY(r) + rectHeight(r) <= 16;
    }

    // Whether an area of the canvas (memory index of its top-left pixel; rows further down the
    // picture lie lower in memory) touches a block of the map that shows JPEG pixels. An area of
    // at most 16 x 16 touches at most the blocks of its four corners, even when it wraps a row.
    function lossyArea(walk, map, topLeft, w, h) {
        if (!map) {
            return 0;
        }
        const columns = walk.width / kBlock;
        let lossy = 0;
        for (const m of [topLeft, topLeft + w - 1, topLeft - (h - 1) * walk.width, topLeft - (h - 1) * walk.width + w - 1]) {
            const pictureRow = walk.height - 1 - Math.floor(m / walk.width);
            const block = Math.floor(pictureRow / kBlock) * columns + Math.floor((m % walk.width) / kBlock);
            lossy |= map[block] || 0;
        }
        return lossy;
    }

    function workBufferBytes(width, height) {
        return Math.max(kMinWorkBuffer, Math.floor((2 * width * height * 17) / 16) + 24000);
    }

    // One persistent inflate stream fed chunk by chunk with sync-flush semantics. Once a chunk fails
    // the stream stays unusable until reset(), like the sharer's deflate end expects.
    class InflateStream {
        constructor() {
            this.reset();
        }

        reset() {
            this.m_chunks = [];
            this.m_inflater = new pako.Inflate({ chunkSize: 65536 });
            this.m_inflater.onData = (chunk) => this.m_chunks.push(chunk);
            this.m_inflater.onEnd = () => {};
            this.m_broken = false;
        }

        // The bytes one chunk inflates to, or null when the stream is broken or they do not fit room.
        decompress(chunk, room) {
            if (this.m_broken) {
                return null;
            }
            this.m_chunks = [];
            const inflater = this.m_inflater;
            const ok = inflater.push(chunk, kSyncFlush);
            const strm = inflater.strm;
            if (!ok || inflater.err || strm.avail_in !== 0) {
                this.m_broken = true;
                return null;
            }
            // pako hands over full output chunks only; a sync flush leaves its tail in the buffer.
            if (strm.avail_out > 0 && strm.next_out > 0) {
                this.m_chunks.push(strm.output.slice(0, strm.next_out));
                strm.next_out = 0;
                strm.avail_out = strm.output.length;
            }
            let total = 0;
            for (const c of this.m_chunks) {
                total += c.length;
            }
            // A full output area may hide more pending output: treat it as not fitting.
            if (total >= room) {
                this.m_broken = true;
                return null;
            }
            if (this.m_chunks.length === 1) {
                const only = this.m_chunks[0];
                this.m_chunks = [];
                return only;
            }
            const out = new Uint8Array(total);
            let at = 0;
            for (const c of this.m_chunks) {
                out.set(c, at);
                at += c.length;
            }
            this.m_chunks = [];
            return out;
        }
    }

    // Flag bits, most significant bit first.
    class BitReader {
        constructor(bytes, start, length) {
            this.m_bytes = bytes;
            this.m_pos = start * 8;
            this.m_end = (start + length) * 8;
        }
        // -1 when the flags ran out.
        bits(count) {
            if (this.m_end - this.m_pos < count) {
                return -1;
            }
            let v = 0;
            for (let i = 0; i < count; ++i) {
                const p = this.m_pos++;
                v = (v << 1) | ((this.m_bytes[p >> 3] >> (7 - (p & 7))) & 1);
            }
            return v;
        }
    }

    // A bounded byte stream (parameters or pixels); take() answers -1 when it runs out.
    class ByteStream {
        constructor(bytes, start, end) {
            this.bytes = bytes;
            this.pos = start;
            this.end = end;
        }
        take(count) {
            if (this.end - this.pos < count) {
                return -1;
            }
            const p = this.pos;
            this.pos += count;
            return p;
        }
    }

    // The JPEG section of one payload decoded as one image: MCU i is the i-th JPEG block.
    class JpegImage {
        constructor(width, height, rgba) {
            this.width = width;
            this.height = height;
            this.rgba = rgba;
        }
        // Copies MCU index into a 16 x 16 array of canvas pixels (top row first); false when absent.
        mcu(index, out) {
            const perRow = this.width >> 4;
            if (perRow === 0) {
                return false;
            }
            const sx = (index % perRow) * 16;
            const sy = Math.floor(index / perRow) * 16;
            if (sy + 16 > this.height) {
                return false;
            }
            const d = this.rgba;
            for (let y = 0; y < 16; ++y) {
                let o = ((sy + y) * this.width + sx) * 4;
                for (let x = 0; x < 16; ++x, o += 4) {
                    out[y * 16 + x] = d[o + 2] | (d[o + 1] << 8) | (d[o] << 16) | 0xff000000;
                }
            }
            return true;
        }
    }

    // The 15 JPEG headers of the header-tables message ('b'), inflated once.
    class JpegHeaders {
        constructor(compressed) {
            let tables = null;
            try {
                tables = pako.inflate(compressed);
            } catch (e) {
                tables = null;
            }
            this.m_tables = tables && tables.length >= kHeaderBytes * kHeaderCount ? tables : null;
        }
        get valid() {
            return this.m_tables !== null;
        }
        // A complete JPEG file for a payload's JPEG section (quality, entropy data, padding, count),
        // or null when no header fits it.
        buildImage(section) {
            if (!this.m_tables || section.length < 3) {
                return null;
            }
            const quality = section[0];
            const slot = (quality - kFirstHeaderQuality) / kHeaderQualityStep;
            if (!Number.isInteger(slot) || slot < 0 || slot >= kHeaderCount) {
                return null;
            }
            const count = u16(section, section.length - 2);
            if (count === 0) {
                return null;
            }
            // The writer makes the count a multiple of k rows of at most 180 MCUs.
            const rows = Math.ceil(count / kMaxMcusPerRow);
            if (count % rows !== 0) {
                return null;
            }
            const width = 16 * (count / rows);
            const height = 16 * rows;
            const entropy = section.subarray(1, section.length - 2);
            const file = new Uint8Array(kHeaderBytes + entropy.length + 2);
            file.set(this.m_tables.subarray(slot * kHeaderBytes, (slot + 1) * kHeaderBytes), 0);
            file[kHeaderHeightOffset] = height >> 8;
            file[kHeaderHeightOffset + 1] = height & 0xff;
            file[kHeaderWidthOffset] = width >> 8;
            file[kHeaderWidthOffset + 1] = width & 0xff;
            file.set(entropy, kHeaderBytes);
            file[file.length - 2] = 0xff;
            file[file.length - 1] = 0xd9;
            return file;
        }
    }

    // Reading mode of the screen codec: one payload at a time, every read bounded.
    class PayloadReader {
        constructor() {
            this.m_structure = new InflateStream();
            this.m_pixels = new InflateStream();
            this.m_mcu = new Uint32Array(kBlock * kBlock);
        }

        reset() {
            this.m_structure.reset();
            this.m_pixels.reset();
        }

        // 1 applied, 0 rejected. jpeg is the payload's decoded JPEG section (or null).
        // lossy (optional): {canvas, previous} maps with a byte per block, top row first, that are
        // told which blocks now show JPEG pixels, painted or copied, rather than exact ones.
        apply(payload, canvas, previous, width, height, firstRow, rowCount, room, jpeg, lossy) {
            if (payload.length < 2) {
                return 0;
            }
            const jpegLength = u16(payload, 0);
            let offset = 2;
            if (jpegLength > 0) {
                if (payload.length - offset < jpegLength) {
                    return 0;
                }
                offset += jpegLength;
            }
            if (payload.length - offset < 2) {
                return 0;
            }
            const structureChunk = u16(payload, offset);
            offset += 2;
            if (payload.length - offset < structureChunk) {
                return 0;
            }
            const structure = this.m_structure.decompress(payload.subarray(offset, offset + structureChunk), room);
            if (structure === null || structure.length === 0) {
                return 0;
            }
            offset += structureChunk;
            let pixels = new Uint8Array(0);
            if (offset < payload.length) {
                pixels = this.m_pixels.decompress(payload.subarray(offset), room - structure.length);
                if (pixels === null || pixels.length === 0) {
                    return 0;
                }
            }
            if (structure.length < 2) {
                return 0;
            }
            const flagBytes = u16(structure, 0);
            if (structure.length - 2 < flagBytes) {
                return 0;
            }
            if (firstRow < 0 || rowCount < 0 || firstRow + rowCount > height / kBlock) {
                return 0;
            }
            const walk = {
                canvas: canvas,
                previous: previous,
                width: width,
                height: height,
                pixelCount: width * height,
                flags: new BitReader(structure, 2, flagBytes),
                params: new ByteStream(structure, 2 + flagBytes, structure.length),
                pixels: new ByteStream(pixels, 0, pixels.length),
                jpeg: jpeg,
                jpegIndex: 0,
                lossy: lossy ? lossy.canvas : null,
                previousLossy: lossy ? lossy.previous : null,
                blockLossy: 0, // what the block being read now shows: 1 JPEG, 0 exact, -1 unchanged
            };
            return this.walkBand(walk, firstRow, rowCount) ? 1 : 0;
        }

        walkBand(walk, firstRow, rowCount) {
            const columns = walk.width / kBlock;
            for (let row = firstRow; row < firstRow + rowCount; ++row) {
                let runStart = 0;
                let runBlocks = 0;
                for (let column = 0; column < columns; ++column) {
                    const changed = walk.flags.bits(1);
                    if (changed < 0) {
                        return false;
                    }
                    let type = 0;
                    if (changed) {
                        type = walk.flags.bits(3);
                        if (type < 0) {
                            return false;
                        }
                        if (type === Wire.Raw) {
                            if (runBlocks === 0) {
                                runStart = column;
                            }
                            ++runBlocks;
                            continue;
                        }
                    }
                    // A run's pixels stand before the data of the block that ends it.
                    if (runBlocks > 0) {
                        if (!this.paintRun(walk, row, runStart, runBlocks)) {
                            return false;
                        }
                        runBlocks = 0;
                    }
                    if (!changed) {
                        continue;
                    }
                    const anchor = (walk.height - kBlock * row - kBlock) * walk.width + kBlock * column;
                    let ok = true;
                    walk.blockLossy = 0;
                    switch (type) {
                        case Wire.Solid:
                            ok = this.readSolid(walk, anchor);
                            break;
                        case Wire.RowColours:
                            ok = this.readColours(walk, anchor, true);
                            break;
                        case Wire.ColumnColours:
                            ok = this.readColours(walk, anchor, false);
                            break;
                        case Wire.Reference:
                            ok = this.readReference(walk, column, row, anchor);
                            break;
                        case Wire.Jpeg:
                            this.readJpegBlock(walk, anchor);
                            break;
                        case Wire.Patch:
                            ok = this.readPatch(walk, anchor);
                            break;
                        default:
                            ok = this.readOverlay(walk, anchor);
                            break;
                    }
                    if (!ok) {
                        return false;
                    }
                    if (walk.lossy && walk.blockLossy >= 0) {
                        walk.lossy[row * columns + column] = walk.blockLossy;
                    }
                }
                if (runBlocks > 0 && !this.paintRun(walk, row, runStart, runBlocks)) {
                    return false;
                }
            }
            return true;
        }

        paintRun(walk, row, startColumn, blocks) {
            const rowPixels = blocks * kBlock;
            const src = walk.pixels.take(blocks * kBlockRawBytes);
            if (src < 0) {
                return false;
            }
            const b = walk.pixels.bytes;
            const anchor = (walk.height - kBlock * row - kBlock) * walk.width + kBlock * startColumn;
            if (walk.lossy) {
                const at = row * (walk.width / kBlock) + startColumn;
                walk.lossy.fill(0, at, at + blocks);
            }
            // Picture rows top first: the top row of the block row is the last one in memory.
            for (let y = 0; y < kBlock; ++y) {
                const dst = anchor + (kBlock - 1 - y) * walk.width;
                let s = src + y * rowPixels * 4;
                for (let x = 0; x < rowPixels; ++x, s += 4) {
                    walk.canvas[dst + x] = rawPixel(b, s);
                }
            }
            return true;
        }

        readSolid(walk, anchor) {
            const p = walk.params.take(3);
            if (p < 0) {
                return false;
            }
            const colour = streamColour(walk.params.bytes, p);
            for (let y = 0; y < kBlock; ++y) {
                const o = anchor + y * walk.width;
                walk.canvas.fill(colour, o, o + kBlock);
            }
            return true;
        }

        readColours(walk, anchor, perRow) {
            const p = walk.pixels.take(kBlock * 3);
            if (p < 0) {
                return false;
            }
            const b = walk.pixels.bytes;
            for (let y = 0; y < kBlock; ++y) {
                const o = anchor + y * walk.width;
                if (perRow) {
                    // The first colour is the bottom row's, which is the first row in memory.
                    walk.canvas.fill(streamColour(b, p + y * 3), o, o + kBlock);
                } else {
                    for (let x = 0; x < kBlock; ++x) {
                        walk.canvas[o + x] = streamColour(b, p + x * 3);
                    }
                }
            }
            return true;
        }

        // Copies count pixels left to right reading what is there at that moment, so an overlapping
        // source to the left repeats the pixels just written, as the sharer's own copy did.
        static copyRow(dst, dstAt, src, srcAt, count) {
            for (let i = 0; i < count; ++i) {
                dst[dstAt + i] = src[srcAt + i];
            }
        }

        readReference(walk, column, row, anchor) {
            const mode = walk.flags.bits(2);
            if (mode < 0) {
                return false;
            }
            walk.blockLossy = -1; // until something is copied
            if (mode >= 2) {
                // Never written; their parameter is consumed and the block left alone.
                return walk.params.take(mode === 2 ? 2 : 1) >= 0;
            }
            const p = walk.params.take(4);
            if (p < 0) {
                return false;
            }
            const vector = u32(walk.params.bytes, p);
            const fromPrevious = mode === 1;
            if ((!fromPrevious && vector === 0) || (fromPrevious && !walk.previous)) {
                return true;
            }
            let dx = s16(vector & 0xffff);
            let dy = s16(vector >>> 16);
            const pictureColumn = column * kBlock;
            const topRow = row * kBlock;
            if (dx > pictureColumn) {
                dx -= walk.width;
                dy -= 1;
            }
            if (pictureColumn < dx || topRow < dy) {
                return true;
            }
            const source = anchor + dy * walk.width - dx;
            if (source < 0 || source + (kBlock - 1) * walk.width + kBlock > walk.pixelCount) {
                return true;
            }
            const from = fromPrevious ? walk.previous : walk.canvas;
            walk.blockLossy = lossyArea(walk, fromPrevious ? walk.previousLossy : walk.lossy, source + (kBlock - 1) * walk.width, kBlock, kBlock);
            // Top row first, down to the bottom row.
            for (let y = kBlock - 1; y >= 0; --y) {
                PayloadReader.copyRow(walk.canvas, anchor + y * walk.width, from, source + y * walk.width, kBlock);
            }
            return true;
        }

        readJpegBlock(walk, anchor) {
            // A block whose MCU cannot be decoded keeps what it showed.
            const index = walk.jpegIndex++;
            if (!walk.jpeg || !walk.jpeg.mcu(index, this.m_mcu)) {
                walk.blockLossy = -1;
                return;
            }
            walk.blockLossy = 1;
            for (let y = 0; y < kBlock; ++y) {
                walk.canvas.set(this.m_mcu.subarray(y * kBlock, y * kBlock + kBlock), anchor + (kBlock - 1 - y) * walk.width);
            }
        }

        readPatch(walk, anchor) {
            const p = walk.params.take(6);
            if (p < 0) {
                return false;
            }
            const params = walk.params.bytes;
            const rect = u16(params, p);
            const background = rawPixel(params, p + 2);
            for (let y = 0; y < kBlock; ++y) {
                const o = anchor + y * walk.width;
                walk.canvas.fill(background, o, o + kBlock);
            }
            const x0 = rectX(rect);
            const y0 = rectY(rect);
            const w = rectWidth(rect);
            const h = rectHeight(rect);
            const src = walk.pixels.take(w * h * 4);
            if (src < 0) {
                return false;
            }
            if (!rectValid(rect)) {
                return true;
            }
            const b = walk.pixels.bytes;
            for (let y = 0; y < h; ++y) {
                const dst = anchor + (kBlock - 1 - y0 - y) * walk.width + x0;
                for (let x = 0; x < w; ++x) {
                    walk.canvas[dst + x] = rawPixel(b, src + (y * w + x) * 4);
                }
            }
            return true;
        }

        readOverlay(walk, anchor) {
            const raw = walk.pixels.take(kBlockRawBytes);
            if (raw < 0) {
                return false;
            }
            const b = walk.pixels.bytes;
            for (let y = 0; y < kBlock; ++y) {
                const dst = anchor + (kBlock - 1 - y) * walk.width;
                for (let x = 0; x < kBlock; ++x) {
                    walk.canvas[dst + x] = rawPixel(b, raw + (y * kBlock + x) * 4);
                }
            }
            const p = walk.params.take(2);
            if (p < 0) {
                return false;
            }
            const rect = u16(walk.params.bytes, p);
            // The writer never sends an invalid rectangle, and the block's remaining bits cannot be
            // found without one: the payload is damaged.
            if (!rectValid(rect)) {
                return false;
            }
            const mode = walk.flags.bits(2);
            if (mode < 0) {
                return false;
            }
            const x0 = rectX(rect);
            const y0 = rectY(rect);
            const w = rectWidth(rect);
            const h = rectHeight(rect);
            // The rectangle's top-left pixel; picture rows further down are lower in memory.
            const topLeft = anchor + (kBlock - 1 - y0) * walk.width + x0;
            if (mode === 0) {
                const fromPrevious = walk.flags.bits(1);
                if (fromPrevious < 0) {
                    return false;
                }
                const v = walk.params.take(4);
                if (v < 0) {
                    return false;
                }
                const vector = u32(walk.params.bytes, v);
                const source = topLeft + s16(vector >>> 16) * walk.width - s16(vector & 0xffff);
                const lowest = source - (h - 1) * walk.width;
                if (lowest < 0 || source + w > walk.pixelCount || (fromPrevious && !walk.previous)) {
                    return true;
                }
                const from = fromPrevious ? walk.previous : walk.canvas;
                walk.blockLossy = lossyArea(walk, fromPrevious ? walk.previousLossy : walk.lossy, source, w, h);
                for (let y = 0; y < h; ++y) {
                    PayloadReader.copyRow(walk.canvas, topLeft - y * walk.width, from, source - y * walk.width, w);
                }
                return true;
            }
            if (mode === 1) {
                const index = walk.jpegIndex++;
                if (!walk.jpeg || !walk.jpeg.mcu(index, this.m_mcu)) {
                    return true;
                }
                walk.blockLossy = 1;
                for (let y = 0; y < h; ++y) {
                    const row = (y0 + y) * kBlock + x0;
                    walk.canvas.set(this.m_mcu.subarray(row, row + w), topLeft - y * walk.width);
                }
            }
            return true;
        }
    }

    // Parses a frame packet (marker, command, u16 length, first row, row count, kind, end, data).
    function parseFramePacket(packet) {
        if (packet.length < 8) {
            return null;
        }
        const length = u16(packet, 2);
        if (length < 4 || packet.length < 4 + length) {
            return null;
        }
        return {
            command: packet[1],
            firstRow: packet[4],
            rowCount: packet[5],
            kind: packet[6],
            end: packet[7],
            payload: packet.subarray(8, 4 + length),
        };
    }

    // The rectangle list of kind 'm': entries of four signed 16-bit numbers, right and bottom inclusive.
    function parseRectangles(message) {
        const rects = [];
        const p = message.payload;
        const count = Math.min(message.firstRow, Math.floor(p.length / 8));
        for (let i = 0; i < count; ++i) {
            const o = i * 8;
            rects.push({
                left: s16(u16(p, o)),
                top: s16(u16(p, o + 2)),
                right: s16(u16(p, o + 4)),
                bottom: s16(u16(p, o + 6)),
            });
        }
        return rects;
    }

    // One decoder per connection. Messages are applied strictly in arrival order; a message whose
    // JPEG section is still being decoded holds back the ones behind it.
    //
    // options.decodeJpeg(bytes) -> Promise<{width, height, data (RGBA)} | null> turns a JPEG file into
    //   pixels (the browser's image decoder); without it JPEG blocks keep what they showed.
    // options.onCredit(value) is asked to send the flow-control packet.
    // options.onFrame(info) is told when a frame is complete: {frameNumber, payloadsApplied,
    //   repaint (picture rectangle or null), rectangles (the frame's rectangle list or null), keyFrame,
    //   decodeMs (time spent applying this frame's messages), jpegMs (wall time from the first of
    //   its JPEG sections handed to decodeJpeg to the last one decoded; 0 without any), arrivedAt
    //   and lastArrivedAt (performance.now() when its first and last messages were pushed; not
    //   finite when applied directly)}.
    // The JPEG decodes run beside the decoder's own work, so decodeMs and jpegMs overlap; the wall
    // time from arrivedAt is what a viewer waits.
    // decodeMs adds up the time spent applying messages to the canvas (not the browser's JPEG decoding).
    class ScreenDecoder {
        constructor(options) {
            const o = options || {};
            this.m_decodeJpeg = o.decodeJpeg || null;
            this.m_onCredit = o.onCredit || null;
            this.m_onFrame = o.onFrame || null;
            this.m_headers = null;
            this.m_reader = null;
            this.m_queue = [];
            this.m_waiting = false;
            this.m_idleWaiters = [];
            this.decodeMs = 0;
            // Time spent on the frame being assembled; a frame completes inside a message, so the
            // message's start is kept to split its time between the two frames.
            this.m_frameMs = 0;
            this.m_messageStarted = 0;
            this.m_frameJpegStart = Infinity;
            this.m_frameJpegEnd = -Infinity;
            this.m_frameArrived = Infinity;
            this.m_frameLastArrived = -Infinity;
            this.close();
        }

        static workBufferBytes(width, height) {
            return workBufferBytes(width, height);
        }

        // Rounds the size up to multiples of 16, creates canvas and previous frame and grants the
        // initial credit. False when the size is unusable.
        open(width, height) {
            const w = Math.ceil(width / kBlock) * kBlock;
            const h = Math.ceil(height / kBlock) * kBlock;
            if (!(w > 0 && h > 0) || h / kBlock > 255 || w > 32768) {
                return false;
            }
            this.close();
            this.width = w;
            this.height = h;
            this.canvas = new Uint32Array(w * h);
            this.previous = new Uint32Array(w * h);
            this.m_lossy = { canvas: new Uint8Array((w / kBlock) * (h / kBlock)), previous: new Uint8Array((w / kBlock) * (h / kBlock)) };
            this.m_room = workBufferBytes(w, h);
            this.m_reader = new PayloadReader();
            this.sendCredit(kCreditAtStart);
            return true;
        }

        close() {
            this.m_reader = null;
            this.width = 0;
            this.height = 0;
            this.canvas = null;
            this.previous = null;
            this.m_lossy = null;
            this.m_compressionCode = kCompressionCode;
            this.m_keySeen = false;
            this.m_damaged = false;
            this.m_bands = [];
            this.m_bandCount = 0;
            this.m_frames = 0;
            this.m_payloads = 0;
            this.m_rejected = 0;
            this.m_repaint = null;
            this.m_rectangles = null;
            this.m_keyFrame = false;
            this.m_queue = [];
            this.m_waiting = false;
            this.m_generation = (this.m_generation || 0) + 1;
        }

        get isOpen() {
            return this.m_reader !== null;
        }
        get keySeen() {
            return this.m_keySeen;
        }
        get needsReset() {
            return this.m_damaged;
        }
        get framesCompleted() {
            return this.m_frames;
        }
        get payloadsRejected() {
            return this.m_rejected;
        }
        // A byte per 16 x 16 block, top row first: 1 where the canvas shows JPEG pixels, which
        // another JPEG decoder may render slightly differently; 0 where it is exact.
        get lossyBlocks() {
            return this.m_lossy ? this.m_lossy.canvas : null;
        }

        // The Stream info's codec kind; payloads are applied only when it is 22.
        setCompressionCode(code) {
            this.m_compressionCode = code;
        }

        // The header-tables message's payload (compressed JPEG headers).
        setHeaderTables(compressed) {
            const headers = new JpegHeaders(compressed);
            this.m_headers = headers.valid ? headers : null;
            return this.m_headers !== null;
        }

        // A whole 'z' or 0xAC packet. False when it is not a well-formed frame packet.
        pushPacket(packet) {
            const message = parseFramePacket(packet);
            if (!message || (message.command !== kCommandUpdate && message.command !== kCommandKeyFrameRects)) {
                return false;
            }
            this.pushMessage(message);
            return true;
        }

        pushMessage(message) {
            if (!this.m_reader) {
                return;
            }
            const entry = { message: message, jpeg: null, jpegDone: true, arrived: performance.now() };
            if ((message.kind === kKindReset || message.kind === kKindDelta) && message.payload.length >= 2) {
                this.startJpeg(entry);
            }
            this.m_queue.push(entry);
            this.pump();
        }

        // Resolves once every message pushed so far has been applied.
        idle() {
            if (this.m_queue.length === 0) {
                return Promise.resolve();
            }
            return new Promise((resolve) => this.m_idleWaiters.push(resolve));
        }

        startJpeg(entry) {
            const payload = entry.message.payload;
            const jpegLength = u16(payload, 0);
            if (jpegLength === 0 || payload.length - 2 < jpegLength || !this.m_decodeJpeg || !this.m_headers) {
                return;
            }
            const file = this.m_headers.buildImage(payload.subarray(2, 2 + jpegLength));
            if (!file) {
                return;
            }
            entry.jpegDone = false;
            entry.jpegStarted = performance.now();
            let decoding;
            try {
                decoding = Promise.resolve(this.m_decodeJpeg(file));
            } catch (e) {
                decoding = Promise.resolve(null);
            }
            entry.promise = decoding
                .then((img) => (img && img.width >= 16 && img.height >= 16 ? new JpegImage(img.width, img.height, img.data) : null))
                .catch(() => null)
                .then((image) => {
                    entry.jpeg = image;
                    entry.jpegDone = true;
                    entry.jpegFinished = performance.now();
                });
        }

        pump() {
            const generation = this.m_generation;
            while (this.m_queue.length > 0 && generation === this.m_generation) {
                const head = this.m_queue[0];
                if (!head.jpegDone) {
                    if (!this.m_waiting) {
                        this.m_waiting = true;
                        head.promise.then(() => {
                            if (generation !== this.m_generation) {
                                return;
                            }
                            this.m_waiting = false;
                            this.pump();
                        });
                    }
                    return;
                }
                this.m_queue.shift();
                this.m_frameArrived = Math.min(this.m_frameArrived, head.arrived);
                this.m_frameLastArrived = Math.max(this.m_frameLastArrived, head.arrived);
                if (head.jpegStarted !== undefined) {
                    // Sections decode concurrently: the frame's JPEG time is the span they cover.
                    this.m_frameJpegStart = Math.min(this.m_frameJpegStart, head.jpegStarted);
                    this.m_frameJpegEnd = Math.max(this.m_frameJpegEnd, head.jpegFinished);
                }
                const started = performance.now();
                this.m_messageStarted = started;
                this.applyMessage(head.message, head.jpeg);
                const finished = performance.now();
                this.decodeMs += finished - started;
                this.m_frameMs += finished - this.m_messageStarted;
                this.m_messageStarted = 0;
            }
            if (this.m_queue.length === 0) {
                const waiters = this.m_idleWaiters;
                this.m_idleWaiters = [];
                for (const w of waiters) {
                    w();
                }
            }
        }

        applyMessage(message, jpeg) {
            if (!this.m_reader) {
                return;
            }
            const kind = message.kind;
            if (kind === kKindRectangles) {
                if (message.command === kCommandKeyFrameRects) {
                    this.m_keyFrame = true;
                }
                this.m_rectangles = (this.m_rectangles || []).concat(parseRectangles(message));
                return;
            }
            if (kind === kKindReset) {
                this.m_reader.reset();
                this.m_keySeen = true;
                this.m_damaged = false;
                this.m_keyFrame = true;
            } else if (kind !== kKindDelta || !this.m_keySeen) {
                return;
            }
            const payload = message.payload;
            const firstRow = message.firstRow;
            const rowCount = message.rowCount;
            if (payload.length > 0 && this.m_compressionCode === kCompressionCode) {
                if (this.m_bands.length < kMaxBands) {
                    this.m_bands.push([firstRow, rowCount]);
                }
                ++this.m_bandCount;
                let applied = false;
                if (!this.m_damaged && firstRow + rowCount <= this.height / kBlock) {
                    applied =
                        this.m_reader.apply(payload, this.canvas, this.previous, this.width, this.height, firstRow, rowCount, this.m_room, jpeg, this.m_lossy) === 1;
                    if (!applied) {
                        ++this.m_rejected;
                        this.m_damaged = true;
                    }
                } else if (!this.m_damaged) {
                    ++this.m_rejected;
                    this.m_damaged = true;
                }
                if (applied) {
                    ++this.m_payloads;
                }
                if ((applied || payload.length + 8 <= kSmallMessageBytes) && rowCount > 0) {
                    const top = Math.min(firstRow * kBlock, this.height);
                    const bottom = Math.min((firstRow + rowCount) * kBlock, this.height) - 1;
                    if (bottom >= top) {
                        const r = this.m_repaint;
                        this.m_repaint = r
                            ? { left: 0, top: Math.min(r.top, top), right: this.width - 1, bottom: Math.max(r.bottom, bottom) }
                            : { left: 0, top: top, right: this.width - 1, bottom: bottom };
                    }
                }
            }
            if (message.end !== 0) {
                this.completeFrame();
            }
        }

        refreshPrevious() {
            const columns = this.width / kBlock;
            if (this.m_bandCount > kMaxBands) {
                this.previous.set(this.canvas);
                this.m_lossy.previous.set(this.m_lossy.canvas);
            } else {
                for (const [firstRow, rowCount] of this.m_bands) {
                    // Picture rows 16 x first .. 16 x (first + count) - 1, stored bottom row first.
                    const top = Math.min(firstRow * kBlock, this.height);
                    const bottom = Math.min((firstRow + rowCount) * kBlock, this.height);
                    if (bottom <= top) {
                        continue;
                    }
                    const first = (this.height - bottom) * this.width;
                    const end = (this.height - top) * this.width;
                    this.previous.set(this.canvas.subarray(first, end), first);
                    const lastRow = Math.min(firstRow + rowCount, this.height / kBlock);
                    this.m_lossy.previous.set(this.m_lossy.canvas.subarray(firstRow * columns, lastRow * columns), firstRow * columns);
                }
            }
            this.m_bands = [];
            this.m_bandCount = 0;
        }

        completeFrame() {
            this.refreshPrevious();
            ++this.m_frames;
            if (this.m_frames % kFramesPerRenewal === 0) {
                this.sendCredit(kCreditRenewal);
            }
            const info = {
                frameNumber: this.m_frames,
                payloadsApplied: this.m_payloads,
                repaint: this.m_repaint,
                rectangles: this.m_rectangles,
                keyFrame: this.m_keyFrame,
                decodeMs: this.m_frameMs,
                jpegMs: Math.max(0, this.m_frameJpegEnd - this.m_frameJpegStart),
                arrivedAt: this.m_frameArrived,
                lastArrivedAt: this.m_frameLastArrived,
            };
            this.m_frameArrived = Infinity;
            this.m_frameLastArrived = -Infinity;
            this.m_frameJpegStart = Infinity;
            this.m_frameJpegEnd = -Infinity;
            if (this.m_messageStarted > 0) {
                const now = performance.now();
                info.decodeMs += now - this.m_messageStarted;
                this.m_messageStarted = now;
            }
            this.m_frameMs = 0;
            this.m_payloads = 0;
            this.m_repaint = null;
            this.m_rectangles = null;
            this.m_keyFrame = false;
            if (this.m_onFrame) {
                this.m_onFrame(info);
            }
        }

        sendCredit(value) {
            if (this.m_onCredit) {
                this.m_onCredit(value);
            }
        }
    }

    return {
        ScreenDecoder: ScreenDecoder,
        PayloadReader: PayloadReader,
        JpegHeaders: JpegHeaders,
        parseFramePacket: parseFramePacket,
        workBufferBytes: workBufferBytes,
    };
});
