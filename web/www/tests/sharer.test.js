// The viewer page against the real sharer: zelv --headless serves the page and the WebSocket; the
// picture in the browser must be what tesk sees of the same sharer, and chat must go both ways
// between the pages and the operator at the sharer's terminal.
// Skips without playwright-core, Chromium, or the programs (ZV_ZELV, ZV_TESK).
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawn, execFile } = require('node:child_process');
const { kChromium, kChromiumArgs, loadPlaywright, browserSkipReason, freePort, get, waitFor } = require('./harness.js');

const kZelv = process.env.ZV_ZELV;
const kTesk = process.env.ZV_TESK;
const kScreenshot = process.env.ZV_VIEWER_SCREENSHOT || '/tmp/viewer.png';

function skipReason() {
    const reason = browserSkipReason(kZelv);
    if (reason) return reason;
    if (!kTesk || !fs.existsSync(kTesk)) return 'ZV_TESK does not name the monitor program';
    return null;
}

function run(file, args) {
    return new Promise((resolve, reject) => {
        execFile(file, args, { timeout: 60000 }, (error, stdout, stderr) => {
            if (error) reject(new Error(file + ' failed: ' + stderr));
            else resolve(stdout);
        });
    });
}

// Compares the page's canvas with a PNG, decoded by the same browser, per 16 x 16 block. A block
// that shows no JPEG pixels must be identical. JPEG blocks need only be close: the two viewers may
// hold the same area from different key frames, coded at the quality the bandwidth allowed at the
// time, and the browser's JPEG decoder upsamples chroma where ours repeats it. Runs in the page so
// the pixels need not cross into node.
async function compareWithPng(page, file) {
    const base64 = fs.readFileSync(file).toString('base64');
    return page.evaluate(async (b64) => {
        const blob = await (await fetch('data:image/png;base64,' + b64)).blob();
        const bitmap = await createImageBitmap(blob, { colorSpaceConversion: 'none', premultiplyAlpha: 'none' });
        const off = new OffscreenCanvas(bitmap.width, bitmap.height);
        const g = off.getContext('2d');
        g.drawImage(bitmap, 0, 0);
        const screen = document.getElementById('screen');
        if (screen.width !== bitmap.width || screen.height !== bitmap.height) {
            return { size: [screen.width, screen.height, bitmap.width, bitmap.height] };
        }
        const lossy = window.zvLossyBlocks();
        const w = bitmap.width;
        const h = bitmap.height;
        const want = g.getImageData(0, 0, w, h).data;
        const got = screen.getContext('2d').getImageData(0, 0, w, h).data;
        const result = { exact: 0, jpegExact: 0, jpegClose: 0, far: 0, farBlocks: [] };
        for (let by = 0; by < h; by += 16) {
            for (let bx = 0; bx < w; bx += 16) {
                let max = 0;
                let sum = 0;
                let n = 0;
                for (let y = by; y < Math.min(by + 16, h); ++y) {
                    for (let x = bx; x < Math.min(bx + 16, w); ++x) {
                        for (let k = 0; k < 3; ++k) {
                            const i = (y * w + x) * 4 + k;
                            const d = Math.abs(got[i] - want[i]);
                            max = Math.max(max, d);
                            sum += d;
                            ++n;
                        }
                    }
                }
                const jpeg = lossy.blocks[(by / 16) * lossy.columns + bx / 16] === 1;
                if (max === 0) ++result[jpeg ? 'jpegExact' : 'exact'];
                else if (jpeg && max <= 96 && sum / n <= 8) ++result.jpegClose;
                else {
                    ++result.far;
                    if (result.farBlocks.length < 8) result.farBlocks.push([bx, by, jpeg ? 'jpeg' : 'exact', max, Math.round(sum / n)]);
                }
            }
        }
        return result;
    }, base64);
}

test('the viewer page logs in to zelv --headless, shows the sharer\'s picture, and chat goes both ways', { timeout: 180000 }, async (t) => {
    const reason = skipReason();
    if (reason) {
        t.skip(reason);
        return;
    }
    const home = fs.mkdtempSync(path.join(os.tmpdir(), 'zv-sharer-page-'));
    const config = path.join(home, 'config');
    fs.mkdirSync(config);
    // "转发消息" on, so a viewer's chat line reaches the other viewers.
    fs.writeFileSync(path.join(config, 'zelv.ini'), '[Setting]\ntc=1\n');
    const port = await freePort();
    const sharer = spawn(kZelv, ['--headless', '--source', 'demo', '--scenario', 'idle', '--port', String(port), '--config-dir', config],
        { env: { ...process.env, HOME: home }, stdio: ['pipe', 'ignore', 'pipe'] });
    let sharerOutput = '';
    sharer.stderr.on('data', (d) => { sharerOutput += d; });
    const browser = await loadPlaywright().chromium.launch({ executablePath: kChromium, args: kChromiumArgs });
    try {
        await waitFor(async () => {
            try {
                return (await get(port, '/check.htm')).includes('<title>');
            } catch (e) {
                return false;
            }
        }, 'the sharer to listen');

        const snapshot = path.join(home, 'snapshot.png');
        await run(kTesk, ['snapshot', '127.0.0.1:' + port, snapshot, '--timeout', '30']);

        const page = await browser.newPage();
        await page.goto('http://127.0.0.1:' + port + '/');
        await waitFor(async () => (await get(port, '/check.htm')).includes('<title>1</title>'), 'the page to log in');
        let result = null;
        await waitFor(async () => {
            result = await compareWithPng(page, snapshot);
            return result.far === 0;
        }, 'the picture to match the snapshot (last comparison in the message)').catch((e) => {
            e.message += ': ' + JSON.stringify(result);
            throw e;
        });
        // Most of the demo desktop is not JPEG: the exact comparison covers the larger part.
        assert.ok(result.exact > 2 * (result.jpegExact + result.jpegClose), JSON.stringify(result));
        console.log('# blocks: ' + JSON.stringify(result));
        await page.screenshot({ path: kScreenshot });

        // A second page says something; the first shows it.
        const other = await browser.newPage();
        await other.goto('http://127.0.0.1:' + port + '/');
        await waitFor(async () => (await get(port, '/check.htm')).includes('<title>2</title>'), 'the second page to log in');
        await other.fill('#chat-text', '你好 zelv');
        await other.click('#chat-form button');
        await waitFor(() => page.evaluate(() => document.getElementById('chat-log').textContent.includes('你好 zelv')), 'the chat line');
        // The operator answers from the sharer's terminal; both pages show it with the operator's tag.
        sharer.stdin.write('大家好, from the terminal\n');
        for (const p of [page, other]) {
            await waitFor(() => p.evaluate(() => document.getElementById('chat-log').textContent.includes('【主播】:大家好, from the terminal')), 'the operator\'s line');
        }
        // Both lines are in the sharer's chat record.
        const findChatLog = (dir) => {
            for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
                const full = path.join(dir, entry.name);
                if (entry.isDirectory()) {
                    const found = findChatLog(full);
                    if (found) return found;
                } else if (entry.name === 'chat.log') {
                    return full;
                }
            }
            return null;
        };
        const chatLog = findChatLog(home);
        assert.ok(chatLog, 'chat.log written');
        const record = fs.readFileSync(chatLog, 'utf8');
        assert.match(record, /^  \d{4}-\d\d-\d\d \d\d:\d\d:\d\d\r\n[^\r\n]+:你好 zelv\r\n/m);
        assert.match(record, /\r\n\[发送\]:大家好, from the terminal\r\n/);
        await page.screenshot({ path: kScreenshot });
    } catch (e) {
        e.message += '\nsharer output:\n' + sharerOutput;
        throw e;
    } finally {
        await browser.close();
        sharer.kill('SIGTERM');
        await new Promise((r) => sharer.once('exit', r));
        fs.rmSync(home, { recursive: true, force: true });
    }
});
