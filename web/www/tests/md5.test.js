// MD5 against the RFC 1321 test suite, and the account key a login carries.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const md5 = require('../md5.js');

const kVectors = [
    ['', 'd41d8cd98f00b204e9800998ecf8427e'],
    ['a', '0cc175b9c0f1b6a831c399e269772661'],
    ['abc', '900150983cd24fb0d6963f7d28e17f72'],
    ['message digest', 'f96b697d7cb7938d525a2f31aaf161d0'],
    ['abcdefghijklmnopqrstuvwxyz', 'c3fcd3d76192e4007dfb496cca67e13b'],
    ['ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789', 'd174ab98d277d9f5a5611c2c9f419d9f'],
    ['12345678901234567890123456789012345678901234567890123456789012345678901234567890', '57edf4a22be3c955ac49da2e2107b67a'],
];

test('RFC 1321 test suite', () => {
    for (const [input, digest] of kVectors) {
        assert.strictEqual(md5.hex(input), digest, JSON.stringify(input));
    }
});

test('inputs around the 55/56/64-byte padding boundaries hash like node crypto', () => {
    const crypto = require('node:crypto');
    for (const length of [55, 56, 57, 63, 64, 65, 119, 120, 1000]) {
        const bytes = new Uint8Array(length).map((_, i) => (i * 37 + 11) & 0xff);
        assert.strictEqual(md5.hex(bytes), crypto.createHash('md5').update(bytes).digest('hex'), 'length ' + length);
    }
});

test('account key: the name alone without a password, else name_md5(password + salt)', () => {
    assert.strictEqual(md5.accountKey('test', ''), 'test');
    assert.strictEqual(md5.accountKey('test1', '123'), 'test1_' + md5.hex('123r4ek9tz2wq7m'));
    assert.match(md5.accountKey('a', 'b_c'), /^a_[0-9a-f]{32}$/);
});
