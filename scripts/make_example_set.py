#!/usr/bin/env python3
"""Writes an example image set of one chip for a mass-production folder job.

    make_example_set.py [--chip 6093C|6093D] [--reverse] [--size MIB] OUTPUT_FOLDER

The folder receives one image file per image type of a small mass-production
build, each named <stem>-<md5 of the file>.bin, and the layout file
"flash map.ini" that places and sizes exactly those images. The set passes
every check of the pack: each image carries the chip's byte (5 for 0x6093C,
the default, 9 for 0x6093D), its Bin ID, version,
payload length and flash address, the layout gives each image a size that
holds it, and mass-production mode finds every sized image given and nothing
else. The APP image depends on the ROM patch it is built with.

The output depends on nothing but this script: running it twice writes the
same bytes. Files of an earlier run of this set are removed first, so a
changed set never leaves stale images behind. --reverse writes the files in
the opposite order (the set is the same; only the folder's listing order may
differ), to show that a folder job does not depend on that order.

--size makes a set shaped like a real build (for benchmarks): several images
of different sizes, from about a sixteenth to most of a third of the set,
placed one behind the other from the first image's address so that they
fill a flash of MIB MiB but its first 4 KiB; their files add up to just under
MIB MiB. The layout's FLASH_SIZE is then the chip's largest flash, one of
its "Flash Size" entries, and a size above that flash (16 MiB on 0x6093C,
32 MiB on 0x6093D) is refused: no chip of that kind could hold the set.
Without --size the set is the small one above.

Python 3 standard library only.
"""

import argparse
import hashlib
import os
import struct
import sys

HEADER_SIZE = 512

# Per chip: the first byte behind the header of each image, and the largest
# "Flash Size" entry the chip offers, in KiB.
CHIPS = {
    "6093C": {"chip_byte": 5, "largest_flash_kb": 16384},
    "6093D": {"chip_byte": 9, "largest_flash_kb": 32768},
}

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


def payload_of(image, chip_byte):
    out = bytearray()
    x = (image.seed * 2654435761 + 12345) & 0xFFFFFFFF
    while len(out) < image.payload_size:
        x = (x * 1103515245 + 12345) & 0xFFFFFFFF
        op = bytearray(OPS[(x >> 16) % len(OPS)])
        if (x >> 8) & 3 == 0:
            op[1] = x >> 24
        out += op
    del out[image.payload_size:]
    out[0] = chip_byte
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


def image_file(image, chip_byte):
    payload = payload_of(image, chip_byte)
    data = header_of(image, payload) + payload
    return "%s-%s.bin" % (image.stem, hashlib.md5(data).hexdigest()), data


# The images of a set shaped like a real build, each with its share of the
# set in sixteenths. Both chips take these rows; 0x6093D also takes an
# upperstack image in front of its application.
BUILD_SHARES = {
    "6093C": [("system_config", 0), ("bank0_rom_patch", 1), ("bank0_boot_loader", 1),
              ("bank0_app", 9), ("bank0_app_data1", 5)],
    "6093D": [("system_config", 0), ("bank0_rom_patch", 1), ("bank0_boot_loader", 1),
              ("bank0_upperstack", 3), ("bank0_app", 6), ("bank0_app_data1", 3),
              ("bank0_app_data2", 2)],
}

# Images only the sized sets carry.
BUILD_ONLY = [
    Image("bank0_upperstack", "Bank0 Upperstack Image", 0x0A00,
          "BANK0_UPPERSTACK_ADDR", "BANK0_UPPERSTACK_SIZE", 0, 0, 0, (1, 1, 0, 0), 6),
    Image("bank0_app_data2", "Bank0 APP Data2 File", 0x0902,
          "BANK0_APP_DATA2_ADDR", "BANK0_APP_DATA2_SIZE", 0, 0, 0, (1, 0, 0, 0), 7),
]


def sized_set(chip, mib):
    """The set shaped like a real build that fills a flash of `mib` MiB from
    the first image's address on: each image's range a multiple of 4 KiB,
    its payload a little short of the range (as a real image's), the system
    configuration of one 4 KiB range. Returns (images, flash size in KiB)."""
    import copy
    by_stem = {image.stem: image for image in IMAGES + BUILD_ONLY}
    shares = BUILD_SHARES[chip]
    images = [copy.copy(by_stem[stem]) for stem, _ in shares]
    config_range = 0x1000
    free_pages = ((mib << 20) - (IMAGES[0].address - FLASH_BASE) - config_range) // 0x1000
    total_share = sum(share for _, share in shares)
    address = IMAGES[0].address
    given = 0
    for (stem, share), image in zip(shares, images):
        image.address = address
        if share == 0:
            image.layout_size = config_range  # the small image keeps its payload
        else:
            given += share
            # Shares of whole pages; the last image takes what the others left.
            pages = free_pages * given // total_share - free_pages * (given - share) // total_share
            image.layout_size = pages * 0x1000
            # A few hundred bytes short of the range, a multiple of 4.
            image.payload_size = image.layout_size - HEADER_SIZE - 4 * ((image.seed * 37) % 100)
        address += image.layout_size
    return images, CHIPS[chip]["largest_flash_kb"]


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
    stems = tuple(image.stem + "-" for image in IMAGES + BUILD_ONLY)
    for entry in os.listdir(folder):
        path = os.path.join(folder, entry)
        if not os.path.isfile(path):
            continue
        if entry == LAYOUT_NAME or (entry.startswith(stems) and entry.endswith(".bin")):
            os.remove(path)


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("folder", help="output folder, created when missing")
    parser.add_argument("--chip", choices=sorted(CHIPS), default="6093C",
                        help="the chip the set is for (default 6093C)")
    parser.add_argument("--reverse", action="store_true", help="write the files in reverse order")
    parser.add_argument("--size", type=int, metavar="MIB",
                        help="a set shaped like a real build that fills a flash of MIB MiB")
    args = parser.parse_args(argv)
    chip = CHIPS[args.chip]
    images, flash_kb = IMAGES, FLASH_SIZE_KB
    if args.size is not None:
        largest_mib = chip["largest_flash_kb"] // 1024
        if args.size < 1 or args.size > largest_mib:
            parser.error("a set of %d MiB does not fit chip %s: its largest flash is %d MiB "
                         "(--size takes 1 to %d)" % (args.size, args.chip, largest_mib, largest_mib))
        images, flash_kb = sized_set(args.chip, args.size)

    try:
        os.makedirs(args.folder, exist_ok=True)
        remove_earlier_set(args.folder)
        files = [image_file(image, chip["chip_byte"]) for image in images]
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
