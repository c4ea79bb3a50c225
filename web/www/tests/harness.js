// What the browser tests against a real zelv share: finding Chromium and playwright-core, a free
// loopback port, plain HTTP gets and polling with a deadline.
'use strict';
const fs = require('node:fs');
const net = require('node:net');
const http = require('node:http');

const kChromium = ['/usr/bin/chromium', '/usr/bin/chromium-browser'].find((p) => fs.existsSync(p));
const kChromiumArgs = ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', '--no-first-run'];

function loadPlaywright() {
    try {
        return require('playwright-core');
    } catch (e) {
        return null;
    }
}

// Why a browser test against the sharer cannot run here, or null when it can.
function browserSkipReason(zelvPath) {
    if (!loadPlaywright()) return 'playwright-core is not installed';
    if (!kChromium) return 'no Chromium';
    if (!zelvPath || !fs.existsSync(zelvPath)) return 'ZV_ZELV does not name the sharer program';
    return null;
}

function freePort() {
    return new Promise((resolve, reject) => {
        const server = net.createServer();
        server.listen(0, '127.0.0.1', () => {
            const port = server.address().port;
            server.close(() => resolve(port));
        });
        server.on('error', reject);
    });
}

function get(port, target) {
    return new Promise((resolve, reject) => {
        http.get({ host: '127.0.0.1', port, path: target, agent: false }, (res) => {
            const parts = [];
            res.on('data', (d) => parts.push(d));
            res.on('end', () => resolve(Buffer.concat(parts).toString()));
        }).on('error', reject);
    });
}

async function waitFor(fn, what, seconds = 30) {
    for (let i = 0; i < seconds * 10; ++i) {
        if (await fn()) return;
        await new Promise((r) => setTimeout(r, 100));
    }
    throw new Error('timed out waiting for ' + what);
}

module.exports = { kChromium, kChromiumArgs, loadPlaywright, browserSkipReason, freePort, get, waitFor };
