// LZO1X decompression for the cursor image of the cursor message; every read and copy is bounds-checked.
(function (root, factory) {
    if (typeof module === 'object' && module.exports) {
        module.exports = factory();
    } else {
        root.ZvLzo = factory();
    }
})(typeof self !== 'undefined' ? self : this, function () {
    'use strict';

    const kM2MaxOffset = 0x0800;

    class LzoError extends Error {}

    // Decompresses an LZO1X stream (as LZO1X-1 writes it) into at most maxOutput bytes.
    // Returns the output bytes, or null when the input is damaged, truncated or would overflow.
    function decompress(input, maxOutput) {
        const out = new Uint8Array(maxOutput);
        let ip = 0;
        let op = 0;
        const inEnd = input.length;

        function need(count) {
            if (inEnd - ip < count) {
                throw new LzoError('input overrun');
            }
        }
        function byte() {
            need(1);
            return input[ip++];
        }
        function literals(count) {
            need(count);
            if (maxOutput - op < count) {
                throw new LzoError('output overrun');
            }
            out.set(input.subarray(ip, ip + count), op);
            ip += count;
            op += count;
        }
        // Byte by byte, so that an overlapping match repeats what it has just written.
        function match(from, count) {
            if (from < 0 || from >= op) {
                throw new LzoError('lookbehind overrun');
            }
            if (maxOutput - op < count) {
                throw new LzoError('output overrun');
            }
            for (let i = 0; i < count; ++i) {
                out[op++] = out[from++];
            }
        }
        // A run length that continues in zero bytes of 255 each and a final non-zero byte.
        function longLength(base) {
            let t = 0;
            for (;;) {
                const b = byte();
                if (b !== 0) {
                    return t + base + b;
                }
                t += 255;
            }
        }

        try {
            let t;
            // state: how the next instruction byte is read. 'start': a literal run may follow;
            // 'first': right after a literal run; 'match': a match instruction.
            let state = 'start';
            if (inEnd > 0 && input[0] > 17) {
                t = input[ip++] - 17;
                literals(t);
                state = t < 4 ? 'match' : 'first';
                if (state === 'match') {
                    t = byte();
                }
            }
            for (;;) {
                if (state === 'start') {
                    t = byte();
                    if (t >= 16) {
                        state = 'match';
                    } else {
                        if (t === 0) {
                            t = longLength(15);
                        }
                        literals(t + 3);
                        state = 'first';
                        continue;
                    }
                } else if (state === 'first') {
                    t = byte();
                    if (t < 16) {
                        // A short match three bytes long right after a literal run.
                        const low = byte();
                        match(op - (1 + kM2MaxOffset) - (t >> 2) - (low << 2), 3);
                        t = input[ip - 2] & 3;
                        if (t === 0) {
                            state = 'start';
                        } else {
                            literals(t);
                            t = byte();
                            state = 'match';
                        }
                        continue;
                    }
                    state = 'match';
                }

                // Match instruction t.
                let from;
                let count;
                if (t >= 64) {
                    const low = byte();
                    from = op - 1 - ((t >> 2) & 7) - (low << 3);
                    count = (t >> 5) + 1;
                } else if (t >= 32) {
                    t &= 31;
                    if (t === 0) {
                        t = longLength(31);
                    }
                    need(2);
                    from = op - 1 - ((input[ip] >> 2) + (input[ip + 1] << 6));
                    ip += 2;
                    count = t + 2;
                } else if (t >= 16) {
                    const far = (t & 8) << 11;
                    t &= 7;
                    if (t === 0) {
                        t = longLength(7);
                    }
                    need(2);
                    const distance = far + (input[ip] >> 2) + (input[ip + 1] << 6);
                    ip += 2;
                    if (distance === 0) {
                        // End of stream.
                        if (ip !== inEnd) {
                            return null;
                        }
                        return out.subarray(0, op);
                    }
                    from = op - distance - 0x4000;
                    count = t + 2;
                } else {
                    const low = byte();
                    from = op - 1 - (t >> 2) - (low << 2);
                    count = 2;
                }
                match(from, count);
                t = input[ip - 2] & 3;
                if (t === 0) {
                    state = 'start';
                } else {
                    literals(t);
                    t = byte();
                    state = 'match';
                }
            }
        } catch (e) {
            if (e instanceof LzoError) {
                return null;
            }
            throw e;
        }
    }

    return { decompress: decompress };
});
