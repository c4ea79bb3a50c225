// Packets of the viewer protocol as the browser viewer sends and reads them, without any page around them.
(function (root, factory) {
    if (typeof module === 'object' && module.exports) {
        module.exports = factory(require('./lzo.js'));
    } else {
        root.ZvProtocol = factory(root.ZvLzo);
    }
})(typeof self !== 'undefined' ? self : this, function (lzo) {
    'use strict';

    const kMarker = 28;
    const kMaxPayload = 65535;

    const Command = {
        Cursor: 5,
        Input: 0x10,
        HeaderTables: 0x62, // 'b'
        Login: 0x63, // 'c'
        Text: 0x66, // 'f'
        Audio: 0x67, // 'g'
        StreamInfo: 0x79, // 'y'
        Update: 0x7a, // 'z'
        FlowControl: 0x7f,
        ControlRequest: 0x80,
        ControlReply: 0x81,
        KeyFrameRects: 0xac,
    };

    // Login mode of a live viewer (one that does not record).
    const kLiveLoginMode = -3;

    // Window-message numbers of input events.
    const Input = {
        KeyDown: 256,
        KeyUp: 257,
        Char: 258,
        MouseMove: 512,
        LeftDown: 513,
        LeftUp: 514,
        LeftDoubleClick: 515,
        RightDown: 516,
        RightUp: 517,
        Wheel: 522,
    };

    const kCursorSize = 32;
    const kCursorImageBytes = kCursorSize * kCursorSize * 4;

    const encoder = new TextEncoder();

    function packet(command, payload) {
        const body = payload || new Uint8Array(0);
        if (body.length > kMaxPayload) {
            return null;
        }
        const out = new Uint8Array(4 + body.length);
        out[0] = kMarker;
        out[1] = command;
        out[2] = body.length & 0xff;
        out[3] = body.length >> 8;
        out.set(body, 4);
        return out;
    }

    // Mode, then the account key as a NUL-terminated UTF-8 text.
    function login(accountKey, mode) {
        const text = encoder.encode(accountKey);
        const payload = new Uint8Array(4 + text.length + 1);
        new DataView(payload.buffer).setInt32(0, mode === undefined ? kLiveLoginMode : mode, true);
        payload.set(text, 4);
        return packet(Command.Login, payload);
    }

    function credit(value) {
        return packet(Command.FlowControl, new Uint8Array([value & 0xff, (value >> 8) & 0xff]));
    }

    // A chat line: four reserved bytes, then the NUL-terminated UTF-8 text.
    function chat(text) {
        const bytes = encoder.encode(text);
        const payload = new Uint8Array(4 + bytes.length + 1);
        payload.set(bytes, 4);
        return packet(Command.Text, payload);
    }

    // Asks for control with our id and display name; without an id it releases control.
    function controlRequest(sessionId, name) {
        if (sessionId === null || sessionId === undefined) {
            return packet(Command.ControlRequest, null);
        }
        const bytes = encoder.encode(name || '');
        const payload = new Uint8Array(4 + bytes.length + 1);
        new DataView(payload.buffer).setUint32(0, sessionId >>> 0, true);
        payload.set(bytes, 4);
        return packet(Command.ControlRequest, payload);
    }

    // The 12-byte input event: message number, key or character, position or flags.
    function inputEvent(message, key, field) {
        const payload = new Uint8Array(12);
        const v = new DataView(payload.buffer);
        v.setUint32(0, message >>> 0, true);
        v.setUint32(4, key >>> 0, true);
        v.setUint32(8, field >>> 0, true);
        return packet(Command.Input, payload);
    }

    function mouseEvent(message, x, y) {
        return inputEvent(message, 0, ((y & 0xffff) << 16) | (x & 0xffff));
    }

    // Key fields as a keyboard message carries them: repeat count 1, and for a release the
    // previous-state and transition bits.
    function keyEvent(down, virtualKey) {
        return inputEvent(down ? Input.KeyDown : Input.KeyUp, virtualKey & 0xff, down ? 0x00000001 : 0xc0000001);
    }

    // Cuts a byte stream into packets; WebSocket messages normally carry whole packets, but a
    // packet split over messages is put together all the same.
    class PacketAssembler {
        constructor() {
            this.m_pending = null;
        }
        // Calls onPacket(Uint8Array) for every complete packet in arrival order.
        push(bytes, onPacket) {
            let data = bytes;
            if (this.m_pending) {
                data = new Uint8Array(this.m_pending.length + bytes.length);
                data.set(this.m_pending, 0);
                data.set(bytes, this.m_pending.length);
                this.m_pending = null;
            }
            let at = 0;
            while (data.length - at >= 4) {
                const length = data[at + 2] | (data[at + 3] << 8);
                if (data.length - at < 4 + length) {
                    break;
                }
                onPacket(data.subarray(at, at + 4 + length));
                at += 4 + length;
            }
            if (at < data.length) {
                this.m_pending = data.slice(at);
            }
        }
    }

    const utf8 = new TextDecoder('utf-8', { fatal: true });
    let gbk = null;
    try {
        gbk = new TextDecoder('gbk');
    } catch (e) {
        gbk = null;
    }

    // A received text up to its NUL: UTF-8 when it is valid UTF-8, otherwise the sharer's code page (GBK).
    function decodeText(bytes) {
        let end = bytes.indexOf(0);
        if (end < 0) {
            end = bytes.length;
        }
        const text = bytes.subarray(0, end);
        try {
            return utf8.decode(text);
        } catch (e) {
            return gbk ? gbk.decode(text) : new TextDecoder('utf-8').decode(text);
        }
    }

    // What the sharer's texts mean to a viewer.
    function classifyText(text) {
        const number = (s) => (/^-?\d+$/.test(s) ? parseInt(s, 10) : null);
        const head = text.slice(0, 2);
        const rest = text.slice(2);
        if (text === 'loginok') {
            return { kind: 'loginok' };
        }
        if (head === 'mn' && number(rest) !== null) {
            return { kind: 'full', value: number(rest) };
        }
        if (head === 'cn' && number(rest) !== null) {
            return { kind: 'visits', value: number(rest) };
        }
        if (head === 'im' && number(rest) !== null) {
            return { kind: 'version', value: number(rest) };
        }
        if (head === 'tm') {
            return { kind: 'title', text: rest };
        }
        if (head === 'tx') {
            return { kind: 'operator', text: rest };
        }
        if (head === 'dr') {
            return { kind: 'refused', text: rest };
        }
        if (text === 'ep') {
            return { kind: 'password' };
        }
        if (text === 'hr') {
            return { kind: 'host' };
        }
        return { kind: 'other', text: text };
    }

    function u16(b, o) {
        return b[o] | (b[o + 1] << 8);
    }
    function u32(b, o) {
        return (b[o] | (b[o + 1] << 8) | (b[o + 2] << 16) | (b[o + 3] << 24)) >>> 0;
    }

    // Stream info: picture size, codec kind, frame rate and the audio flag; null for a sharer that
    // sends no picture (length 0).
    function parseStreamInfo(pkt) {
        const length = u16(pkt, 2);
        if (length < 44 || pkt.length < 48) {
            return null;
        }
        const rate = u32(pkt, 28);
        const width = u32(pkt, 8);
        const height = u32(pkt, 12);
        return {
            width: width,
            height: height,
            codec: u16(pkt, 20),
            framesPerSecond: rate & 63,
            audio: (rate & 0x01000000) !== 0,
            // 32 x 32 stands for "sending not enabled for this viewer".
            pictureEnabled: !(width === 32 && height === 32),
        };
    }

    // The login reply: our SessionId and the name the sharer knows us by.
    function parseLoginReply(pkt) {
        if (pkt.length < 8) {
            return null;
        }
        return { sessionId: u32(pkt, 4), name: decodeText(pkt.subarray(8)) };
    }

    // Cursor message: position and, when the shape changed, the LZO1X-compressed 32 x 32 image.
    // image is the decompressed bitmap (B,G,R,x, bottom row first) or null when only the position
    // came (or the image could not be decompressed: damaged is then set).
    function parseCursor(pkt) {
        const length = u16(pkt, 2);
        if (length < 4 || pkt.length < 4 + length) {
            return null;
        }
        const result = { x: u16(pkt, 4), y: u16(pkt, 6), image: null, damaged: false };
        if (length > 4) {
            const image = lzo.decompress(pkt.subarray(8, 4 + length), kCursorImageBytes);
            if (image && image.length === kCursorImageBytes) {
                result.image = image;
            } else {
                result.damaged = true;
            }
        }
        return result;
    }

    // The cursor bitmap as RGBA, top row first; the key colour (blue 0x80, green 0x80, red 0) is transparent.
    function cursorToRgba(image) {
        const out = new Uint8ClampedArray(kCursorImageBytes);
        for (let y = 0; y < kCursorSize; ++y) {
            const src = (kCursorSize - 1 - y) * kCursorSize * 4;
            const dst = y * kCursorSize * 4;
            for (let x = 0; x < kCursorSize; ++x) {
                const s = src + x * 4;
                const d = dst + x * 4;
                const b = image[s];
                const g = image[s + 1];
                const r = image[s + 2];
                out[d] = r;
                out[d + 1] = g;
                out[d + 2] = b;
                out[d + 3] = b === 0x80 && g === 0x80 && r === 0 ? 0 : 255;
            }
        }
        return out;
    }

    return {
        Command: Command,
        Input: Input,
        kLiveLoginMode: kLiveLoginMode,
        kCursorSize: kCursorSize,
        packet: packet,
        login: login,
        credit: credit,
        chat: chat,
        controlRequest: controlRequest,
        inputEvent: inputEvent,
        mouseEvent: mouseEvent,
        keyEvent: keyEvent,
        PacketAssembler: PacketAssembler,
        decodeText: decodeText,
        classifyText: classifyText,
        parseStreamInfo: parseStreamInfo,
        parseLoginReply: parseLoginReply,
        parseCursor: parseCursor,
        cursorToRgba: cursorToRgba,
        u16: u16,
        u32: u32,
    };
});
