"""The AI pack that the test build's manifest (ai-pack.json) pins: made the
same, byte for byte, at every run, so its digests can be built in."""
import hashlib
import io
import zipfile

MODEL_SIZE = 3 * 1024 * 1024
PROJ_SIZE = 200 * 1024


def _bytes(seed, n):
    out = bytearray()
    block = hashlib.sha256(seed).digest()
    while len(out) < n:
        block = hashlib.sha256(block).digest()
        out += block * 64
    return bytes(out[:n])


def _engine():
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_STORED) as z:
        for name, data in (("llama/", b""), ("llama/llama-server", b"#!/bin/sh\nexit 0\n"),
                           ("llama/libggml.so", _bytes(b"ggml", 50000)), ("llama/README.md", b"engine")):
            info = zipfile.ZipInfo(name, date_time=(2024, 1, 1, 0, 0, 0))
            info.external_attr = (0o40755 if name.endswith("/") else 0o100755) << 16
            z.writestr(info, data)
    return buf.getvalue()


def pack_files():
    """name on the site -> bytes"""
    return {"engine.zip": _engine(), "model.gguf": _bytes(b"model", MODEL_SIZE),
            "mmproj.gguf": _bytes(b"mmproj", PROJ_SIZE)}


def digests():
    return {k: hashlib.sha256(v).hexdigest() for k, v in pack_files().items()}


if __name__ == "__main__":
    for k, v in digests().items():
        print(k, v, len(pack_files()[k]))
