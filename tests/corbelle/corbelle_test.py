#!/usr/bin/env python3
"""Runs Corbelle as a user would, one case per fresh temporary folder.

Each case copies the program into a folder with its flash_avl files and starts
it by its full path from another, empty working folder (or by its bare name
through PATH). The fixture sources are generated from a list of values, and
the expected table is computed here from the same values with struct.pack and
a bitwise CRC-16/ARC. As a second oracle, gcc compiles the same source and
objcopy extracts its data: the bytes must equal Corbelle's outside the count
and the CRC, which only Corbelle fills in.

Usage: corbelle_test.py <path of the built Corbelle>
"""
import os
import resource
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import unittest
from dataclasses import dataclass, field
from typing import Optional, Union

CORBELLE = ""

T = 1_700_000_000  # a base modification time, whole seconds


def crc16_arc(data: bytes) -> int:
    crc = 0
    for byte in data:
        crc ^= byte
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
    return crc


HEADER_TYPES = """\
#include <stdint.h>

struct flash_avl_header {
    uint32_t chip;
    uint8_t version;
    uint8_t count;          /* filled in by Corbelle */
    uint16_t crc;           /* filled in by Corbelle */
};

struct flash_avl_entry {
    uint32_t jedec_id;
    uint16_t size_kib;
    uint16_t flags;
    uint8_t name[16];
    uint32_t page_size;
    uint32_t sector_size;
};
"""

HEADER_FILE = "#ifndef FLASH_AVL_H\n#define FLASH_AVL_H\n\n" + HEADER_TYPES + "\n#endif\n"

ENTRY_FORMAT = "<IHH16sII"
assert struct.calcsize(ENTRY_FORMAT) == 32

# Stale values in the source's count and CRC fields: Corbelle must replace them.
STALE_COUNT = 0xEE
STALE_CRC = 0x1234


def entry_values(i: int):
    name = b"VND-%04d-%s" % (i, b"QSPI" if i % 2 else b"OSPI")
    return (
        (0x00EF4016 + i * 0x10203) & 0xFFFFFFFF,
        (1024 << (i % 6)) & 0xFFFF,
        (i * 0x9E37) & 0xFFFF,
        name.ljust(16, b"\0"),
        256 << (i % 3),
        4096 + i,
    )


@dataclass
class Table:
    """A vendor table as the source states it."""

    entries: int
    chip: int = 0x6093C
    version: int = 3
    remainder: bytes = b""

    def compiled(self) -> bytes:
        """The bytes of the source's data: the table before Corbelle finishes it."""
        data = struct.pack("<IBBH", self.chip, self.version, STALE_COUNT, STALE_CRC)
        for i in range(self.entries):
            data += struct.pack(ENTRY_FORMAT, *entry_values(i))
        return data + self.remainder

    def finished(self) -> bytes:
        data = bytearray(self.compiled())
        count = (len(data) - 8) // 32
        assert count <= 255
        data[5] = count
        crc = crc16_arc(bytes(data[0:6]) + bytes(data[8 : 8 + 32 * count]))
        data[6:8] = struct.pack("<H", crc)
        return bytes(data)

    def chip_line(self) -> str:
        data = self.finished()
        return "Chip: %05X Ver: %d, Flash Number: %d, CRC16: 0x%02X\n" % (
            self.chip, self.version, data[5], struct.unpack_from("<H", data, 6)[0])

    def source(self, include_header: bool = True) -> str:
        members = ["    struct flash_avl_header header;"]
        if self.entries:
            members.append("    struct flash_avl_entry entries[%d];" % self.entries)
        if self.remainder:
            members.append("    uint8_t remainder[%d];" % len(self.remainder))
        values = ["    { 0x%08X, %d, 0x%02X, 0x%04X }," % (self.chip, self.version, STALE_COUNT, STALE_CRC)]
        if self.entries:
            values.append("    {")
            for i in range(self.entries):
                jedec, size, flags, name, page, sector = entry_values(i)
                values.append("        { 0x%08X, %d, 0x%04X, { %s }, %d, %d }," % (
                    jedec, size, flags, ", ".join("0x%02X" % b for b in name), page, sector))
            values.append("    },")
        if self.remainder:
            values.append("    { %s }," % ", ".join("0x%02X" % b for b in self.remainder))
        prelude = '#include "flash_avl.h"\n' if include_header else HEADER_TYPES
        return (
            "/* Flash vendor list */\n" + prelude + "\n"
            "#pragma pack(push, 1)\n"
            "struct flash_avl_table {\n" + "\n".join(members) + "\n};\n"
            "#pragma pack(pop)\n\n"
            "const struct flash_avl_table flash_avl = {\n" + "\n".join(values) + "\n};\n"
        )


UNDEFINED_EXTERN_SOURCE = """\
#include "flash_avl.h"

extern const struct flash_avl_entry vendor_entries[];

struct flash_avl_ref {
    struct flash_avl_header header;
    const struct flash_avl_entry *entries;
};

const struct flash_avl_ref flash_avl = { { 0x6093C, 1, 0, 0 }, vendor_entries };
"""

# Tokens of expected output lines; anything else is a literal line.
MARKER, FIRST, UPDATED, SOURCE, SIZE, CHIP = "MARKER", "FIRST", "UPDATED", "SOURCE", "SIZE", "CHIP"
FIXED_LINES = {
    MARKER: "flash avl update enable!\n",
    FIRST: "first run, no binary found!\n",
    UPDATED: "binary is updated, no need to update!\n",
}

OLD_BINARY = b"previous table, kept on failure"


@dataclass
class Case:
    name: str
    source: Union[Table, str, None]
    lines: list
    exit_code: int
    result: str  # "finished", "unchanged", "absent" or "folder"
    header: bool = True  # write flash_avl.h
    include_header: bool = True  # a generated source includes flash_avl.h
    binary: Union[bytes, str, None] = None  # existing flash_avl.bin: bytes, "folder" or None
    marker: bool = False
    times: dict = field(default_factory=dict)  # file name -> modification time
    stderr: Optional[str] = None  # text expected in stderr; None: stderr stays empty
    bare: bool = False  # started by its bare name through PATH
    source_kind: str = "file"  # flash_avl.c as "file", "fifo", "folder" or "device"
    header_kind: str = "file"  # flash_avl.h the same
    limit: Optional[int] = None  # a file-size limit (RLIMIT_FSIZE) in bytes, set with SIGXFSZ ignored
    ulimit_f: Optional[str] = None  # started through `bash -c "ulimit -f <this>"`, SIGXFSZ at its default
    sizes: dict = field(default_factory=dict)  # file name -> size it is cut or extended (sparse) to


OLDER_BINARY = {"flash_avl.c": T, "flash_avl.h": T, "flash_avl.bin": T - 100}
TOO_LONG = "avl binary too long!\n"
TOO_SHORT = "avl binary too short!\n"
SOURCE_ERROR = "open flash avl source error!\n"
WRITE_ERROR = "write flash avl binary error!\n"
MIB = 1 << 20
HUGE = 4608 * MIB  # 4.5 GiB, sparse: it costs no disk


def too_large(name: str, size: int) -> str:
    return "{app}/%s holds %d bytes, more than the 16777216 bytes (16 MiB) a source may hold\n" % (name, size)


CASES = [
    Case("one entry", Table(1), [FIRST, SOURCE, SIZE, CHIP], 0, "finished"),
    Case("one entry and a 10-byte remainder", Table(1, remainder=bytes(range(0xA0, 0xAA))),
         [FIRST, SOURCE, SIZE, CHIP], 0, "finished"),
    Case("header only", Table(0, chip=0x609311, version=255), [FIRST, SOURCE, SIZE, CHIP], 0, "finished"),
    Case("255 entries and a 31-byte remainder", Table(255, remainder=bytes(range(1, 32))),
         [FIRST, SOURCE, SIZE, CHIP], 0, "finished"),
    Case("256 entries", Table(256), [SOURCE, SIZE, TOO_LONG], 4, "unchanged",
         binary=OLD_BINARY, times=OLDER_BINARY),
    Case("300 entries", Table(300), [FIRST, SOURCE, SIZE, TOO_LONG], 4, "absent"),
    Case("a 4-byte table", "const unsigned int flash_avl = 0x6093C;\n",
         [FIRST, SOURCE, "avl binary size: 4\n", TOO_SHORT], 4, "absent"),
    Case("uninitialised data only", '#include "flash_avl.h"\nstruct flash_avl_entry flash_avl[64];\n',
         [SOURCE, "avl binary size: 0\n", TOO_SHORT], 4, "unchanged", binary=OLD_BINARY, times=OLDER_BINARY),
    Case("syntax error", '#include "flash_avl.h"\nconst uint32_t flash_avl = ;\n',
         [FIRST, SOURCE, "compile fail!\n"], 3, "absent", stderr="error"),
    Case("undefined extern", UNDEFINED_EXTERN_SOURCE,
         [FIRST, SOURCE, "compile fail!\n"], 3, "absent", stderr="undefined symbol 'vendor_entries'"),
    # Symbols are not looked up in the running program or its C library either.
    Case("a C library symbol", "#include <stdio.h>\nFILE **const flash_avl_log = &stdout;\n",
         [FIRST, SOURCE, "compile fail!\n"], 3, "absent", stderr="undefined symbol 'stdout'"),
    Case("no flash_avl.c", None, [FIRST, "open flash avl source error!\n"], 2, "absent"),
    Case("marker, binary up to date", Table(1), [MARKER, UPDATED], 0, "unchanged", marker=True,
         binary=OLD_BINARY, times={"flash_avl.c": T, "flash_avl.h": T - 5, "flash_avl.bin": T + 1}),
    Case("marker, first run", Table(2), [MARKER, FIRST, SOURCE, SIZE, CHIP], 0, "finished", marker=True),
    Case("binary newer than both sources", Table(1), [UPDATED], 0, "unchanged", binary=OLD_BINARY,
         times={"flash_avl.c": T, "flash_avl.h": T + 50, "flash_avl.bin": T + 51}),
    Case("binary as old as the newer source", Table(3), [SOURCE, SIZE, CHIP], 0, "finished", binary=OLD_BINARY,
         times={"flash_avl.c": T, "flash_avl.h": T - 5, "flash_avl.bin": T}),
    Case("flash_avl.h newer than the binary", Table(3), [SOURCE, SIZE, CHIP], 0, "finished", binary=OLD_BINARY,
         times={"flash_avl.c": T, "flash_avl.h": T + 10, "flash_avl.bin": T + 5}),
    Case("no flash_avl.h, source newer", Table(2), [SOURCE, SIZE, CHIP], 0, "finished", header=False,
         include_header=False, binary=OLD_BINARY, times={"flash_avl.c": T, "flash_avl.bin": T - 1}),
    Case("no flash_avl.h, binary newer", Table(2), [UPDATED], 0, "unchanged", header=False,
         include_header=False, binary=OLD_BINARY, times={"flash_avl.c": T, "flash_avl.bin": T + 1}),
    Case("bare name through PATH", Table(4), [FIRST, SOURCE, SIZE, CHIP], 0, "finished", bare=True),
    # Sources that are no regular files are refused before they are opened
    # for reading: a FIFO would block, a device might never end.
    Case("flash_avl.c is a FIFO", Table(1), [FIRST, "open flash avl source error!\n", "flash_avl.c is a FIFO\n"],
         2, "absent", source_kind="fifo"),
    Case("flash_avl.c is a device", Table(1),
         [FIRST, "open flash avl source error!\n", "flash_avl.c is a device\n"], 2, "absent", source_kind="device"),
    Case("flash_avl.c is a folder", Table(1),
         [FIRST, "open flash avl source error!\n", "flash_avl.c is a folder\n"], 2, "absent", source_kind="folder"),
    Case("flash_avl.h is a FIFO", Table(1), [FIRST, "open flash avl source error!\n", "flash_avl.h is a FIFO\n"],
         2, "absent", header_kind="fifo"),
    Case("flash_avl.h is a device", Table(1),
         ["open flash avl source error!\n", "flash_avl.h is a device\n"], 2, "unchanged",
         header_kind="device", binary=OLD_BINARY, times={"flash_avl.c": T, "flash_avl.bin": T - 100}),
    # A source over 16 MiB is refused from its size before it is read: a
    # sparse 4.5 GiB file is done with at once and in little memory. Zero
    # bytes after the text end it for the compiler, so a source of exactly
    # 16 MiB still builds its table.
    Case("flash_avl.c of exactly 16 MiB", Table(2), [FIRST, "avl source size: %d\n" % (16 * MIB), SIZE, CHIP],
         0, "finished", sizes={"flash_avl.c": 16 * MIB}),
    Case("flash_avl.c one byte over 16 MiB", Table(2),
         [FIRST, SOURCE_ERROR, too_large("flash_avl.c", 16 * MIB + 1)], 2, "absent",
         sizes={"flash_avl.c": 16 * MIB + 1}),
    Case("flash_avl.c of 4.5 GiB", Table(2), [SOURCE_ERROR, too_large("flash_avl.c", HUGE)], 2, "unchanged",
         binary=OLD_BINARY, times={"flash_avl.c": T, "flash_avl.h": T, "flash_avl.bin": T - 100},
         sizes={"flash_avl.c": HUGE}),
    Case("flash_avl.h of 4.5 GiB", Table(2), [FIRST, SOURCE_ERROR, too_large("flash_avl.h", HUGE)], 2, "absent",
         sizes={"flash_avl.h": HUGE}),
    # A file-size limit below the table's size: the whole table is compiled,
    # its write fails like one on a full disk, and the previous table stays;
    # the summary of a table that was not written is not printed. Corbelle
    # ignores SIGXFSZ itself, so the limit does not kill it either.
    Case("a file-size limit cuts the table's write", Table(100),
         [SOURCE, SIZE, WRITE_ERROR, "writing {app}/flash_avl.bin failed: File too large\n"], 4, "unchanged",
         binary=OLD_BINARY, times=OLDER_BINARY, limit=1000),
    Case("ulimit -f 1 with SIGXFSZ at its default", Table(100),
         [SOURCE, SIZE, WRITE_ERROR, "writing {app}/flash_avl.bin failed: File too large\n"], 4, "unchanged",
         binary=OLD_BINARY, times=OLDER_BINARY, ulimit_f="1"),
    Case("ulimit -f 1 on a first run", Table(100),
         [FIRST, SOURCE, SIZE, WRITE_ERROR, "writing {app}/flash_avl.bin failed: File too large\n"], 4, "absent",
         ulimit_f="1"),
    Case("binary replaced by a non-empty folder", Table(1),
         [SOURCE, SIZE, WRITE_ERROR, "{app}/flash_avl.bin cannot be replaced: Is a directory\n"], 4, "folder",
         binary="folder", times={"flash_avl.c": T, "flash_avl.h": T, "flash_avl.bin": T - 100}),
]

# No case may make Corbelle (or gcc) hold this much: reading the 4.5 GiB
# sources would.
MAX_CHILD_RSS_KIB = 1 << 20


def expected_stdout(case: Case, source_text: Optional[str], app: str) -> str:
    out = ""
    for token in case.lines:
        if token in FIXED_LINES:
            out += FIXED_LINES[token]
        elif token == SOURCE:
            out += "avl source size: %d\n" % len(source_text.encode())
        elif token == SIZE:
            out += "avl binary size: %d\n" % len(case.source.compiled())
        elif token == CHIP:
            out += case.source.chip_line()
        else:
            out += token.replace("{app}", app)
    return out


def gcc_data_bytes(folder: str) -> bytes:
    """The data of flash_avl.c as gcc lays it out, through objcopy."""
    subprocess.run(["gcc", "-O0", "-w", "-fno-toplevel-reorder", "-c", "flash_avl.c", "-o", "oracle.o"],
                   cwd=folder, check=True)
    subprocess.run(["objcopy", "-O", "binary", "-j", ".rodata", "-j", ".data", "oracle.o", "oracle.bin"],
                   cwd=folder, check=True)
    with open(os.path.join(folder, "oracle.bin"), "rb") as f:
        return f.read()


class Crc16ArcTest(unittest.TestCase):
    def test_check_value(self):
        self.assertEqual(crc16_arc(b"123456789"), 0xBB3D)


class CorbelleTest(unittest.TestCase):
    def run_case(self, case: Case):
        with tempfile.TemporaryDirectory(prefix="corbelle_") as root:
            app = os.path.join(root, "app")  # the program's folder, holding the flash_avl files
            elsewhere = os.path.join(root, "elsewhere")  # the caller's working folder
            os.mkdir(app)
            os.mkdir(elsewhere)
            bin_folder = os.path.join(root, "bin") if case.bare else app
            os.makedirs(bin_folder, exist_ok=True)
            program = os.path.join(bin_folder, "Corbelle")
            shutil.copy2(CORBELLE, program)

            def path(name):
                return os.path.join(app, name)

            source_text = None
            if isinstance(case.source, Table):
                source_text = case.source.source(case.include_header)
            elif isinstance(case.source, str):
                source_text = case.source
            def plant(name, kind, text):
                if kind == "fifo":
                    os.mkfifo(path(name))
                elif kind == "folder":
                    os.mkdir(path(name))
                elif kind == "device":
                    os.symlink("/dev/zero", path(name))
                else:
                    with open(path(name), "w") as f:
                        f.write(text)

            if source_text is not None:
                plant("flash_avl.c", case.source_kind, source_text)
            if case.header:
                plant("flash_avl.h", case.header_kind, HEADER_FILE)
            for name, size in case.sizes.items():
                os.truncate(path(name), size)
            if case.marker:
                open(path("flash_avl.update"), "w").close()
            if case.binary == "folder":
                os.mkdir(path("flash_avl.bin"))
                with open(path("flash_avl.bin/keep"), "wb") as f:
                    f.write(b"keep")
            elif case.binary is not None:
                with open(path("flash_avl.bin"), "wb") as f:
                    f.write(case.binary)
            for name, seconds in case.times.items():
                if os.path.isfile(path(name)) or os.path.isdir(path(name)):
                    os.utime(path(name), (seconds, seconds))
            before = os.stat(path("flash_avl.bin")) if case.binary is not None else None

            if case.bare:
                env = dict(os.environ, PATH=bin_folder + os.pathsep + os.environ.get("PATH", ""))
                argv, cwd = ["Corbelle"], app
            else:
                env = dict(os.environ)
                argv, cwd = [program], elsewhere
            if case.ulimit_f is not None:
                # As a user would: the shell sets the limit and leaves SIGXFSZ
                # at its default (subprocess restores it), which kills a
                # process that writes past the limit unless it ignores it.
                argv = ["bash", "-c", 'ulimit -f %s && exec "$@"' % case.ulimit_f, "bash"] + argv
            def limit_file_size():
                resource.setrlimit(resource.RLIMIT_FSIZE, (case.limit, resource.getrlimit(resource.RLIMIT_FSIZE)[1]))
                signal.signal(signal.SIGXFSZ, signal.SIG_IGN)

            run = subprocess.run(argv, cwd=cwd, env=env, capture_output=True, timeout=60,
                                 preexec_fn=limit_file_size if case.limit is not None else None)

            self.assertEqual(run.stdout.decode(), expected_stdout(case, source_text, os.path.realpath(app)))
            self.assertEqual(run.returncode, case.exit_code, run.stderr.decode())
            if case.stderr is None:
                self.assertEqual(run.stderr.decode(), "")
            else:
                self.assertIn(case.stderr, run.stderr.decode())

            if case.result == "finished":
                with open(path("flash_avl.bin"), "rb") as f:
                    produced = f.read()
                self.assertEqual(produced, case.source.finished())
                oracle = gcc_data_bytes(app)
                self.assertEqual(len(oracle), len(produced))
                self.assertEqual(oracle[:5] + oracle[8:], produced[:5] + produced[8:])
                mode = os.stat(path("flash_avl.bin")).st_mode & 0o777
                umask = os.umask(0)
                os.umask(umask)
                self.assertEqual(mode, 0o666 & ~umask)
            elif case.result == "unchanged":
                with open(path("flash_avl.bin"), "rb") as f:
                    self.assertEqual(f.read(), case.binary)
                self.assertEqual(os.stat(path("flash_avl.bin")).st_mtime_ns, before.st_mtime_ns)
            elif case.result == "absent":
                self.assertFalse(os.path.lexists(path("flash_avl.bin")))
            elif case.result == "folder":
                self.assertTrue(os.path.isdir(path("flash_avl.bin")))
                self.assertEqual(os.listdir(path("flash_avl.bin")), ["keep"])
            else:
                self.fail("unknown result " + case.result)

            # Nothing lands beside the flash_avl files but the table, and
            # nothing in the caller's folder or beside a program found on PATH.
            expected_files = {"Corbelle", "flash_avl.c", "flash_avl.h", "flash_avl.update", "flash_avl.bin",
                              "oracle.o", "oracle.bin"}
            # A failed write removes its temporary file.
            self.assertLessEqual(set(os.listdir(app)), expected_files)
            self.assertEqual(os.listdir(elsewhere), [])
            if case.bare:
                self.assertEqual(os.listdir(bin_folder), ["Corbelle"])
            self.assertLess(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss, MAX_CHILD_RSS_KIB)

    def test_cases(self):
        for case in CASES:
            with self.subTest(case.name):
                self.run_case(case)


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit("usage: corbelle_test.py <path of Corbelle>")
    CORBELLE = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
