"""The wire format: a 4-byte big-endian body length, then compact JSON."""
import json
import struct

MAXIMUM_FRAME_BYTES = 16384


def encode(message) -> bytes:
    body = json.dumps(message, separators=(",", ":"), ensure_ascii=False).encode("utf-8")
    return struct.pack(">I", len(body)) + body


def raw(body: bytes) -> bytes:
    """A frame around arbitrary body bytes, valid or not."""
    return struct.pack(">I", len(body)) + body


def read_exact(sock, count: int) -> bytes:
    data = b""
    while len(data) < count:
        chunk = sock.recv(count - len(data))
        if not chunk:
            raise EOFError(f"stream ended after {len(data)} of {count} bytes")
        data += chunk
    return data


def read_frame(sock):
    (length,) = struct.unpack(">I", read_exact(sock, 4))
    if not 1 <= length <= MAXIMUM_FRAME_BYTES:
        raise ValueError(f"frame length {length} out of range")
    return json.loads(read_exact(sock, length))


def decode(data: bytes):
    """Decodes exactly one frame from bytes; raises on anything else."""
    if len(data) < 4:
        raise ValueError("short frame")
    (length,) = struct.unpack(">I", data[:4])
    if len(data) != length + 4:
        raise ValueError(f"frame announces {length} bytes, has {len(data) - 4}")
    return json.loads(data[4:])


def status(word: str, version=1) -> dict:
    return {"version": version, "status": word}
