#!/usr/bin/env python3
"""Independent reader of the files the packer writes.

Given a manifest (JSON) that names the input image files, the flash layout
file, the user-data files and the output files, this script rebuilds what
each output must hold from the inputs alone and checks every field of the
image packet, the mega pack and stand-alone compressed images. It shares no
code with the packer: headers, tails, block headers and digests are read with
struct and hashlib, and every LZMA block is decoded with Python's lzma.

Prints "OK" and exits 0 when everything matches, else one "FAIL: ..." line
per fault and exits 1.

Manifest keys:
  packet        path of the image packet (named "<base>-<md5>.bin")
  outputBase    the path prefix the packer was given
  packetVersion 1 or 2
  chipByte      byte 39 of the packet
  slots         [{"slot", "address", "compress", "files": [paths in load order]}]
  padTail       true when the tail is padded to a multiple of 4 (zero bytes,
                the last two the UTF-16 "|" where the padding has room)
  flashMap      path of the flash layout file, or null
  megaPack      path of the mega pack, or null
  icTypeName    "IC Type" of the mega pack's description
  userData      [{"path", "name", "address", "file"}]: "file" holds the bytes
  compressed    [{"input", "output"}]: stand-alone CompressImage results
"""
import hashlib
import json
import lzma
import os
import struct
import sys

HEADER = 512
BLOCK = 16384
TLV_FILE_SIZE = 4
TLV_FLASH_ADDR = 19
TLV_PACKED_SIZE = 20
LZMA_PROPS = bytes([0x5D, 0x00, 0x10, 0x00, 0x00])  # lc 3, lp 0, pb 2, dictionary 4096

failures = []


def fail(text):
    failures.append(text)


def check(cond, text):
    if not cond:
        fail(text)
    return cond


def u16(b, at):
    return struct.unpack_from("<H", b, at)[0]


def u32(b, at):
    return struct.unpack_from("<I", b, at)[0]


def read(path):
    with open(path, "rb") as f:
        return f.read()


# ---- Image header records --------------------------------------------------

def tlv_find(header, kind):
    off = 0
    while off + 3 <= HEADER:
        if u16(header, off) == kind:
            return off
        off += header[off + 2] + 3
    return -1


def tlv_append(header, kind, value):
    off = 0
    while off + 3 <= HEADER:
        t, length = u16(header, off), header[off + 2]
        if (t == 0 and length == 0) or (t == 0xFFFF and length == 0xFF):
            if off + 7 <= HEADER:
                struct.pack_into("<HBI", header, off, kind, 4, value)
            return
        off += length + 3


def tlv_set(header, kind, value):
    off = tlv_find(header, kind)
    if off >= 0:
        struct.pack_into("<I", header, off + 3, value)
    else:
        tlv_append(header, kind, value)


class ImageFile:
    def __init__(self, path):
        data = read(path)
        self.name = os.path.basename(path)
        self.header = data[:HEADER]
        off = tlv_find(self.header, TLV_FILE_SIZE)
        assert off >= 0, path + " has no file size record"
        size = u32(self.header, off + 3)
        self.payload = data[HEADER:HEADER + size]
        self.extra = data[HEADER + size:]


def name_text(name):
    return ("|" + name + ":").encode("utf-16-le")


# ---- Compressed images -------------------------------------------------------

def check_compressed(src, c, what):
    """Checks the compressed form `c` of the payload `src` field by field."""
    n = len(src)
    if not check(len(c) >= 96 and len(c) % 4 == 0, what + ": length %d not a multiple of 4" % len(c)):
        return
    check(c[0:2] == src[0:2], what + ": head bytes 0-1 differ from the input")
    check(u16(c, 2) == (u16(src, 2) & 0x1FFF) | 0x2000, what + ": control word 0x%04x" % u16(c, 2))
    check(c[4:8] == src[4:8], what + ": head bytes 4-7 differ from the input")
    check(u32(c, 8) == len(c) - 96, what + ": length word %d, expected %d" % (u32(c, 8), len(c) - 96))
    check(c[12:28] == src[12:28], what + ": head bytes 12-27 differ from the input")
    check(c[28:32] == src[96:100], what + ": head word 28 is not the input's word at 96")
    check(u32(c, 32) == 1, what + ": head word 32 is %d" % u32(c, 32))
    check(c[36:68] == hashlib.sha256(c[96:]).digest(), what + ": SHA-256 over bytes 96.. does not match")
    check(c[68:96] == b"\xff" * 28, what + ": head bytes 68-95 are not 0xFF")

    blocks = (n + BLOCK - 1) // BLOCK
    p = 96
    for k in range(blocks):
        start = k * BLOCK
        want = min(BLOCK, n - start)
        label = "%s block %d" % (what, k)
        if not check(p + 8 <= len(c), label + ": block header past the end"):
            return
        flags, unpacked, stored = struct.unpack_from("<HHH", c, p + 2)
        check(c[p] == 0x00 and c[p + 1] == 0xFF, label + ": bytes 0-1 are %02x %02x" % (c[p], c[p + 1]))
        check(flags | 0x0003 == 0xFFFF, label + ": flags 0x%04x have a clear bit above bit 1" % flags)
        check(bool(flags & 2) == (k == blocks - 1), label + ": last flag wrong (flags 0x%04x)" % flags)
        check(unpacked == want, label + ": unpacked length %d, expected %d" % (unpacked, want))
        p += 8
        body = c[p:p + stored]
        if not check(len(body) == stored, label + ": stored bytes past the end"):
            return
        if flags & 1:
            check(stored <= want, label + ": LZMA stream longer than its block")
            check(body[:5] == LZMA_PROPS, label + ": LZMA properties " + body[:5].hex())
            check(len(body) >= 13 and struct.unpack_from("<Q", body, 5)[0] == want,
                  label + ": LZMA stated length differs from the block")
            try:
                d = lzma.LZMADecompressor(format=lzma.FORMAT_ALONE)
                out = d.decompress(body)
                check(out == src[start:start + want], label + ": LZMA stream decodes to other bytes")
                check(d.eof and d.unused_data == b"", label + ": LZMA stream has bytes after its end")
            except lzma.LZMAError as e:
                fail(label + ": LZMA stream does not decode: %s" % e)
            # Without a stated length only an end mark ends a stream; the
            # encoder writes none, so such a reading never reaches the end.
            try:
                d = lzma.LZMADecompressor(format=lzma.FORMAT_ALONE)
                d.decompress(body[:5] + b"\xff" * 8 + body[13:])
                check(not d.eof, label + ": LZMA stream carries an end mark")
            except lzma.LZMAError:
                pass
        else:
            check(stored == want, label + ": raw block stored length %d, expected %d" % (stored, want))
            check(body == src[start:start + want], label + ": raw block bytes differ from the input")
        p += stored
    pad = c[p:]
    check(len(pad) == (-p) % 4 and pad == b"\xff" * len(pad),
          what + ": %d bytes after the last block, expected %d bytes 0xFF" % (len(pad), (-p) % 4))


# ---- Image packet -----------------------------------------------------------

def expected_slot(entry):
    """The merged header and payloads of one slot, and its stored image."""
    files = [ImageFile(p) for p in entry["files"]]
    payload = b"".join(f.payload for f in files)
    header = bytearray(files[0].header)
    off = tlv_find(header, TLV_FILE_SIZE)
    if u32(header, off + 3) != len(payload):
        tlv_set(header, TLV_FILE_SIZE, len(payload))
    if tlv_find(header, TLV_FLASH_ADDR) < 0:
        tlv_append(header, TLV_FLASH_ADDR, entry["address"])
    return files, bytes(header), payload


def check_named(path, base, kind, contents):
    want = base + kind + hashlib.md5(contents).hexdigest() + ".bin"
    check(os.path.normpath(path) == os.path.normpath(want), "file name %s, expected %s" % (path, want))


def check_packet(m):
    pkt = read(m["packet"])
    check_named(m["packet"], m["outputBase"], "-", pkt)
    slots = sorted(m["slots"], key=lambda s: s["slot"])
    b = 32 if m["packetVersion"] == 2 else 4
    h = 40 + b + 12 * len(slots)
    if not check(len(pkt) >= h, "packet shorter than its header"):
        return
    check(pkt[0:2] == b"GM", "packet magic " + pkt[0:2].hex())
    check(pkt[6:38] == bytes(32), "packet bytes 6-37 are not zero")
    check(pkt[38] == m["packetVersion"], "packet version %d" % pkt[38])
    check(pkt[39] == m["chipByte"], "chip byte %d, expected %d" % (pkt[39], m["chipByte"]))
    bitmap = bytearray(b)
    for s in slots:
        bitmap[s["slot"] // 8] |= 1 << (s["slot"] % 8)
    check(pkt[40:40 + b] == bytes(bitmap), "slot bitmap " + pkt[40:40 + b].hex())

    p = h
    tail = bytearray()
    stored_total = 0
    for i, s in enumerate(slots):
        files, header, payload = expected_slot(s)
        address, size, reserved = struct.unpack_from("<III", pkt, 40 + b + 12 * i)
        label = "slot %d" % s["slot"]
        check(address == s["address"], label + ": entry address 0x%08x" % address)
        check(reserved == 0, label + ": entry reserved word %d" % reserved)
        image = pkt[p:p + size]
        if s["compress"]:
            packed = image[HEADER:]
            want = bytearray(header)
            tlv_set(want, TLV_FILE_SIZE, len(packed))
            tlv_set(want, TLV_PACKED_SIZE, len(packed))
            check(image[:HEADER] == bytes(want), label + ": compressed image header differs")
            check(len(packed) <= len(payload), label + ": compressed image longer than its payload")
            check_compressed(payload, packed, label)
        else:
            check(size == HEADER + len(payload), label + ": entry size %d, expected %d" % (size, HEADER + len(payload)))
            check(image == header + payload, label + ": stored image differs from the merged files")
        p += size
        stored_total += size
        for f in files:
            tail += name_text(f.name) + f.header
            if f.extra:
                tail += struct.pack("<H", len(f.extra)) + f.extra
    check(u32(pkt, 2) == h + stored_total, "packet length %d, expected %d" % (u32(pkt, 2), h + stored_total))
    if m.get("padTail"):
        # The padded buffer ends in 7C 00 before the entries go in, so a
        # single padding byte keeps only the 00.
        padding = bytearray((-len(tail)) % 4)
        if len(padding) >= 2:
            padding[-2] = 0x7C
        tail += padding
    if m.get("flashMap"):
        tail += name_text(os.path.basename(m["flashMap"])) + read(m["flashMap"])
    check(pkt[p:] == bytes(tail), "tail and layout element differ (%d bytes, expected %d)" % (len(pkt) - p, len(tail)))
    return pkt


# ---- Mega pack ----------------------------------------------------------------

def check_mega(m, pkt):
    mega = read(m["megaPack"])
    check_named(m["megaPack"], m["outputBase"], "_WithUserData-", mega)
    check(mega[0:2] == b"\x87\x8d" and u16(mega, 0) == 0x8D87, "mega pack magic " + mega[0:2].hex())
    area = u16(mega, 2)
    check(area % 4 == 0, "JSON area %d is not a multiple of 4" % area)
    text = mega[4:4 + area].rstrip(b"\x00")
    check(area - len(text) < 4 and (len(text) + 3) // 4 * 4 == area,
          "JSON area %d for a text of %d bytes" % (area, len(text)))
    doc = json.loads(text.decode("utf-8"), object_pairs_hook=list)  # members in file order
    check([k for k, _ in doc] == ["IC Type", "Packet", "User Data"], "JSON members %s" % [k for k, _ in doc])
    check(text.startswith(b'{\n\t"IC Type":\t"'), "JSON text is not in the formatted print form")
    d = dict(doc)
    check(d.get("IC Type") == m["icTypeName"], "IC Type %r" % d.get("IC Type"))
    packet = d.get("Packet", [])
    check(packet == [("Name", os.path.basename(m["packet"])), ("Size", str(len(pkt)))], "Packet %r" % packet)
    users = d.get("User Data", [])
    check(len(users) == len(m["userData"]), "%d user-data entries" % len(users))
    at = 4 + area
    check(mega[at:at + len(pkt)] == pkt, "the packet inside the mega pack differs from the packet file")
    at += len(pkt)
    for got, want in zip(users, m["userData"]):
        blob = read(want["file"])
        # Empty texts are left out of the description.
        fields = [(k, v) for k, v in [("Path", want["path"]), ("Name", want["name"]), ("Address", want["address"]),
                                      ("Size", str(len(blob)))] if v != ""]
        check(got == fields, "user-data entry %r, expected %r" % (got, fields))
        check(mega[at:at + len(blob)] == blob, "user data %s differs" % want["name"])
        at += len(blob)
    check(at == len(mega), "mega pack is %d bytes, expected %d" % (len(mega), at))


def main():
    with open(sys.argv[1], "rb") as f:
        m = json.load(f)
    if m.get("packet"):
        pkt = check_packet(m)
        if m.get("megaPack") and pkt is not None:
            check_mega(m, pkt)
    for entry in m.get("compressed", []):
        check_compressed(read(entry["input"]), read(entry["output"]), os.path.basename(entry["output"]))
    if failures:
        for line in failures:
            print("FAIL: " + line)
        return 1
    print("OK")
    return 0


if __name__ == "__main__":
    sys.exit(main())
