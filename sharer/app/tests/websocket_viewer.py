#!/usr/bin/env python3
"""An independent WebSocket viewer against zelv --headless: raw sockets, masked frames, checks the
login answers, a key frame, and that a close frame leaves the connection answering HTTP."""
import os
import socket
import struct
import subprocess
import sys
import tempfile
import time
import base64
import hashlib


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def read_exactly(sock, count):
    data = b""
    while len(data) < count:
        chunk = sock.recv(count - len(data))
        if not chunk:
            raise RuntimeError("connection closed after %d of %d bytes" % (len(data), count))
        data += chunk
    return data


def read_http(sock):
    head = b""
    while b"\r\n\r\n" not in head:
        head += read_exactly(sock, 1)
    length = 0
    for line in head.split(b"\r\n"):
        if line.lower().startswith(b"content-length:"):
            length = int(line.split(b":")[1])
    return head + read_exactly(sock, length)


def send_frame(sock, first, payload):
    mask = os.urandom(4)
    header = bytes([first])
    header += bytes([0x80 | len(payload)]) if len(payload) < 126 else bytes([0x80 | 126]) + struct.pack(">H", len(payload))
    sock.sendall(header + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(payload)))


def read_message(sock):
    first, code = read_exactly(sock, 2)
    if first != 0x82 or code & 0x80:
        raise RuntimeError("not an unmasked binary message: %02x %02x" % (first, code))
    length = code if code < 126 else struct.unpack(">H", read_exactly(sock, 2))[0]
    return read_exactly(sock, length)


def packet(command, payload):
    return bytes([28, command]) + struct.pack("<H", len(payload)) + payload


def main():
    zelv = sys.argv[1]
    port = free_port()
    with tempfile.TemporaryDirectory() as home:
        config = os.path.join(home, "config")
        os.mkdir(config)
        sharer = subprocess.Popen([zelv, "--headless", "--source", "demo", "--scenario", "idle", "--port", str(port),
                                   "--config-dir", config], env=dict(os.environ, HOME=home),
                                  stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        try:
            for _ in range(300):
                try:
                    sock = socket.create_connection(("127.0.0.1", port), timeout=20)
                    break
                except OSError:
                    time.sleep(0.1)
            else:
                raise RuntimeError("the sharer does not listen")
            key = base64.b64encode(os.urandom(16)).decode()
            sock.sendall(("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                          "Sec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\n\r\n" % key).encode())
            answer = read_http(sock)
            accept = base64.b64encode(hashlib.sha1((key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11").encode()).digest())
            assert answer.startswith(b"HTTP/1.1 101 Switching Protocols\r\n"), answer
            assert b"Sec-WebSocket-Accept: " + accept + b"\r\n" in answer, answer

            # Login in live mode (-3) with the account key, then the answers as separate messages.
            send_frame(sock, 0x81, b"a text message is ignored")
            send_frame(sock, 0x82, packet(ord("c"), struct.pack("<i", -3) + b"python\0"))
            seen = []
            key_frame = None
            while key_frame is None:
                message = read_message(sock)
                assert len(message) == 4 + struct.unpack("<H", message[2:4])[0], "one packet per message"
                seen.append(message[1])
                if message[1] == ord("y"):
                    # Credit for the pictures.
                    send_frame(sock, 0x82, packet(0x7F, struct.pack("<H", 25)))
                if message[1] == 0xAC:
                    key_frame = message
            for command in (ord("c"), ord("b"), ord("y")):
                assert command in seen, "missing %r in %r" % (chr(command), seen)
            assert seen.index(ord("c")) < seen.index(ord("y")) < seen.index(0xAC), seen

            send_frame(sock, 0x88, b"")
            sock.sendall(b"GET /check.htm HTTP/1.1\r\n\r\n")
            # Frame messages already under way arrive first; the answer follows them.
            received = b""
            while b"</html>" not in received:
                chunk = sock.recv(65536)
                if not chunk:
                    raise RuntimeError("closed before the HTTP answer")
                received += chunk
            page = received[received.find(b"HTTP/1.1 "):]
            assert page.startswith(b"HTTP/1.1 200 OK\r\n"), page[:200]
            assert b"<title>0</title>" in page, page[:400]
            sock.close()
            print("ok: login answers %s, key frame of %d bytes, HTTP after close" %
                  ([hex(c) for c in seen[:4]], len(key_frame)))
        finally:
            sharer.terminate()
            try:
                sharer.wait(10)
            except subprocess.TimeoutExpired:
                sharer.kill()
    return 0


if __name__ == "__main__":
    sys.exit(main())
