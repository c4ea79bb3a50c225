// The browser decoder against our C++ writer and reader: the packets of demo-desktop frames must give
// the reference decoder's canvas, frame after frame.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const childProcess = require('node:child_process');
const { ScreenDecoder } = require('../decoder.js');
const protocol = require('../protocol.js');

const kFixtureDir = process.env.ZV_PAYLOAD_FIXTURES;

function fixtureCases() {
    if (!kFixtureDir || !fs.existsSync(kFixtureDir)) {
        return [];
    }
    return fs
        .readdirSync(kFixtureDir)
        .filter((name) => fs.existsSync(path.join(kFixtureDir, name, 'info.txt')))
        .sort()
        .map((name) => {
            const dir = path.join(kFixtureDir, name);
            const [width, height, frames, level, depth, jpeg] = fs.readFileSync(path.join(dir, 'info.txt'), 'utf8').trim().split(/\s+/).map(Number);
            return { name, dir, width, height, frames, level, depth, jpeg: jpeg === 1 };
        });
}

function readPackets(dir) {
    const packets = [];
    new protocol.PacketAssembler().push(new Uint8Array(fs.readFileSync(path.join(dir, 'packets.bin'))), (p) => packets.push(p.slice()));
    return packets;
}

function frameCounts(c) {
    const counts = [];
    for (let n = 0; n < c.frames; ++n) {
        counts.push(Number(fs.readFileSync(path.join(c.dir, 'frame-' + n + '.count'), 'utf8')));
    }
    return counts;
}

// Where two canvases first differ, in picture coordinates, for a readable failure.
function firstDifference(actual, expected, width, height) {
    for (let i = 0; i < expected.length; ++i) {
        if (actual[i] !== expected[i]) {
            const pixel = i >> 2;
            return 'first difference at picture x ' + (pixel % width) + ', y ' + (height - 1 - Math.floor(pixel / width)) +
                ' (byte ' + (i & 3) + ': ' + actual[i] + ' instead of ' + expected[i] + ')';
        }
    }
    return null;
}

// Decodes a JPEG file with ffmpeg into RGBA pixels, standing in for the browser's image decoder.
function ffmpegAvailable() {
    const probe = childProcess.spawnSync('ffmpeg', ['-version'], { stdio: 'ignore' });
    return probe.status === 0;
}
function decodeJpegWithFfmpeg(bytes) {
    const height = (bytes[163] << 8) | bytes[164];
    const width = (bytes[165] << 8) | bytes[166];
    const run = childProcess.spawnSync('ffmpeg', ['-v', 'error', '-f', 'jpeg_pipe', '-i', '-', '-f', 'rawvideo', '-pix_fmt', 'rgba', '-'], {
        input: Buffer.from(bytes),
        maxBuffer: 64 << 20,
    });
    if (run.status !== 0 || run.stdout.length !== width * height * 4) {
        return null;
    }
    return { width, height, data: new Uint8Array(run.stdout) };
}

async function decodeCase(c, decodeJpeg, compare) {
    const packets = readPackets(c.dir);
    const credits = [];
    const frames = [];
    const decoder = new ScreenDecoder({ decodeJpeg, onCredit: (v) => credits.push(v), onFrame: (info) => frames.push(info) });
    assert.ok(decoder.open(c.width, c.height));
    let at = 0;
    assert.strictEqual(packets[at][1], protocol.Command.HeaderTables, 'the header tables come first');
    assert.ok(decoder.setHeaderTables(packets[at].subarray(4)));
    ++at;
    const counts = frameCounts(c);
    for (let n = 0; n < c.frames; ++n) {
        for (let i = 0; i < counts[n]; ++i) {
            assert.ok(decoder.pushPacket(packets[at++]), 'frame packet');
        }
        await decoder.idle();
        assert.strictEqual(decoder.framesCompleted, n + 1, 'frame ' + n + ' completed');
        const expected = fs.readFileSync(path.join(c.dir, 'canvas-' + n + '.bgra'));
        compare(new Uint8Array(decoder.canvas.buffer), expected, n, decoder);
    }
    assert.strictEqual(at, packets.length, 'every packet used');
    assert.strictEqual(decoder.payloadsRejected, 0);
    return { credits, frames, decoder };
}

const cases = fixtureCases();

test('fixtures are present when the suite runs under ctest', (t) => {
    if (!kFixtureDir) {
        t.skip('ZV_PAYLOAD_FIXTURES not set');
        return;
    }
    assert.ok(cases.length >= 3, 'fixture cases in ' + kFixtureDir);
});

for (const c of cases.filter((c) => !c.jpeg)) {
    test('decodes ' + c.name + ' exactly, frame after frame', async () => {
        const { credits, frames } = await decodeCase(c, null, (actual, expected, n) => {
            assert.strictEqual(actual.length, expected.length);
            const diff = firstDifference(actual, expected, c.width, c.height);
            assert.strictEqual(diff, null, 'frame ' + n + ': ' + diff);
        });
        // Credit 25 at the start, 20 after every 16 frames.
        assert.deepStrictEqual(credits, [25].concat(Array(Math.floor(c.frames / 16)).fill(20)));
        assert.ok(frames[0].keyFrame, 'the first frame is a key frame');
        assert.ok(frames.every((f) => f.repaint === null || (f.repaint.left === 0 && f.repaint.right === c.width - 1)));
    });
}

for (const c of cases.filter((c) => c.jpeg)) {
    test('decodes ' + c.name + ' with its JPEG blocks through whole-image decoding', async (t) => {
        if (!ffmpegAvailable()) {
            t.skip('ffmpeg not available to stand in for the browser image decoder');
            return;
        }
        let images = 0;
        const decodeJpeg = async (bytes) => {
            ++images;
            return decodeJpegWithFfmpeg(bytes);
        };
        let lossySeen = 0;
        let blockCount = 0;
        await decodeCase(c, decodeJpeg, (actual, expected, n, decoder) => {
            // Two JPEG decoders agree within rounding and chroma upsampling; every block that shows
            // no JPEG pixels, painted or copied, must be exact.
            const columns = c.width / 16;
            const lossy = decoder.lossyBlocks;
            const rows = lossy.length / columns;
            let sum = 0;
            let count = 0;
            let worst = 0;
            for (let i = 0; i < expected.length; ++i) {
                const pixel = i >> 2;
                const block = Math.floor((rows * 16 - 1 - Math.floor(pixel / decoder.width)) / 16) * columns + Math.floor((pixel % decoder.width) / 16);
                const d = Math.abs(actual[i] - expected[i]);
                if (!lossy[block]) {
                    if (d !== 0) {
                        const x = pixel % decoder.width;
                        const y = rows * 16 - 1 - Math.floor(pixel / decoder.width);
                        assert.fail('frame ' + n + ': block at ' + (x & ~15) + ',' + (y & ~15) + ' shows no JPEG pixels but differs at ' + x + ',' + y);
                    }
                    continue;
                }
                sum += d;
                ++count;
                worst = Math.max(worst, d);
            }
            lossySeen = Math.max(lossySeen, lossy.reduce((a, b) => a + b, 0));
            blockCount = lossy.length;
            const mean = count > 0 ? sum / count : 0;
            assert.ok(mean < 4, 'frame ' + n + ': mean difference in JPEG blocks ' + mean.toFixed(3));
            assert.ok(worst < 96, 'frame ' + n + ': largest difference ' + worst);
        });
        assert.ok(lossySeen > 0 && lossySeen < blockCount, lossySeen + ' of ' + blockCount + ' blocks show JPEG pixels');
        assert.ok(images > 0, 'JPEG sections were decoded as images');
    });
}
