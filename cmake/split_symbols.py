#!/usr/bin/env python3
"""Splits a plugin as linked into the file that ships and its symbol file.

  split_symbols.py --strip TOOL LIBRARY SYMBOL_FILE

SYMBOL_FILE becomes the library as linked, with its symbols (and line tables
where the build makes them); LIBRARY is stripped in place. Both stay the same
image, so an address in a user's crash report reads against SYMBOL_FILE.

ELF: the library carries a GNU build-id note of 20 zero bytes in the section
.note.ks.build-id (the linker under Zig writes no build-id and drops an input
section of the usual name); both files get the usual name back and the SHA-1
of the stripped file in the note, so the id follows from the shipped bytes
alone, not from where the build ran.
PE: the stripped DLL keeps the time stamp 0 that the linker wrote (strip would
put the current time there).
Mach-O: the shipped file loses the local symbols (the exports trie, not the
symbol table, is what the loader reads); LC_UUID, which the linker makes from
the image, stays, and so does an ad-hoc signature, which llvm-objcopy makes
again for the new bytes.
"""
import argparse
import hashlib
import os
import shutil
import struct
import subprocess
import sys

NT_GNU_BUILD_ID = 3
PLACEHOLDER = ".note.ks.build-id"
SECTION = ".note.gnu.build-id"


def build_id_offset(data):
    """Offset of the descriptor of the note in .note.gnu.build-id and its
    length, or None."""
    if data[:4] != b"\x7fELF" or data[5] != 1:
        raise ValueError("not a little-endian ELF file")
    wide = data[4] == 2
    if wide:
        shoff, = struct.unpack_from("<Q", data, 0x28)
        shentsize, shnum, shstrndx = struct.unpack_from("<HHH", data, 0x3A)
    else:
        shoff, = struct.unpack_from("<I", data, 0x20)
        shentsize, shnum, shstrndx = struct.unpack_from("<HHH", data, 0x2E)

    def section(i):
        at = shoff + i * shentsize
        if wide:
            name, kind, _, _, offset, size = struct.unpack_from("<IIQQQQ", data, at)
        else:
            name, kind, _, _, offset, size = struct.unpack_from("<IIIIII", data, at)
        return name, kind, offset, size

    _, _, strtab, _ = section(shstrndx)
    for i in range(shnum):
        name, kind, offset, size = section(i)
        if data[strtab + name:data.index(b"\0", strtab + name)] != SECTION.encode() or kind != 7:
            continue
        namesz, descsz, note_type = struct.unpack_from("<III", data, offset)
        if namesz == 4 and note_type == NT_GNU_BUILD_ID and data[offset + 12:offset + 16] == b"GNU\0":
            return offset + 16, descsz
    return None


def split_elf(strip, library, symbols):
    stripped = library + ".stripped"
    rename = "--rename-section=%s=%s" % (PLACEHOLDER, SECTION)
    subprocess.run([strip, "--strip-all", rename, library, stripped], check=True)
    subprocess.run([strip, rename, symbols, symbols], check=True)
    with open(stripped, "rb") as f:
        data = bytearray(f.read())
    found = build_id_offset(data)
    if found is None or found[1] != 20 or any(data[found[0]:found[0] + 20]):
        sys.exit("split_symbols.py: %s has no 20-byte build-id note of zeros to fill" % library)
    build_id = hashlib.sha1(data).digest()
    data[found[0]:found[0] + 20] = build_id
    with open(symbols, "rb") as f:
        unstripped = bytearray(f.read())
    found = build_id_offset(unstripped)
    if found is None:
        sys.exit("split_symbols.py: %s lost its build-id note" % symbols)
    unstripped[found[0]:found[0] + 20] = build_id
    with open(symbols, "wb") as f:
        f.write(unstripped)
    with open(stripped, "wb") as f:
        f.write(data)
    os.replace(stripped, library)


def pe_time_stamp(path):
    with open(path, "rb") as f:
        data = f.read(4096)
    pe, = struct.unpack_from("<I", data, 0x3C)
    return struct.unpack_from("<I", data, pe + 8)[0]


def split_pe(strip, library, symbols):
    stripped = library + ".stripped"
    # binutils stamps the file it writes with SOURCE_DATE_EPOCH, else the time.
    env = dict(os.environ, SOURCE_DATE_EPOCH="0")
    if "objcopy" in os.path.basename(strip):  # llvm-objcopy, for ARM64 DLLs
        subprocess.run([strip, "--strip-all", library, stripped], check=True, env=env)
    else:
        subprocess.run([strip, "--strip-all", "-o", stripped, library], check=True, env=env)
    if pe_time_stamp(stripped) != 0 or pe_time_stamp(symbols) != 0:
        sys.exit("split_symbols.py: %s: the PE time stamp is not 0" % library)
    os.replace(stripped, library)


def split_macho(strip, library):
    stripped = library + ".stripped"
    subprocess.run([strip, "--discard-all", library, stripped], check=True)
    os.replace(stripped, library)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--strip", required=True,
                    help="ELF, Mach-O and ARM64 PE: llvm-objcopy; other PE: the target's strip")
    ap.add_argument("library")
    ap.add_argument("symbols")
    args = ap.parse_args()
    os.makedirs(os.path.dirname(os.path.abspath(args.symbols)), exist_ok=True)
    shutil.copyfile(args.library, args.symbols)
    with open(args.library, "rb") as f:
        magic = f.read(4)
    if magic == b"\x7fELF":
        split_elf(args.strip, args.library, args.symbols)
    elif magic[:2] == b"MZ":
        split_pe(args.strip, args.library, args.symbols)
    elif magic in (b"\xcf\xfa\xed\xfe", b"\xca\xfe\xba\xbe"):
        split_macho(args.strip, args.library)
    else:
        sys.exit("split_symbols.py: %s is neither ELF nor PE nor Mach-O" % args.library)


if __name__ == "__main__":
    main()
