#!/usr/bin/python3
"""Reads and writes Halvex vault files with Debian's python3-argon2 and python3-cryptography,
independently of the C++ code.

  vault_interop.py read PATH PASSWORD            -> payload JSON on stdout
  vault_interop.py write PATH PASSWORD M T P     <- payload JSON on stdin
"""
import base64
import json
import os
import struct
import sys
import zlib

from argon2.low_level import Type, hash_secret_raw
from cryptography.hazmat.primitives.ciphers.aead import AESGCM

MAGIC = b"HXVAULT1"
GZIP_HEADER = bytes([0x1F, 0x8B, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF])


def b64(text):
    return base64.b64decode(text, validate=True)


def derive(password, kdf):
    return hash_secret_raw(
        secret=password.encode("utf-8"),
        salt=b64(kdf["salt_b64"]),
        time_cost=kdf["t_cost"],
        memory_cost=kdf["m_cost_kib"],
        parallelism=kdf["p_cost"],
        hash_len=32,
        type=Type.ID,
        version=19,
    )


def gunzip(data):
    if data[:10] != GZIP_HEADER:
        raise SystemExit("unexpected gzip member header: " + data[:10].hex())
    raw = zlib.decompressobj(-15)
    text = raw.decompress(data[10:])
    trailer = raw.unused_data
    crc, size = struct.unpack("<II", trailer[:8])
    if crc != zlib.crc32(text) or size != len(text) & 0xFFFFFFFF:
        raise SystemExit("bad gzip trailer")
    return text


def gzip6(text):
    c = zlib.compressobj(6, zlib.DEFLATED, -15, 8)
    body = c.compress(text) + c.flush()
    return GZIP_HEADER + body + struct.pack("<II", zlib.crc32(text), len(text) & 0xFFFFFFFF)


def read(path, password):
    with open(path, "rb") as f:
        image = f.read()
    if image[:8] != MAGIC:
        raise SystemExit("bad magic")
    version, n = struct.unpack("<HI", image[8:14])
    if version != 1:
        raise SystemExit("bad version")
    header_bytes = image[14 : 14 + n]
    header = json.loads(header_bytes)
    # The writer's exact compact form, keys in their order.
    expected = json.dumps(header, separators=(",", ":"), ensure_ascii=False).encode("utf-8")
    if header_bytes != expected or list(header) != ["kdf", "cipher", "nonce_b64"]:
        raise SystemExit("header not in compact canonical form")
    if list(header["kdf"]) != ["algo", "m_cost_kib", "t_cost", "p_cost", "salt_b64"]:
        raise SystemExit("kdf keys out of order")
    if header["cipher"] != "aes-256-gcm":
        raise SystemExit("unknown cipher")
    key = derive(password, header["kdf"])
    plain = AESGCM(key).decrypt(b64(header["nonce_b64"]), image[14 + n :], None)
    sys.stdout.buffer.write(gunzip(plain))


def write(path, password, m, t, p):
    payload = sys.stdin.buffer.read()
    json.loads(payload)
    kdf = {
        "algo": "argon2id",
        "m_cost_kib": m,
        "t_cost": t,
        "p_cost": p,
        "salt_b64": base64.b64encode(os.urandom(16)).decode(),
    }
    nonce = os.urandom(12)
    header = json.dumps(
        {"kdf": kdf, "cipher": "aes-256-gcm", "nonce_b64": base64.b64encode(nonce).decode()},
        separators=(",", ":"),
    ).encode()
    sealed = AESGCM(derive(password, kdf)).encrypt(nonce, gzip6(payload), None)
    with open(path, "wb") as f:
        f.write(MAGIC + struct.pack("<HI", 1, len(header)) + header + sealed)


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "read":
        read(sys.argv[2], sys.argv[3])
    elif len(sys.argv) == 7 and sys.argv[1] == "write":
        write(sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5]), int(sys.argv[6]))
    else:
        raise SystemExit(__doc__)


if __name__ == "__main__":
    main()
