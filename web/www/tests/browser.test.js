// The viewer page in a real browser: a stand-in sharer serves the page and replays fixture packets
// over a WebSocket; the picture on the page must be our decoder's canvas, and the page's login,
// credit, chat and remote-control packets must arrive. Skips without playwright-core or Chromium.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const http = require('node:http');
const crypto = require('node:crypto');

const kWww = path.join(__dirname, '..');
const kFixtureDir = process.env.ZV_PAYLOAD_FIXTURES;
const kChromium = ['/usr/bin/chromium', '/usr/bin/chromium-browser', '/usr/bin/google-chrome'].find((p) => fs.existsSync(p));

function loadPlaywright() {
    try {
        return require('playwright-core');
    } catch (e) {
        return null;
    }
}

function joined(files) {
    return files.map((f) => fs.readFileSync(path.join(kWww, f), 'utf8')).join('\n');
}

function packet(command, payload) {
    const body = Buffer.from(payload || []);
    return Buffer.concat([Buffer.from([28, command, body.length & 0xff, body.length >> 8]), body]);
}

// Server side of a WebSocket as the sharer speaks it: unmasked binary frames out, masked frames in.
function wsFrame(data) {
    const head = data.length < 126 ? Buffer.from([0x82, data.length]) : Buffer.from([0x82, 126, data.length >> 8, data.length & 0xff]);
    return Buffer.concat([head, data]);
}
function readWsFrames(state, chunk, onMessage) {
    state.buffer = Buffer.concat([state.buffer, chunk]);
    for (;;) {
        const b = state.buffer;
        if (b.length < 6) {
            return;
        }
        let length = b[1] & 0x7f;
        let at = 2;
        if (length === 126) {
            if (b.length < 8) {
                return;
            }
            length = b.readUInt16BE(2);
            at = 4;
        }
        if (b.length < at + 4 + length) {
            return;
        }
        const mask = b.subarray(at, at + 4);
        const data = Buffer.from(b.subarray(at + 4, at + 4 + length));
        for (let i = 0; i < data.length; ++i) {
            data[i] ^= mask[i & 3];
        }
        state.buffer = b.subarray(at + 4 + length);
        if (b[0] === 0x82) {
            onMessage(data);
        }
    }
}

// Serves the page and one WebSocket viewer that receives the given packets after its login.
function startSharer(streamPackets, received) {
    const server = http.createServer((req, res) => {
        const routes = {
            '/': ['text/html', () => fs.readFileSync(path.join(kWww, 'index.html'))],
            '/normal.js': ['application/javascript', () => joined(['vendor/pako_inflate.min.js', 'md5.js', 'lzo.js', 'protocol.js'])],
            '/pello61.js': ['application/javascript', () => joined(['decoder.js', 'viewer.js'])],
        };
        const route = routes[req.url];
        if (!route) {
            res.writeHead(404);
            res.end();
            return;
        }
        res.writeHead(200, { 'Content-Type': route[0] });
        res.end(route[1]());
    });
    server.on('upgrade', (req, socket) => {
        const accept = crypto.createHash('sha1').update(req.headers['sec-websocket-key'] + '258EAFA5-E914-47DA-95CA-C5AB0DC85B11').digest('base64');
        socket.write('HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: ' + accept + '\r\n\r\n');
        const state = { buffer: Buffer.alloc(0) };
        socket.on('data', (chunk) =>
            readWsFrames(state, chunk, (data) => {
                received.push(data);
                if (data[1] === 0x63) {
                    const reply = Buffer.from(data);
                    reply.writeUInt32LE(77, 4);
                    socket.write(wsFrame(reply));
                    for (const p of streamPackets) {
                        socket.write(wsFrame(p));
                    }
                } else if (data[1] === 0x80 && data.length >= 8) {
                    socket.write(wsFrame(packet(0x81, data.subarray(4, 8))));
                }
            })
        );
        socket.on('error', () => {});
    });
    return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

function streamInfo(width, height) {
    const info = Buffer.alloc(44);
    info.writeUInt32LE(width, 4);
    info.writeUInt32LE(height, 8);
    info.writeUInt32LE(22, 16);
    info.writeUInt32LE(10, 24);
    return packet(0x79, info);
}

function caseInfo(name) {
    const dir = path.join(kFixtureDir, name);
    const [width, height, frames] = fs.readFileSync(path.join(dir, 'info.txt'), 'utf8').trim().split(/\s+/).map(Number);
    return { dir, width, height, frames };
}

// The reference canvas (B,G,R,A bottom row first) as the page shows it (R,G,B,A top row first).
function expectedPicture(c) {
    const canvas = fs.readFileSync(path.join(c.dir, 'canvas-' + (c.frames - 1) + '.bgra'));
    const out = Buffer.alloc(c.width * c.height * 4);
    for (let y = 0; y < c.height; ++y) {
        for (let x = 0; x < c.width; ++x) {
            const s = ((c.height - 1 - y) * c.width + x) * 4;
            const d = (y * c.width + x) * 4;
            out[d] = canvas[s + 2];
            out[d + 1] = canvas[s + 1];
            out[d + 2] = canvas[s];
            out[d + 3] = 255;
        }
    }
    return out;
}

async function pictureOnPage(page) {
    const base64 = await page.evaluate(() => {
        const canvas = document.getElementById('screen');
        const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
        let s = '';
        for (let i = 0; i < data.length; i += 0x8000) {
            s += String.fromCharCode.apply(null, data.subarray(i, i + 0x8000));
        }
        return btoa(s);
    });
    return Buffer.from(base64, 'base64');
}

async function withPage(caseName, run) {
    const c = caseInfo(caseName);
    const stream = [streamInfo(c.width, c.height)];
    const { PacketAssembler } = require('../protocol.js');
    new PacketAssembler().push(new Uint8Array(fs.readFileSync(path.join(c.dir, 'packets.bin'))), (p) => stream.push(Buffer.from(p)));
    // A line of chat from the operator as zelv sends it (UTF-8, its tag included), and one in GBK
    // as an older sharer might: "tx" + "主播".
    stream.push(packet(0x66, [...Buffer.from('tx【主播】:欢迎', 'utf8'), 0]));
    stream.push(packet(0x66, [0x74, 0x78, 0xd6, 0xf7, 0xb2, 0xa5, 0]));
    if (fs.existsSync(path.join(kFixtureDir, 'cursor.bin'))) {
        stream.push(fs.readFileSync(path.join(kFixtureDir, 'cursor.bin')));
    }
    const received = [];
    const server = await startSharer(stream, received);
    const browser = await loadPlaywright().chromium.launch({ executablePath: kChromium, args: ['--no-sandbox'] });
    try {
        const page = await browser.newPage({ viewport: { width: 1000, height: 700 } });
        const errors = [];
        page.on('pageerror', (e) => errors.push(String(e)));
        await page.goto('http://127.0.0.1:' + server.address().port + '/');
        await run({ page, c, received, errors });
    } finally {
        await browser.close();
        server.close();
    }
}

function skipReason() {
    if (!kFixtureDir || !fs.existsSync(path.join(kFixtureDir, 'mixed-d16-l6', 'info.txt'))) {
        return 'no fixtures (ZV_PAYLOAD_FIXTURES)';
    }
    if (!loadPlaywright()) {
        return 'playwright-core not installed (npm ci)';
    }
    if (!kChromium) {
        return 'no Chromium';
    }
    return null;
}

async function waitFor(check, what) {
    const until = Date.now() + 15000;
    for (;;) {
        const result = await check();
        if (result) {
            return result;
        }
        if (Date.now() > until) {
            assert.fail('timed out waiting for ' + what);
        }
        await new Promise((r) => setTimeout(r, 100));
    }
}

test('the page logs in, grants credit and shows exactly our decoder\'s picture; chat, cursor and control work', async (t) => {
    const reason = skipReason();
    if (reason) {
        t.skip(reason);
        return;
    }
    await withPage('mixed-d16-l6', async ({ page, c, received, errors }) => {
        const expected = expectedPicture(c);
        await waitFor(async () => Buffer.compare(await pictureOnPage(page), expected) === 0, 'the final picture');
        const login = received.find((p) => p[1] === 0x63);
        assert.ok(login, 'login packet');
        assert.strictEqual(login.readInt32LE(4), -3);
        assert.ok(received.some((p) => p[1] === 0x7f && p.readUInt16LE(4) === 25), 'credit 25');
        assert.ok(received.some((p) => p[1] === 0x7f && p.readUInt16LE(4) === 20), 'credit 20 after 16 frames');
        await waitFor(async () => {
            const lines = await page.evaluate(() => Array.from(document.querySelectorAll('#chat-log div'), (d) => [d.textContent, d.className]));
            return lines.some(([text, kind]) => text === '【主播】:欢迎' && kind === 'operator') && lines.some(([text]) => text === '主播');
        }, 'the UTF-8 and GBK chat lines');
        if (fs.existsSync(path.join(kFixtureDir, 'cursor.bin'))) {
            assert.strictEqual(await page.evaluate(() => document.getElementById('cursor').style.display), 'block');
        }

        await page.fill('#chat-text', '大家好');
        await page.click('#chat-form button');
        await waitFor(() => received.find((p) => p[1] === 0x66), 'the chat packet');
        const chat = received.find((p) => p[1] === 0x66);
        assert.strictEqual(chat.subarray(8, chat.indexOf(0, 8)).toString(), '大家好');

        await page.click('#control');
        await waitFor(() => received.find((p) => p[1] === 0x80), 'the control request');
        assert.strictEqual(received.find((p) => p[1] === 0x80).readUInt32LE(4), 77);
        await waitFor(() => page.evaluate(() => document.getElementById('control').classList.contains('active')), 'control granted');
        const box = await page.locator('#screen').boundingBox();
        await page.mouse.click(box.x + box.width / 2, box.y + box.height / 4);
        await waitFor(() => received.find((p) => p[1] === 0x10 && p.readUInt32LE(4) === 514), 'the left-up event');
        const down = received.find((p) => p[1] === 0x10 && p.readUInt32LE(4) === 513);
        assert.ok(down, 'left-down event');
        const position = down.readUInt32LE(12);
        assert.ok(Math.abs((position & 0xffff) - c.width / 2) <= 2, 'x in picture coordinates: ' + (position & 0xffff));
        assert.ok(Math.abs((position >>> 16) - c.height / 4) <= 2, 'y in picture coordinates: ' + (position >>> 16));
        assert.deepStrictEqual(errors, []);
        // For a look at the page while working on it.
        if (process.env.ZV_VIEWER_SCREENSHOT) {
            await page.screenshot({ path: process.env.ZV_VIEWER_SCREENSHOT });
        }
    });
});

test('JPEG blocks go through the browser\'s image decoder', async (t) => {
    const reason = skipReason();
    if (reason) {
        t.skip(reason);
        return;
    }
    await withPage('video-d24-l6', async ({ page, c, errors }) => {
        const expected = expectedPicture(c);
        const mean = await waitFor(async () => {
            const actual = await pictureOnPage(page);
            let sum = 0;
            for (let i = 0; i < expected.length; ++i) {
                sum += Math.abs(actual[i] - expected[i]);
            }
            const m = sum / expected.length;
            return m < 2 ? m : null;
        }, 'a picture close to the reference decoder\'s');
        assert.ok(mean < 2);
        assert.deepStrictEqual(errors, []);
    });
});
