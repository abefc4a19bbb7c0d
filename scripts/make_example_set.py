#!/usr/bin/env python3
"""Writes an example image set of chip 0x6093C for a mass-production folder job.

    make_example_set.py [--reverse] [--size MIB] OUTPUT_FOLDER

The folder receives one image file per image type of a small mass-production
build, each named <stem>-<md5 of the file>.bin, and the layout file
"flash map.ini" that places and sizes exactly those images. The set passes
every check of the pack: each image carries chip byte 5, its Bin ID, version,
payload length and flash address, the layout gives each image a size that
holds it, and mass-production mode finds every sized image given and nothing
else. The APP image depends on the ROM patch it is built with.

The output depends on nothing but this script: running it twice writes the
same bytes. Files of an earlier run of this set are removed first, so a
changed set never leaves stale images behind. --reverse writes the files in
the opposite order (the set is the same; only the folder's listing order may
differ), to show that a folder job does not depend on that order. --size
makes the APP image large enough for the set's files to add up to about MIB
MiB (for benchmarks); the images behind it, the layout and the flash size
move to make room. Without it the set is the small one above.

Python 3 standard library only.
"""

import argparse
import hashlib
import os
import struct
import sys

HEADER_SIZE = 512
CHIP_BYTE = 5  # the first byte behind the header of a 0x6093C image

# Header record types.
TLV_BIN_ID = 1
TLV_FILE_SIZE = 4
TLV_FLASH_ADDR = 19
TLV_VERSION = 22
TLV_DEPEND_LIST = 32

FLASH_BASE = 0x00800000
FLASH_SIZE_KB = 1024

LAYOUT_NAME = "flash map.ini"


class Image:
    def __init__(self, stem, name, bin_id, address_key, size_key, address, layout_size,
                 payload_size, version, seed, depends_on=None):
        self.stem = stem
        self.name = name              # the image type the main dialog lists
        self.bin_id = bin_id
        self.address_key = address_key
        self.size_key = size_key
        self.address = address
        self.layout_size = layout_size
        self.payload_size = payload_size
        self.version = version        # the four bytes of TLV_VERSION
        self.seed = seed
        self.depends_on = depends_on  # another Image of the set, or None


ROM_PATCH = Image("bank0_rom_patch", "Bank0 ROM Patch Image", 0x0200,
                  "BANK0_ROM_PATCH_ADDR", "BANK0_ROM_PATCH_SIZE", 0x00803000, 0xA000,
                  8192, (1, 0, 3, 0), 2)

# In ascending flash order; every range lies inside the 1 MiB flash and none
# overlaps the next.
IMAGES = [
    Image("system_config", "System Config File", 0x0100,
          "OEM_CFG_ADDR", "OEM_CFG_SIZE", 0x00801000, 0x1000, 1024, (1, 0, 0, 0), 1),
    ROM_PATCH,
    Image("bank0_boot_loader", "Bank0 Secure Boot Loader Image", 0x0700,
          "BANK0_FSBL_ADDR", "BANK0_FSBL_SIZE", 0x0080D000, 0x1000, 2048, (1, 0, 1, 0), 3),
    Image("bank0_app", "Bank0 APP Image", 0x0300,
          "BANK0_APP_ADDR", "BANK0_APP_SIZE", 0x0080E000, 0x17000, 40960, (1, 2, 0, 0), 4,
          depends_on=ROM_PATCH),
    Image("bank0_app_data1", "Bank0 APP Data1 File", 0x0901,
          "BANK0_APP_DATA1_ADDR", "BANK0_APP_DATA1_SIZE", 0x00825000, 0x4000, 4096, (1, 0, 0, 0), 5),
]

# Instruction-like words with a varying operand now and then: bytes that
# compress like firmware, so the set also packs with "Compress Data".
OPS = [
    bytes((0x2D, 0xE9, 0xF0, 0x41)), bytes((0x4F, 0xF0, 0x00, 0x00)),
    bytes((0x70, 0x47, 0x00, 0xBF)), bytes((0x08, 0x68, 0x01, 0x30)),
    bytes((0xBD, 0xE8, 0xF0, 0x81)), bytes((0x00, 0x28, 0xF8, 0xD1)),
]


def payload_of(image):
    out = bytearray()
    x = (image.seed * 2654435761 + 12345) & 0xFFFFFFFF
    while len(out) < image.payload_size:
        x = (x * 1103515245 + 12345) & 0xFFFFFFFF
        op = bytearray(OPS[(x >> 16) % len(OPS)])
        if (x >> 8) & 3 == 0:
            op[1] = x >> 24
        out += op
    del out[image.payload_size:]
    out[0] = CHIP_BYTE
    # Bits 13-15 of the word at offset 2 tell a packet reader whether an image
    # is compressed; 0 there marks a plain one.
    out[3] &= 0x1F
    return bytes(out)


def header_of(image, payload):
    records = bytearray()
    records += struct.pack("<HBH", TLV_BIN_ID, 2, image.bin_id)
    records += struct.pack("<HBI", TLV_FILE_SIZE, 4, len(payload))
    records += struct.pack("<HBI", TLV_FLASH_ADDR, 4, image.address)
    records += struct.pack("<HB4B", TLV_VERSION, 4, *image.version)
    if image.depends_on is not None:
        dep = image.depends_on
        records += struct.pack("<HBH4B", TLV_DEPEND_LIST, 6, dep.bin_id, *dep.version)
    # The rest of the header reads as erased flash.
    return bytes(records) + b"\xFF" * (HEADER_SIZE - len(records))


def image_file(image):
    payload = payload_of(image)
    data = header_of(image, payload) + payload
    return "%s-%s.bin" % (image.stem, hashlib.md5(data).hexdigest()), data


def sized_set(mib):
    """The set with the APP payload grown so the files add up to about
    `mib` MiB, the images behind the APP moved up and the flash grown to
    hold them. Returns (images, flash size in KiB)."""
    import copy
    images = [copy.copy(image) for image in IMAGES]
    app = next(image for image in images if image.stem == "bank0_app")
    others = sum(HEADER_SIZE + image.payload_size for image in images if image is not app)
    app.payload_size = max(app.payload_size, (mib << 20) - others - HEADER_SIZE)
    app.payload_size -= app.payload_size % 4
    app.layout_size = max(app.layout_size, (HEADER_SIZE + app.payload_size + 0xFFF) & ~0xFFF)
    address = app.address + app.layout_size
    for image in images[images.index(app) + 1:]:
        image.address = address
        address += image.layout_size
    flash_kb = max(FLASH_SIZE_KB, (address - FLASH_BASE + 0xFFFFF) // 0x100000 * 1024)
    return images, flash_kb


def layout_text(images=IMAGES, flash_kb=FLASH_SIZE_KB):
    lines = [
        "[Property]",
        "FLASH_SIZE=%d" % flash_kb,
        "FLASH_ADDR=0x%08X" % FLASH_BASE,
        "IMG_HDR_SIZE=%d" % HEADER_SIZE,
        "",
        "[HighLevel]",
    ]
    for image in images:
        lines.append("%s=0x%08X" % (image.address_key, image.address))
        lines.append("%s=0x%08X" % (image.size_key, image.layout_size))
    return ("\r\n".join(lines) + "\r\n").encode("ascii")


def write_file(path, data):
    tmp = path + ".tmp"
    try:
        with open(tmp, "wb") as f:
            f.write(data)
        os.replace(tmp, path)
    except OSError:
        try:
            os.remove(tmp)
        except OSError:
            pass
        raise


def remove_earlier_set(folder):
    stems = tuple(image.stem + "-" for image in IMAGES)
    for entry in os.listdir(folder):
        path = os.path.join(folder, entry)
        if not os.path.isfile(path):
            continue
        if entry == LAYOUT_NAME or (entry.startswith(stems) and entry.endswith(".bin")):
            os.remove(path)


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("folder", help="output folder, created when missing")
    parser.add_argument("--reverse", action="store_true", help="write the files in reverse order")
    parser.add_argument("--size", type=int, metavar="MIB", help="grow the set to about MIB MiB")
    args = parser.parse_args(argv)
    images, flash_kb = IMAGES, FLASH_SIZE_KB
    if args.size is not None:
        if args.size < 1 or args.size > 1024:
            parser.error("--size takes 1 to 1024")
        images, flash_kb = sized_set(args.size)

    try:
        os.makedirs(args.folder, exist_ok=True)
        remove_earlier_set(args.folder)
        files = [image_file(image) for image in images]
        files.append((LAYOUT_NAME, layout_text(images, flash_kb)))
        if args.reverse:
            files.reverse()
        for name, data in files:
            write_file(os.path.join(args.folder, name), data)
    except OSError as e:
        print("make_example_set: %s" % e, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
