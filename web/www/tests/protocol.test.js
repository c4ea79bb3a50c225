// Packets the browser viewer sends and reads: login, credit, chat, control, input, texts, stream
// info and the cursor message.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const P = require('../protocol.js');
const md5 = require('../md5.js');

const bytes = (p) => Array.from(p);

test('login: mode -3 and the account key as a NUL-terminated text', () => {
    const key = md5.accountKey('test1', '123');
    const p = P.login(key);
    assert.deepStrictEqual(bytes(p.subarray(0, 8)), [28, 0x63, (4 + key.length + 1) & 0xff, 0, 0xfd, 0xff, 0xff, 0xff]);
    assert.strictEqual(Buffer.from(p.subarray(8, p.length - 1)).toString(), key);
    assert.strictEqual(p[p.length - 1], 0);
    // Even an empty name is longer than the 4 bytes a sharer answers with "mn".
    assert.ok(P.u16(P.login(''), 2) > 4);
});

test('flow control, chat and control packets', () => {
    assert.deepStrictEqual(bytes(P.credit(25)), [28, 0x7f, 2, 0, 25, 0]);
    const chat = P.chat('你好');
    assert.deepStrictEqual(bytes(chat.subarray(0, 8)), [28, 0x66, 4 + 6 + 1, 0, 0, 0, 0, 0]);
    assert.strictEqual(Buffer.from(chat.subarray(8, 14)).toString(), '你好');
    const request = P.controlRequest(0x01020304, 'ann');
    assert.deepStrictEqual(bytes(request), [28, 0x80, 8, 0, 4, 3, 2, 1, 97, 110, 110, 0]);
    assert.deepStrictEqual(bytes(P.controlRequest(null)), [28, 0x80, 0, 0]);
});

test('input events: 12 bytes of message, key and position or flags', () => {
    assert.deepStrictEqual(bytes(P.mouseEvent(P.Input.LeftDown, 300, 2)), [28, 0x10, 12, 0, 1, 2, 0, 0, 0, 0, 0, 0, 44, 1, 2, 0]);
    assert.deepStrictEqual(bytes(P.keyEvent(true, 65)), [28, 0x10, 12, 0, 0, 1, 0, 0, 65, 0, 0, 0, 1, 0, 0, 0]);
    assert.deepStrictEqual(bytes(P.keyEvent(false, 0x1a5)), [28, 0x10, 12, 0, 1, 1, 0, 0, 0xa5, 0, 0, 0, 1, 0, 0, 0xc0]);
    assert.deepStrictEqual(bytes(P.inputEvent(P.Input.Wheel, 0, 1).subarray(4)), [10, 2, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0]);
});

test('packets split over messages and several in one message are both reassembled', () => {
    const a = P.credit(20);
    const b = P.chat('x');
    const all = new Uint8Array([...a, ...b, ...P.packet(5, new Uint8Array(4))]);
    const got = [];
    const assembler = new P.PacketAssembler();
    assembler.push(all.subarray(0, 3), (p) => got.push(bytes(p)));
    assert.strictEqual(got.length, 0);
    assembler.push(all.subarray(3, 9), (p) => got.push(bytes(p)));
    assembler.push(all.subarray(9), (p) => got.push(bytes(p)));
    assert.deepStrictEqual(got, [bytes(a), bytes(b), [28, 5, 4, 0, 0, 0, 0, 0]]);
});

test('texts: UTF-8 when valid, else GBK, cut at the NUL', () => {
    assert.strictEqual(P.decodeText(new Uint8Array([0x74, 0x6d, 0xe4, 0xbd, 0xa0, 0, 0x41])), 'tm你');
    // "主播" in GBK is not valid UTF-8.
    assert.strictEqual(P.decodeText(new Uint8Array([0xd6, 0xf7, 0xb2, 0xa5])), '主播');
    assert.strictEqual(P.decodeText(new Uint8Array([])), '');
});

test('the sharer\'s status texts', () => {
    assert.deepStrictEqual(P.classifyText('mn10'), { kind: 'full', value: 10 });
    assert.deepStrictEqual(P.classifyText('cn-1'), { kind: 'visits', value: -1 });
    assert.deepStrictEqual(P.classifyText('cn0'), { kind: 'visits', value: 0 });
    assert.deepStrictEqual(P.classifyText('im206'), { kind: 'version', value: 206 });
    assert.deepStrictEqual(P.classifyText('tm我的屏幕'), { kind: 'title', text: '我的屏幕' });
    assert.deepStrictEqual(P.classifyText('txhello'), { kind: 'operator', text: 'hello' });
    assert.deepStrictEqual(P.classifyText('loginok'), { kind: 'loginok' });
    assert.deepStrictEqual(P.classifyText('mnemonic'), { kind: 'other', text: 'mnemonic' });
});

test('stream info: size, codec kind, frame rate and the audio flag', () => {
    const info = new Uint8Array(48);
    info.set([28, 0x79, 44, 0]);
    const v = new DataView(info.buffer);
    v.setUint32(8, 1366, true);
    v.setUint32(12, 768, true);
    v.setUint32(20, 22, true);
    v.setUint32(28, 0x01000000 | 0x40 | 10, true);
    const parsed = P.parseStreamInfo(info);
    assert.deepStrictEqual(parsed, { width: 1366, height: 768, codec: 22, framesPerSecond: 10, audio: true, pictureEnabled: true });
    v.setUint32(8, 32, true);
    v.setUint32(12, 32, true);
    assert.strictEqual(P.parseStreamInfo(info).pictureEnabled, false);
    assert.strictEqual(P.parseStreamInfo(new Uint8Array([28, 0x79, 0, 0])), null);
});

test('login reply: the SessionId and our name', () => {
    const reply = new Uint8Array([28, 0x63, 9, 0, 0x78, 0x56, 0x34, 0x12, 0x61, 0x62, 0, 0, 0]);
    assert.deepStrictEqual(P.parseLoginReply(reply), { sessionId: 0x12345678, name: 'ab' });
});

test('cursor: position only, and an image whose key colour turns transparent', () => {
    const moved = P.parseCursor(new Uint8Array([28, 5, 4, 0, 10, 0, 20, 1]));
    assert.deepStrictEqual(moved, { x: 10, y: 276, image: null, damaged: false });
    const damaged = P.parseCursor(new Uint8Array([28, 5, 6, 0, 0, 0, 0, 0, 0x40, 0]));
    assert.ok(damaged.damaged);

    const image = new Uint8Array(4096);
    for (let i = 0; i < 1024; ++i) {
        image.set([0x80, 0x80, 0x00, 0], i * 4); // key colour everywhere
    }
    image.set([255, 255, 255, 0], 31 * 32 * 4); // bottom row first: this is the top-left pixel
    image.set([1, 2, 3, 0], 0); // and this the bottom-left one
    const rgba = P.cursorToRgba(image);
    assert.deepStrictEqual(Array.from(rgba.subarray(0, 4)), [255, 255, 255, 255]);
    assert.deepStrictEqual(Array.from(rgba.subarray(31 * 128, 31 * 128 + 4)), [3, 2, 1, 255]);
    assert.strictEqual(rgba[7], 0, 'key colour is transparent');
});
