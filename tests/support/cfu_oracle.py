#!/usr/bin/env python3
"""Independent reader of the CFU offer and payload files.

Given a manifest (JSON) that names the input image files of each present
slot and how the writer names and groups its files, this script rebuilds
every expected payload and offer file from the input files alone and checks
the files in the output folder field by field: the set of file names, each
record's address and length, each block header's image type, zero field,
block size and payload length, the payload bytes and their zero padding, and
every field of each offer. It shares no code with the packer.

Prints "OK" and exits 0 when everything matches, else one "FAIL: ..." line
per fault and exits 1.

Manifest keys:
  scheme        "one-pair" (Tirn3, Tirn4), "tirn3plus" or "tirn4variant"
  folder        the output folder; name: the file-name part of the base path
  images        [{"slot", "files": [paths in load order]}] of the present slots
  ranking       one-pair: {"rows": [[image type, class]], "other": class}
  bank1Selected pairs: whether the layout selects the bank-1 OTA header
  h0, h1        pairs: slots of the bank OTA headers
  bank0End      pairs: first slot after bank 0
  cfu           pairs: {slot: [name, number]}
  bootArea      tirn4variant: {slot: side} of the boot-area images
  patchBinIds   Bin IDs whose version reads as bit fields
  headerBinId   Bin ID whose version bytes read reversed

The pairs schemes expect a pair for a present bank OTA header only: a
bank's images go nowhere without it (a Tirn4 variant writer refuses such a
run; no files are checked then).
"""
import json
import os
import struct
import sys

HEADER = 512
REC_DATA = 52
REC = 57
TLV_BIN_ID = 1
TLV_FILE_SIZE = 4
TLV_IMAGE_TYPE = 18
TLV_VERSION = 22
TLV_VERSION_FORMAT = 34

failures = []


def fail(text):
    failures.append(text)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def tlv_value(header, kind, width):
    off = 0
    while off + 3 <= HEADER:
        t, n = struct.unpack_from("<HB", header, off)
        if t == kind:
            if off + 3 + width > HEADER:
                return None
            return header[off + 3:off + 3 + width]
        off += 3 + n
    return None


def load_image(files):
    """Header of the first file and the payloads of all files, joined."""
    header = None
    payload = b""
    for path in files:
        data = read(path)
        size = struct.unpack("<I", tlv_value(data[:HEADER], TLV_FILE_SIZE, 4))[0]
        if header is None:
            header = data[:HEADER]
        payload += data[HEADER:HEADER + size]
    return header, payload


def version_text(header, manifest):
    bin_id = tlv_value(header, TLV_BIN_ID, 2)
    version = tlv_value(header, TLV_VERSION, 4)
    if bin_id is None or version is None:
        return ""
    bin_id = struct.unpack("<H", bin_id)[0]
    fmt = tlv_value(header, TLV_VERSION_FORMAT, 1)
    fmt = fmt[0] if fmt is not None else 1
    v = struct.unpack("<I", version)[0]
    if bin_id == manifest["headerBinId"]:
        parts = [version[3], version[2], version[1], version[0]]
    elif bin_id in manifest["patchBinIds"] or fmt != 1:
        parts = [v & 0xF, (v >> 4) & 0xFF, (v >> 12) & 0x7FFF, v >> 27]
    else:
        parts = list(version)
    return "_".join(str(p) for p in parts)


def block(header, payload):
    kind = struct.unpack("<H", tlv_value(header, TLV_IMAGE_TYPE, 2))[0]
    return (kind, payload)


def offer_a(cls, version):
    return bytes([0, cls, 0x0F, 0]) + version + bytes(4) + bytes([0x04, 0, 0, 0])


def offer_bc(form_byte, number, cls, version, length):
    return (bytes([0, number & 0x0F, form_byte, 0]) + version + struct.pack("<I", length) +
            bytes([0x04 | (cls << 4), 0, 0, 0]))


def expected_files(manifest):
    name = manifest["name"]
    images = sorted(manifest["images"], key=lambda i: i["slot"])
    loaded = [(i["slot"],) + load_image(i["files"]) for i in images]
    files = {}
    if manifest["scheme"] == "one-pair":
        rows = {t: c for t, c in manifest["ranking"]["rows"]}
        best = None
        blocks = []
        for slot, header, payload in loaded:
            kind, _ = block(header, payload)
            cls = rows.get(kind, manifest["ranking"]["other"])
            if best is None or cls <= best[0]:
                best = (cls, tlv_value(header, TLV_VERSION, 4))
            blocks.append(block(header, payload))
        files[name + ".payload.bin"] = ("payload", blocks)
        if best is not None:
            files[name + ".offer.bin"] = ("offer", offer_a(best[0], best[1]))
        return files

    # Per-image or per-bank pairs: Tirn3Plus (form B) or the Tirn4 variants
    # (form C, boot-area images with pairs and classes of their own).
    variant = manifest["scheme"] == "tirn4variant"
    form_byte = 0x0F if variant else 0x10
    cfu = {int(k): v for k, v in manifest["cfu"].items()}
    boot_area = {int(k): side for k, side in manifest.get("bootArea", {}).items()}

    def image_pair(slot, header, payload, cls):
        cname, number = cfu.get(slot, ["", -1])
        stem = "v%s_%s_%s" % (version_text(header, manifest), name, cname)
        files[stem + ".payload.bin"] = ("payload", [block(header, payload)])
        files[stem + ".offer.bin"] = ("offer", offer_bc(form_byte, number, cls, tlv_value(header, TLV_VERSION, 4),
                                                         len(payload)))

    if not manifest["bank1Selected"]:
        for slot, header, payload in loaded:
            image_pair(slot, header, payload, boot_area.get(slot, 2))
        return files

    by_slot = {slot: (header, payload) for slot, header, payload in loaded}
    h = [manifest["h0"], manifest["h1"]]
    banks = [[], []]
    for slot, header, payload in loaded:
        if slot in boot_area:
            image_pair(slot, header, payload, 0 if slot < manifest["bank0End"] else 1)
        if h[0] <= slot < manifest["bank0End"]:
            banks[0].append(block(header, payload))
        elif slot >= h[1]:
            banks[1].append(block(header, payload))
    for bank in (0, 1):
        if h[bank] not in by_slot:
            continue
        header = by_slot[h[bank]][0]
        stem = "v%s_%s_Bank%d" % (version_text(header, manifest), name, bank)
        files[stem + ".payload.bin"] = ("payload", banks[bank])
        files[stem + ".offer.bin"] = ("offer", offer_bc(form_byte, 0, bank, tlv_value(header, TLV_VERSION, 4), 0))
    return files


def check_payload(fname, data, blocks):
    if len(data) % REC:
        fail("%s: length %d is not a multiple of %d" % (fname, len(data), REC))
        return
    stream = b""
    for i in range(len(data) // REC):
        address, length = struct.unpack_from("<IB", data, i * REC)
        if address != REC_DATA * i:
            fail("%s: record %d address %d, expected %d" % (fname, i, address, REC_DATA * i))
        if length != REC_DATA:
            fail("%s: record %d length %d" % (fname, i, length))
        stream += data[i * REC + 5:(i + 1) * REC]
    at = 0
    for n, (kind, payload) in enumerate(blocks):
        size = REC_DATA + -(-len(payload) // REC_DATA) * REC_DATA
        if at + REC_DATA > len(stream):
            fail("%s: block %d missing" % (fname, n))
            return
        got_kind, zero, got_size, got_len = struct.unpack_from("<HIII", stream, at)
        for field, got, want in (("image type", got_kind, kind), ("zero field", zero, 0),
                                 ("block size", got_size, size), ("payload length", got_len, len(payload))):
            if got != want:
                fail("%s: block %d %s 0x%X, expected 0x%X" % (fname, n, field, got, want))
        if stream[at + 14:at + REC_DATA] != bytes(38):
            fail("%s: block %d header bytes 14-51 not zero" % (fname, n))
        body = stream[at + REC_DATA:at + size]
        if body[:len(payload)] != payload:
            fail("%s: block %d payload differs" % (fname, n))
        if body[len(payload):] != bytes(size - REC_DATA - len(payload)):
            fail("%s: block %d padding not zero" % (fname, n))
        at += size
    if at != len(stream):
        fail("%s: %d bytes after the last block" % (fname, len(stream) - at))


def check_offer(fname, data, want):
    if len(data) != 16:
        fail("%s: %d bytes, expected 16" % (fname, len(data)))
        return
    fields = (("byte 0", 0, 1), ("class/number", 1, 2), ("form byte", 2, 3), ("byte 3", 3, 4),
              ("version", 4, 8), ("length", 8, 12), ("byte 12", 12, 13), ("bytes 13-15", 13, 16))
    for label, a, b in fields:
        if data[a:b] != want[a:b]:
            fail("%s: %s %s, expected %s" % (fname, label, data[a:b].hex(), want[a:b].hex()))


def main():
    manifest = json.loads(read(sys.argv[1]))
    expected = expected_files(manifest)
    actual = sorted(f for f in os.listdir(manifest["folder"])
                    if f.endswith(".payload.bin") or f.endswith(".offer.bin"))
    if actual != sorted(expected):
        fail("files %s, expected %s" % (actual, sorted(expected)))
    for fname, (kind, want) in sorted(expected.items()):
        path = os.path.join(manifest["folder"], fname)
        if not os.path.exists(path):
            continue
        data = read(path)
        if kind == "payload":
            check_payload(fname, data, want)
        else:
            check_offer(fname, data, want)
    if failures:
        for text in failures:
            print("FAIL: " + text)
        return 1
    print("OK")
    return 0


if __name__ == "__main__":
    sys.exit(main())
