// The viewer page's behaviour: connection and login, picture, cursor, chat, remote control, audio and the portal forms.
(function () {
    'use strict';

    const P = window.ZvProtocol;
    const kReconnectMs = 3000;
    const kAccountKeyStore = 'zvAccountKey';
    const kAudioRoute = '/live.mp3?r=';
    // Rectangle lists stop at 30 entries; a full list may have left areas out.
    const kMaxRectangles = 30;

    const $ = (id) => document.getElementById(id);
    const ui = {
        status: $('status'),
        audio: $('audio'),
        control: $('control'),
        fullscreen: $('fullscreen'),
        stage: $('stage'),
        box: $('box'),
        picture: $('picture'),
        screen: $('screen'),
        cursor: $('cursor'),
        chatLog: $('chat-log'),
        chatForm: $('chat-form'),
        chatText: $('chat-text'),
        logout: $('logout'),
    };
    const screenContext = ui.screen.getContext('2d', { alpha: false });
    const cursorContext = ui.cursor.getContext('2d');

    const state = {
        socket: null,
        assembler: null,
        decoder: null,
        headerTables: null,
        sessionId: null,
        name: '',
        picture: null, // {width, height} of the sharer's picture
        image: null, // ImageData of the picture, repainted from the decoder's canvas
        pending: [], // picture areas to repaint at the next animation frame
        paintScheduled: false,
        controlling: false,
        // shown once a place is known and there is an image: the sharer's, or the built-in arrow.
        cursor: { x: 0, y: 0, placed: false, sharerImage: false, arrowReady: false },
        moveScheduled: false,
        lastMove: null,
    };

    // What the picture costs, for the page's tests: frames completed, repaints, and milliseconds in
    // the browser's JPEG decoding (wall time), in the decoder and in repainting, since the stream began.
    // For the first kCostSamples frames it keeps the wall time from a frame's last message arriving
    // to the frame decoded (frameMs: what decoding adds once the data is in; the sharer paces frames
    // to its bandwidth budget, so time from the first message is mostly the network's) and, for key
    // frames, the times from the first message to decoded and to painted.
    const kCostSamples = 2000;
    const stats = { frames: 0, paints: 0, jpegMs: 0, paintMs: 0, frameMs: [], keyFrames: [] };
    let keyFramePaint = null; // the key frame whose repaint is still to come
    // Which 16 x 16 blocks show JPEG pixels (1) rather than exact ones (0), top row first.
    window.zvLossyBlocks = () => {
        const d = state.decoder;
        return d && d.lossyBlocks ? { columns: d.width / 16, blocks: Array.from(d.lossyBlocks) } : null;
    };
    window.zvStats = () => Object.assign({ decodeMs: state.decoder ? state.decoder.decodeMs : 0 }, stats);

    // ---- status and chat ----

    function setStatus(text) {
        ui.status.textContent = text;
        ui.status.title = text;
    }

    function chatLine(text, kind) {
        const line = document.createElement('div');
        if (kind) {
            line.className = kind;
        }
        line.textContent = text;
        ui.chatLog.appendChild(line);
        while (ui.chatLog.childNodes.length > 500) {
            ui.chatLog.removeChild(ui.chatLog.firstChild);
        }
        ui.chatLog.scrollTop = ui.chatLog.scrollHeight;
    }

    // ---- connection ----

    function send(packet) {
        if (packet && state.socket && state.socket.readyState === WebSocket.OPEN) {
            state.socket.send(packet);
        }
    }

    function accountKey() {
        try {
            return sessionStorage.getItem(kAccountKeyStore) || 'web';
        } catch (e) {
            return 'web';
        }
    }

    function connect() {
        const scheme = location.protocol === 'https:' ? 'wss://' : 'ws://';
        const socket = new WebSocket(scheme + location.host + '/');
        socket.binaryType = 'arraybuffer';
        state.socket = socket;
        state.assembler = new P.PacketAssembler();
        setStatus('正在连接…');
        socket.onopen = () => {
            setStatus('正在登录…');
            send(P.login(accountKey()));
        };
        socket.onmessage = (event) => {
            if (event.data instanceof ArrayBuffer) {
                state.assembler.push(new Uint8Array(event.data), onPacket);
            }
        };
        socket.onclose = () => {
            if (state.socket !== socket) {
                return;
            }
            endSession();
            setStatus('连接已断开，稍后重试…');
            setTimeout(connect, kReconnectMs);
        };
    }

    function endSession() {
        if (state.decoder) {
            state.decoder.close();
        }
        state.decoder = null;
        state.sessionId = null;
        setControlling(false);
        ui.control.disabled = true;
        ui.audio.hidden = true;
        ui.audio.removeAttribute('src');
    }

    function onPacket(packet) {
        switch (packet[1]) {
            case P.Command.Login:
                onLoginReply(packet);
                break;
            case P.Command.StreamInfo:
                onStreamInfo(packet);
                break;
            case P.Command.HeaderTables:
                state.headerTables = packet.slice(4);
                if (state.decoder) {
                    state.decoder.setHeaderTables(state.headerTables);
                }
                break;
            case P.Command.Update:
            case P.Command.KeyFrameRects:
                if (state.decoder) {
                    state.decoder.pushPacket(packet);
                }
                break;
            case P.Command.Cursor:
                onCursor(packet);
                break;
            case P.Command.Text:
                onText(P.decodeText(packet.subarray(4)));
                break;
            case P.Command.ControlReply:
                onControlReply(packet);
                break;
            default:
                // Audio comes as the MP3 stream; everything else is not for browsers.
                break;
        }
    }

    function onLoginReply(packet) {
        const reply = P.parseLoginReply(packet);
        if (!reply) {
            return;
        }
        state.sessionId = reply.sessionId;
        state.name = reply.name;
        setStatus('已连接');
        ui.control.disabled = false;
    }

    function onStreamInfo(packet) {
        const info = P.parseStreamInfo(packet);
        if (info && info.audio && state.sessionId !== null) {
            ui.audio.src = kAudioRoute + state.sessionId;
            ui.audio.hidden = false;
        }
        if (!info) {
            setStatus('主播没有共享屏幕');
            return;
        }
        if (!info.pictureEnabled) {
            setStatus('此帐号不收看屏幕');
            return;
        }
        const decoder = new window.ZvDecoder.ScreenDecoder({
            decodeJpeg: decodeJpeg,
            onCredit: (value) => send(P.credit(value)),
            onFrame: onFrame,
        });
        if (state.headerTables) {
            decoder.setHeaderTables(state.headerTables);
        }
        decoder.setCompressionCode(info.codec);
        if (!decoder.open(info.width, info.height)) {
            setStatus('画面尺寸无效');
            return;
        }
        if (state.decoder) {
            state.decoder.close();
        }
        state.decoder = decoder;
        Object.assign(stats, { frames: 0, paints: 0, jpegMs: 0, paintMs: 0, frameMs: [], keyFrames: [] });
        keyFramePaint = null;
        state.picture = { width: info.width, height: info.height };
        ui.screen.width = info.width;
        ui.screen.height = info.height;
        state.image = screenContext.createImageData(info.width, info.height);
        new Uint32Array(state.image.data.buffer).fill(0xff000000);
        screenContext.putImageData(state.image, 0, 0);
        layout();
    }

    // The sharer's texts: status codes during login, chat lines afterwards.
    function onText(text) {
        const t = P.classifyText(text);
        switch (t.kind) {
            case 'full':
                setStatus('超连接数');
                chatLine('超连接数 (' + t.value + ')', 'notice');
                break;
            case 'visits':
                setStatus(t.value < 0 ? '次数用完' : '可用次数 ' + t.value);
                break;
            case 'version':
                setStatus(text);
                break;
            case 'title':
                // A sharer without a title keeps the connection state on show.
                if (t.text) {
                    setStatus(t.text);
                }
                break;
            case 'operator':
                // The sharer's line carries its own tag; relayed viewer lines carry none.
                chatLine(t.text, /^【(主播|转播)】/.test(t.text) ? 'operator' : '');
                break;
            case 'refused':
                chatLine(t.text, 'notice');
                break;
            case 'password':
                setStatus('密码错误');
                break;
            case 'host':
                setStatus('域名错误');
                break;
            case 'loginok':
                break;
            default:
                if (t.text) {
                    chatLine(t.text);
                }
                break;
        }
    }

    // ---- picture ----

    // The browser's own JPEG decoder turns a payload's JPEG section into RGBA pixels.
    const jpegCanvas = document.createElement('canvas');
    const jpegContext = jpegCanvas.getContext('2d', { willReadFrequently: true });

    function loadImage(blob) {
        return new Promise((resolve, reject) => {
            const url = URL.createObjectURL(blob);
            const img = new Image();
            img.onload = () => {
                URL.revokeObjectURL(url);
                resolve(img);
            };
            img.onerror = () => {
                URL.revokeObjectURL(url);
                reject(new Error('jpeg'));
            };
            img.src = url;
        });
    }

    async function decodeJpeg(bytes) {
        // ImageDecoder takes the bytes as they are and hands back pixels without a canvas round
        // trip; JPEG-heavy frames decode about a third faster than through a Blob and a canvas.
        if (window.ImageDecoder && window.VideoFrame) {
            const decoder = new ImageDecoder({ data: bytes, type: 'image/jpeg' });
            try {
                const image = (await decoder.decode()).image;
                const width = image.displayWidth;
                const height = image.displayHeight;
                const data = new Uint8ClampedArray(width * height * 4);
                await image.copyTo(data, { format: 'RGBA', colorSpace: 'srgb' });
                image.close();
                return { width: width, height: height, data: data };
            } finally {
                decoder.close();
            }
        }
        const blob = new Blob([bytes], { type: 'image/jpeg' });
        let source;
        if (window.createImageBitmap) {
            source = await createImageBitmap(blob, { premultiplyAlpha: 'none', colorSpaceConversion: 'none' });
        } else {
            source = await loadImage(blob);
        }
        const width = source.width;
        const height = source.height;
        if (jpegCanvas.width < width || jpegCanvas.height < height) {
            jpegCanvas.width = Math.max(jpegCanvas.width, width);
            jpegCanvas.height = Math.max(jpegCanvas.height, height);
        }
        jpegContext.drawImage(source, 0, 0);
        if (source.close) {
            source.close();
        }
        const data = jpegContext.getImageData(0, 0, width, height).data;
        return { width: width, height: height, data: data };
    }

    function clipToPicture(r) {
        const p = state.picture;
        const left = Math.max(0, r.left);
        const top = Math.max(0, r.top);
        const right = Math.min(p.width - 1, r.right);
        const bottom = Math.min(p.height - 1, r.bottom);
        return right >= left && bottom >= top ? { left: left, top: top, right: right, bottom: bottom } : null;
    }

    // What a completed frame repaints: the bands it changed, narrowed to the rectangle list (widened
    // to whole blocks, which is what the decoder painted) when the frame carried a complete one.
    function onFrame(info) {
        ++stats.frames;
        const now = performance.now();
        const arrivedAt = Number.isFinite(info.arrivedAt) ? info.arrivedAt : now;
        const lastArrivedAt = Number.isFinite(info.lastArrivedAt) ? info.lastArrivedAt : arrivedAt;
        stats.jpegMs += info.jpegMs || 0;
        if (stats.frameMs.length < kCostSamples) {
            stats.frameMs.push(now - lastArrivedAt);
        }
        if (info.keyFrame && stats.keyFrames.length < kCostSamples) {
            keyFramePaint = {
                arrivedAt: arrivedAt,
                receivingMs: lastArrivedAt - arrivedAt, // the network's share: first to last message
                decodeMs: info.decodeMs || 0,
                jpegMs: info.jpegMs || 0,
                completeMs: now - arrivedAt,
                shownMs: 0,
            };
            stats.keyFrames.push(keyFramePaint);
        }
        if (!info.repaint || !state.picture) {
            return;
        }
        const areas = [];
        const list = info.rectangles;
        if (!info.keyFrame && list && list.length > 0 && list.length < kMaxRectangles) {
            for (const r of list) {
                const block = {
                    left: Math.max(r.left & ~15, info.repaint.left),
                    top: Math.max(r.top & ~15, info.repaint.top),
                    right: Math.min(r.right | 15, info.repaint.right),
                    bottom: Math.min(r.bottom | 15, info.repaint.bottom),
                };
                const clipped = clipToPicture(block);
                if (clipped) {
                    areas.push(clipped);
                }
            }
        } else {
            const clipped = clipToPicture(info.repaint);
            if (clipped) {
                areas.push(clipped);
            }
        }
        if (areas.length === 0) {
            return;
        }
        state.pending.push(...areas);
        if (!state.paintScheduled) {
            state.paintScheduled = true;
            requestAnimationFrame(paint);
        }
    }

    // Copies areas of the decoder's canvas (B,G,R,A, bottom row first) into the picture (R,G,B,A, top row first).
    function paint() {
        state.paintScheduled = false;
        const decoder = state.decoder;
        const areas = state.pending;
        state.pending = [];
        if (!decoder || !state.image) {
            return;
        }
        const started = performance.now();
        const canvas = decoder.canvas;
        const width = decoder.width;
        const height = decoder.height;
        const pictureWidth = state.picture.width;
        const out = new Uint32Array(state.image.data.buffer);
        for (const a of areas) {
            for (let y = a.top; y <= a.bottom; ++y) {
                let s = (height - 1 - y) * width + a.left;
                let d = y * pictureWidth + a.left;
                for (let x = a.left; x <= a.right; ++x, ++s, ++d) {
                    const c = canvas[s];
                    out[d] = (c & 0x0000ff00) | ((c >>> 16) & 0xff) | ((c & 0xff) << 16) | 0xff000000;
                }
            }
            screenContext.putImageData(state.image, 0, 0, a.left, a.top, a.right - a.left + 1, a.bottom - a.top + 1);
        }
        const paintMs = performance.now() - started;
        ++stats.paints;
        stats.paintMs += paintMs;
        if (keyFramePaint) {
            keyFramePaint.shownMs = performance.now() - keyFramePaint.arrivedAt;
            keyFramePaint = null;
        }
    }

    // Scales the picture into the window with its aspect kept.
    function layout() {
        const p = state.picture;
        if (!p) {
            return;
        }
        const boxWidth = ui.box.clientWidth;
        const boxHeight = ui.box.clientHeight;
        const scale = Math.max(0.01, Math.min(boxWidth / p.width, boxHeight / p.height));
        ui.picture.style.width = Math.floor(p.width * scale) + 'px';
        ui.picture.style.height = Math.floor(p.height * scale) + 'px';
        state.scale = scale;
        placeCursor();
    }

    // ---- cursor ----

    // The sharer sends its cursor image only when the shape changes; until one arrives, the place
    // it reports gets the built-in arrow.
    const arrow = new Image();
    arrow.onload = () => {
        if (!state.cursor.sharerImage) {
            cursorContext.drawImage(arrow, 0, 0);
        }
        state.cursor.arrowReady = true;
        placeCursor();
    };
    arrow.src = 'cursor.gif';

    function onCursor(packet) {
        const c = P.parseCursor(packet);
        if (!c) {
            return;
        }
        if (c.image) {
            const rgba = P.cursorToRgba(c.image);
            cursorContext.putImageData(new ImageData(rgba, P.kCursorSize, P.kCursorSize), 0, 0);
            state.cursor.sharerImage = true;
        }
        state.cursor.x = c.x;
        state.cursor.y = c.y;
        state.cursor.placed = true;
        placeCursor();
    }

    function placeCursor() {
        const scale = state.scale || 1;
        const size = P.kCursorSize * scale;
        const c = state.cursor;
        const shown = c.placed && (c.sharerImage || c.arrowReady) && state.picture;
        ui.cursor.style.display = shown ? 'block' : 'none';
        ui.cursor.style.width = size + 'px';
        ui.cursor.style.height = size + 'px';
        ui.cursor.style.transform = 'translate(' + state.cursor.x * scale + 'px,' + state.cursor.y * scale + 'px)';
    }

    // ---- remote control ----

    function setControlling(on) {
        state.controlling = on;
        ui.control.textContent = on ? '释放控制' : '请求控制';
        ui.control.classList.toggle('active', on);
        ui.picture.classList.toggle('control', on);
    }

    function onControlReply(packet) {
        const length = P.u16(packet, 2);
        const holder = length >= 4 ? P.u32(packet, 4) : null;
        const mine = holder !== null && holder === state.sessionId;
        if (mine && !state.controlling) {
            chatLine('已获得远程控制', 'notice');
            ui.screen.focus();
        } else if (!mine && state.controlling) {
            chatLine('远程控制已结束', 'notice');
        } else if (!mine && holder === null) {
            chatLine('远程控制请求未被接受', 'notice');
        }
        setControlling(mine);
    }

    ui.control.addEventListener('click', () => {
        if (state.sessionId === null) {
            return;
        }
        if (state.controlling) {
            send(P.controlRequest(null));
            setControlling(false);
        } else {
            send(P.controlRequest(state.sessionId, state.name));
            chatLine('已请求远程控制…', 'notice');
        }
    });

    // Picture coordinates of a mouse event over the screen.
    function picturePoint(event) {
        const p = state.picture;
        const rect = ui.screen.getBoundingClientRect();
        const x = Math.floor(((event.clientX - rect.left) * p.width) / Math.max(1, rect.width));
        const y = Math.floor(((event.clientY - rect.top) * p.height) / Math.max(1, rect.height));
        return { x: Math.min(Math.max(x, 0), p.width), y: Math.min(Math.max(y, 0), p.height) };
    }

    function controlActive() {
        return state.controlling && state.picture !== null;
    }

    ui.screen.addEventListener('mousemove', (event) => {
        if (!controlActive()) {
            return;
        }
        state.lastMove = picturePoint(event);
        if (!state.moveScheduled) {
            state.moveScheduled = true;
            requestAnimationFrame(() => {
                state.moveScheduled = false;
                if (state.lastMove && controlActive()) {
                    send(P.mouseEvent(P.Input.MouseMove, state.lastMove.x, state.lastMove.y));
                }
            });
        }
    });

    ui.screen.addEventListener('mousedown', (event) => {
        if (!controlActive()) {
            return;
        }
        event.preventDefault();
        ui.screen.focus();
        const p = picturePoint(event);
        if (event.button === 0) {
            // The second press of a double click comes as the double-click message, as on Windows.
            send(P.mouseEvent(event.detail === 2 ? P.Input.LeftDoubleClick : P.Input.LeftDown, p.x, p.y));
        } else if (event.button === 2) {
            send(P.mouseEvent(P.Input.RightDown, p.x, p.y));
        }
    });

    ui.screen.addEventListener('mouseup', (event) => {
        if (!controlActive()) {
            return;
        }
        const p = picturePoint(event);
        if (event.button === 0) {
            send(P.mouseEvent(P.Input.LeftUp, p.x, p.y));
        } else if (event.button === 2) {
            send(P.mouseEvent(P.Input.RightUp, p.x, p.y));
        }
    });

    ui.screen.addEventListener('contextmenu', (event) => {
        if (controlActive()) {
            event.preventDefault();
        }
    });

    ui.screen.addEventListener(
        'wheel',
        (event) => {
            if (!controlActive()) {
                return;
            }
            event.preventDefault();
            // Non-zero: a turn towards the user, which scrolls down.
            send(P.inputEvent(P.Input.Wheel, 0, event.deltaY > 0 ? 1 : 0));
        },
        { passive: false }
    );

    // Windows virtual-key codes; browsers give most of them as keyCode, Firefox differs for a few.
    const kFirefoxKeys = { 59: 186, 61: 187, 173: 189, 224: 91 };
    function virtualKey(event) {
        const code = event.keyCode || 0;
        return kFirefoxKeys[code] || code;
    }

    function onKey(event, down) {
        if (!controlActive() || document.activeElement !== ui.screen) {
            return;
        }
        const key = virtualKey(event);
        if (key === 0) {
            return;
        }
        event.preventDefault();
        send(P.keyEvent(down, key));
    }
    ui.screen.addEventListener('keydown', (event) => onKey(event, true));
    ui.screen.addEventListener('keyup', (event) => onKey(event, false));

    // ---- chat ----

    ui.chatForm.addEventListener('submit', (event) => {
        event.preventDefault();
        const text = ui.chatText.value.trim();
        if (!text || state.sessionId === null) {
            return;
        }
        send(P.chat(text));
        chatLine(text, 'self');
        ui.chatText.value = '';
    });

    // ---- full screen and layout ----

    ui.fullscreen.addEventListener('click', () => {
        if (document.fullscreenElement) {
            document.exitFullscreen();
        } else if (ui.stage.requestFullscreen) {
            ui.stage.requestFullscreen().catch(() => {});
        }
    });
    document.addEventListener('fullscreenchange', () => {
        ui.fullscreen.textContent = document.fullscreenElement ? '退出全屏' : '全屏';
        layout();
    });
    window.addEventListener('resize', layout);
    if (window.ResizeObserver) {
        new ResizeObserver(layout).observe(ui.box);
    }

    // ---- portal forms ----

    // The web login sends name and password to the sharer; the account key for the picture
    // connection is made here, so the password itself never travels on it.
    const loginForm = document.querySelector("form[action='login']#myfm");
    if (loginForm) {
        loginForm.addEventListener('submit', () => {
            const name = loginForm.elements.uf.value;
            const password = loginForm.elements.pw ? loginForm.elements.pw.value : '';
            try {
                sessionStorage.setItem(kAccountKeyStore, window.ZvMd5.accountKey(name, password));
            } catch (e) {
                // Without storage the picture connection logs in under the default name.
            }
        });
    }
    const uploadForm = document.querySelector("form[action='upload']");
    if (uploadForm || !loginForm) {
        ui.logout.hidden = false;
        ui.logout.addEventListener('submit', () => {
            try {
                sessionStorage.removeItem(kAccountKeyStore);
            } catch (e) {
                // Nothing stored.
            }
        });
    }

    // Called by the upload form when a file was chosen.
    window.onUpload = function () {
        const form = $('myfm');
        if (form && form.elements.uf && form.elements.uf.files && form.elements.uf.files.length > 0) {
            chatLine('正在上传 ' + form.elements.uf.files[0].name + '…', 'notice');
            form.submit();
        }
    };

    if (location.pathname === '/play') {
        document.body.classList.add('player');
    }

    layout();
    connect();
})();
