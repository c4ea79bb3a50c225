// The viewer page against a moving demo desktop of zelv --headless: the picture and the cursor keep
// changing, shared files can be fetched from the page and uploaded through it, and the page's own
// decode and paint times per frame are printed for every demo scenario (a table, nothing asserted on it).
// Skips without playwright-core, Chromium, or the sharer program (ZV_ZELV).
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawn } = require('node:child_process');
const { kChromium, kChromiumArgs, loadPlaywright, browserSkipReason, freePort, get, waitFor } = require('./harness.js');

const kZelv = process.env.ZV_ZELV;
const kScreenshot = process.env.ZV_VIEWER_MIXED_SCREENSHOT || '/tmp/viewer_mixed.png';
const kScenarios = ['idle', 'typing', 'scrolling', 'window-drag', 'video', 'mixed'];

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// A zelv --headless with its own home, config (ini text) and port, listening when this resolves.
// A restart passes the earlier sharer's home and port.
async function startSharer(scenario, iniText, again) {
    const home = again ? again.home : fs.mkdtempSync(path.join(os.tmpdir(), 'zv-live-page-'));
    const config = path.join(home, 'config');
    fs.mkdirSync(config, { recursive: true });
    fs.writeFileSync(path.join(config, 'zelv.ini'), iniText(home));
    const port = again ? again.port : await freePort();
    const proc = spawn(kZelv, ['--headless', '--source', 'demo', '--scenario', scenario, '--port', String(port), '--config-dir', config],
        { env: { ...process.env, HOME: home }, stdio: ['ignore', 'ignore', 'pipe'] });
    const sharer = { home, port, proc, output: '' };
    proc.stderr.on('data', (d) => { sharer.output += d; });
    await waitFor(async () => {
        try {
            return (await get(port, '/check.htm')).includes('<title>');
        } catch (e) {
            return false;
        }
    }, 'the sharer to listen');
    return sharer;
}

async function stopSharer(sharer, keepHome) {
    // A sharer that already died (exit code or signal) has told its 'exit' already.
    if (sharer.proc.exitCode === null && sharer.proc.signalCode === null) {
        const exited = new Promise((r) => sharer.proc.once('exit', r));
        sharer.proc.kill('SIGTERM');
        await exited;
    }
    if (!keepHome) {
        fs.rmSync(sharer.home, { recursive: true, force: true });
    }
}

// Opens the page and waits until its picture connection has logged in and shown a first frame.
async function openViewer(browser, sharer) {
    const page = await browser.newPage();
    await page.goto('http://127.0.0.1:' + sharer.port + '/');
    await waitFor(async () => (await get(sharer.port, '/check.htm')).includes('<title>1</title>'), 'the page to log in');
    await waitFor(() => page.evaluate(() => window.zvStats().frames > 0), 'a first frame');
    return page;
}

// What the page shows right now: a hash of the canvas pixels, its counters and the cursor's place.
function sample(page) {
    return page.evaluate(() => {
        const screen = document.getElementById('screen');
        const data = screen.getContext('2d').getImageData(0, 0, screen.width, screen.height).data;
        let hash = 0x811c9dc5;
        for (let i = 0; i < data.length; i += 4) {
            hash = Math.imul(hash ^ data[i] ^ (data[i + 1] << 8) ^ (data[i + 2] << 16), 0x01000193);
        }
        const cursor = document.getElementById('cursor');
        return {
            hash: hash >>> 0,
            stats: window.zvStats(),
            cursor: cursor.style.display === 'block' ? cursor.style.transform : null,
        };
    });
}

async function withSharer(t, scenario, iniText, body) {
    const reason = browserSkipReason(kZelv);
    if (reason) {
        t.skip(reason);
        return;
    }
    const sharer = await startSharer(scenario, iniText);
    const browser = await loadPlaywright().chromium.launch({ executablePath: kChromium, args: kChromiumArgs });
    try {
        await body(browser, sharer);
    } catch (e) {
        e.message += '\nsharer output:\n' + sharer.output;
        throw e;
    } finally {
        await browser.close();
        await stopSharer(sharer);
    }
}

test('the page keeps repainting and moves the cursor while the mixed demo desktop changes', { timeout: 120000 }, async (t) => {
    await withSharer(t, 'mixed', () => '[Setting]\n', async (browser, sharer) => {
        const page = await openViewer(browser, sharer);
        const samples = [];
        for (let i = 0; i < 10; ++i) {
            samples.push(await sample(page));
            await sleep(300);
        }
        await page.screenshot({ path: kScreenshot });
        const first = samples[0];
        const last = samples[samples.length - 1];
        const hashes = new Set(samples.map((s) => s.hash));
        assert.ok(hashes.size >= 3, 'the picture changed only ' + (hashes.size - 1) + ' times in 3 s');
        assert.ok(last.stats.frames > first.stats.frames, JSON.stringify([first.stats, last.stats]));
        assert.ok(last.stats.paints > first.stats.paints, JSON.stringify([first.stats, last.stats]));
        const places = new Set(samples.map((s) => s.cursor));
        assert.ok(!places.has(null), 'the cursor overlay is hidden in some samples: ' + JSON.stringify([...places]));
        assert.ok(places.size >= 2, 'the cursor overlay stayed at ' + JSON.stringify([...places]));
        console.log('picture states ' + hashes.size + ', cursor places ' + places.size + ', frames ' +
            (last.stats.frames - first.stats.frames) + ', paints ' + (last.stats.paints - first.stats.paints));
    });
});

test('the page tells when the sharer goes away and shows the picture again once it is back', { timeout: 120000 }, async (t) => {
    const reason = browserSkipReason(kZelv);
    if (reason) {
        t.skip(reason);
        return;
    }
    const ini = () => '[Setting]\n';
    let sharer = await startSharer('typing', ini);
    const browser = await loadPlaywright().chromium.launch({ executablePath: kChromium, args: kChromiumArgs });
    try {
        const page = await openViewer(browser, sharer);
        await stopSharer(sharer, true);
        await waitFor(() => page.evaluate(() => document.getElementById('status').textContent.includes('连接已断开')), 'the page to notice');
        const restartedAt = await page.evaluate(() => performance.now());
        sharer = await startSharer('typing', ini, sharer);
        // The page logs in again by itself and decodes a key frame of the new stream.
        await waitFor(async () => (await get(sharer.port, '/check.htm')).includes('<title>1</title>'), 'the page to log in again');
        await waitFor(() => page.evaluate((since) => {
            const s = window.zvStats();
            return s.frames > 0 && s.keyFrames.length > 0 && s.keyFrames[0].arrivedAt > since &&
                document.getElementById('status').textContent === '已连接';
        }, restartedAt), 'a key frame of the new stream');
    } finally {
        await browser.close();
        await stopSharer(sharer);
    }
});

test('a shared file is listed and fetched through the page, and a file uploaded through it lands in the directory', { timeout: 120000 }, async (t) => {
    const bytes = Buffer.alloc(70000);
    for (let i = 0; i < bytes.length; ++i) bytes[i] = (i * 7919 + (i >> 8)) & 0xff;
    const upload = Buffer.from('uploaded from the viewer page\n\u0000\u00ff binary tail', 'latin1');
    await withSharer(t, 'idle', (home) => {
        fs.mkdirSync(path.join(home, 'share'));
        fs.writeFileSync(path.join(home, 'share', 'report 1.bin'), bytes);
        return '[Setting]\nrps=' + path.join(home, 'share') + '\n';
    }, async (browser, sharer) => {
        const share = path.join(sharer.home, 'share');
        const page = await browser.newPage();
        await page.goto('http://127.0.0.1:' + sharer.port + '/');
        const link = page.locator('#portal a', { hasText: 'report 1.bin' });
        assert.strictEqual(await link.count(), 1, await page.locator('#portal').innerHTML());
        const href = await link.getAttribute('href');
        const fetched = await page.evaluate(async (target) => {
            const response = await fetch(target);
            return { status: response.status, bytes: Array.from(new Uint8Array(await response.arrayBuffer())) };
        }, href);
        assert.strictEqual(fetched.status, 200);
        assert.ok(Buffer.from(fetched.bytes).equals(bytes), 'the fetched file differs (' + fetched.bytes.length + ' bytes)');

        // Logging in through the page's form brings the upload button; choosing a file submits the
        // form, and the sharer's answer tells the name and leads back to the page.
        await page.fill('#myfm input[name=uf]', 'ann');
        await page.click('#myfm input[type=submit]');
        // The login answer is a page that sends the browser back to "/": two navigations.
        await waitFor(() => page.locator('#btup').count().then((n) => n === 1, () => false), 'the upload button', 10);
        const dialog = new Promise((resolve) => page.once('dialog', (d) => {
            const message = d.message();
            d.accept().then(() => resolve(message));
        }));
        await page.setInputFiles('#uf', { name: 'from page.txt', mimeType: 'text/plain', buffer: upload });
        assert.strictEqual(await dialog, '上传完成！from page.txt');
        const target = path.join(share, 'from page.txt');
        await waitFor(() => fs.existsSync(target) && fs.readFileSync(target).equals(upload), 'the uploaded file', 10);
        await waitFor(() => page.locator('#portal a', { hasText: 'from page.txt' }).count().then((n) => n === 1, () => false),
            'the page to list the upload', 10);
    });
});

test('the page\'s decode and paint time per frame for every demo scenario (printed, not asserted)', { timeout: 240000 }, async (t) => {
    const rows = [];
    for (const scenario of kScenarios) {
        await withSharer(t, scenario, () => '[Setting]\n', async (browser, sharer) => {
            const page = await openViewer(browser, sharer);
            const before = (await sample(page)).stats;
            await sleep(3000);
            const after = (await sample(page)).stats;
            const frames = after.frames - before.frames;
            const paints = after.paints - before.paints;
            const costs = after.frameMs.slice(before.frameMs.length).sort((a, b) => a - b);
            const at = (q) => (costs.length > 0 ? costs[Math.min(costs.length - 1, Math.floor(q * costs.length))] : 0);
            const key = after.keyFrames[0] || { shownMs: 0, receivingMs: 0, decodeMs: 0 };
            rows.push({
                scenario, frames,
                median: at(0.5), p95: at(0.95),
                paint: paints > 0 ? (after.paintMs - before.paintMs) / paints : 0,
                key: key.shownMs, keyReceiving: key.receivingMs, keyScript: key.decodeMs,
            });
            assert.ok(after.frames > 0, scenario + ': no frame reached the page');
        });
    }
    if (rows.length === 0) return;
    const cell = (v, w) => String(v).padStart(w);
    console.log('frame ms: wall time from a frame\'s last message arriving to the frame decoded; paint: one repaint;');
    console.log('key frame: the first one, wall time from its first message to painted; of that, receiving: first to');
    console.log('last message; script: the decoder\'s own time (the browser decodes JPEG sections beside it)');
    console.log('scenario     frames/3s  frame median ms  p95 ms  paint ms  key frame ms  receiving ms  script ms');
    for (const r of rows) {
        console.log(r.scenario.padEnd(12) + cell(r.frames, 10) + cell(r.median.toFixed(2), 17) +
            cell(r.p95.toFixed(2), 8) + cell(r.paint.toFixed(2), 10) + cell(r.key.toFixed(1), 14) +
            cell(r.keyReceiving.toFixed(1), 14) + cell(r.keyScript.toFixed(1), 11));
    }
});
