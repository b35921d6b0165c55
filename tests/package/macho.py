"""What the package checker reads of a Mach-O library, thin or universal:
its slices, and per slice the exports trie, the dylibs it loads, the oldest
macOS it states, its sections and its code signature (whose page hashes are
computed again). Everything is read from the bytes; nothing here needs a Mac.
"""
import hashlib
import struct

CPU_X86_64 = 0x01000007
CPU_ARM64 = 0x0100000C
CPU_NAMES = {CPU_X86_64: "x86_64", CPU_ARM64: "arm64"}

MH_MAGIC_64 = 0xFEEDFACF
FAT_MAGIC = 0xCAFEBABE
FAT_MAGIC_64 = 0xCAFEBABF
LC_SEGMENT_64 = 0x19
LC_UUID = 0x1B
LC_CODE_SIGNATURE = 0x1D
LC_DYLD_INFO = 0x22
LC_DYLD_INFO_ONLY = 0x80000022
LC_DYLD_EXPORTS_TRIE = 0x80000033
LC_BUILD_VERSION = 0x32
LC_VERSION_MIN_MACOSX = 0x24
DYLIB_COMMANDS = {0xC: "", 0x80000018: "weak ", 0x8000001F: "re-exported ", 0x20: "lazy ", 0x80000023: "upward "}
PLATFORM_MACOS = 1
# The mode of a compact unwind entry that defers to the DWARF frames in
# __eh_frame, per processor.
UNWIND_MODE_MASK = 0x0F000000
UNWIND_MODE_DWARF = {CPU_X86_64: 0x04000000, CPU_ARM64: 0x03000000}
CS_ADHOC = 0x2
HASHES = {1: ("sha1", 20), 2: ("sha256", 32), 3: ("sha256", 20)}  # type: (algorithm, bytes kept)


class MachOError(ValueError):
    pass


def slices(data):
    """[(cputype, bytes of the slice)] of a universal file, or of a thin one."""
    if len(data) < 8:
        raise MachOError("too short for a Mach-O file")
    magic = struct.unpack_from(">I", data, 0)[0]
    if magic in (FAT_MAGIC, FAT_MAGIC_64):
        count = struct.unpack_from(">I", data, 4)[0]
        out, at = [], 8
        for _ in range(count):
            if magic == FAT_MAGIC:
                cputype, _sub, offset, size, _align = struct.unpack_from(">iiIII", data, at)
                at += 20
            else:
                cputype, _sub, offset, size, _align, _r = struct.unpack_from(">iiQQII", data, at)
                at += 32
            if offset + size > len(data):
                raise MachOError("a slice runs past the end of the file")
            out.append((cputype & 0xFFFFFFFF, data[offset:offset + size]))
        return out
    if struct.unpack_from("<I", data, 0)[0] == MH_MAGIC_64:
        return [(struct.unpack_from("<I", data, 4)[0], data)]
    raise MachOError("not a Mach-O file")


def _uleb(buf, at):
    value = shift = 0
    while True:
        if at >= len(buf):
            raise MachOError("a number runs past the exports trie")
        b = buf[at]
        at += 1
        value |= (b & 0x7F) << shift
        shift += 7
        if b < 0x80:
            return value, at


def trie_names(trie):
    """The symbol names of an exports trie."""
    names, seen = [], set()

    def walk(node, prefix):
        if node in seen or node >= len(trie):
            raise MachOError("the exports trie is damaged")
        seen.add(node)
        size, at = _uleb(trie, node)
        if size:
            names.append(prefix)
        at += size
        if at >= len(trie):
            raise MachOError("the exports trie is damaged")
        children = trie[at]
        at += 1
        for _ in range(children):
            end = trie.index(b"\0", at)
            edge = trie[at:end].decode("utf-8", "replace")
            child, at = _uleb(trie, end + 1)
            walk(child, prefix + edge)

    if trie:
        walk(0, "")
    return names


def _version(v):
    """xxxx.yy.zz packed in 32 bits, as text without a trailing .0."""
    text = "%d.%d" % (v >> 16, (v >> 8) & 0xFF)
    return text + (".%d" % (v & 0xFF) if v & 0xFF else "")


def signature(data, dataoff, datasize):
    """(ad-hoc?, None) when the code directory's page hashes are those of the
    bytes before the signature, else (ad-hoc?, what is wrong)."""
    blob = data[dataoff:dataoff + datasize]
    if len(blob) < 12 or struct.unpack_from(">I", blob, 0)[0] != 0xFADE0CC0:
        return False, "the signature is no code signature blob"
    count = struct.unpack_from(">I", blob, 8)[0]
    directory = None
    for i in range(count):
        kind, offset = struct.unpack_from(">II", blob, 12 + 8 * i)
        if kind == 0:  # the code directory
            directory = offset
    if directory is None or struct.unpack_from(">I", blob, directory)[0] != 0xFADE0C02:
        return False, "the signature has no code directory"
    (_magic, _length, _version, flags, hash_offset, _ident, _special, slots, limit,
     hash_size, hash_type, _platform, page_shift) = struct.unpack_from(">IIIIIIIIIBBBB", blob, directory)
    adhoc = bool(flags & CS_ADHOC)
    if hash_type not in HASHES or HASHES[hash_type][1] != hash_size:
        return adhoc, "the code directory uses hash type %d" % hash_type
    if limit != dataoff:
        return adhoc, "the signature covers %d bytes, not the %d before it" % (limit, dataoff)
    page = 1 << page_shift if page_shift else limit
    if slots != (limit + page - 1) // page:
        return adhoc, "the code directory has %d page hashes for %d bytes" % (slots, limit)
    algorithm, keep = HASHES[hash_type]
    hashes = blob[directory + hash_offset:directory + hash_offset + slots * hash_size]
    for i in range(slots):
        got = hashlib.new(algorithm, data[i * page:min((i + 1) * page, limit)]).digest()[:keep]
        if got != hashes[i * hash_size:(i + 1) * hash_size]:
            return adhoc, "the hash of page %d (bytes %d to %d) is not the one signed" % (
                i, i * page, min((i + 1) * page, limit))
    return adhoc, None


class Slice:
    """One thin Mach-O library, read from its load commands."""

    def __init__(self, data):
        self.data = data
        self.exports = []
        self.dylibs = []        # (kind, path)
        self.sections = {}      # name: size
        self.section_at = {}    # name: offset of its section header
        self.section_data = {}  # name: its bytes in the file
        self.commands = []      # (cmd, offset, size) of every load command
        self.minimum = None     # oldest macOS, as text
        self.platform = None
        self.signature = None   # (dataoff, datasize)
        self.export_trie = None  # (offset, size)
        self.uuid = None        # LC_UUID's 16 bytes
        if len(data) < 32 or struct.unpack_from("<I", data, 0)[0] != MH_MAGIC_64:
            raise MachOError("the slice is no 64-bit Mach-O file")
        self.cputype, _sub, self.filetype, ncmds, _sizeofcmds, _flags = struct.unpack_from("<IIIIII", data, 4)
        at = 32
        for _ in range(ncmds):
            if at + 8 > len(data):
                raise MachOError("a load command runs past the file")
            cmd, size = struct.unpack_from("<II", data, at)
            if size < 8:
                raise MachOError("a load command is shorter than its header")
            self.commands.append((cmd, at, size))
            if cmd == LC_SEGMENT_64:
                nsects = struct.unpack_from("<I", data, at + 64)[0]
                for s in range(nsects):
                    sec = at + 72 + 80 * s
                    name = data[sec:sec + 16].rstrip(b"\0").decode("ascii", "replace")
                    length, offset = struct.unpack_from("<QI", data, sec + 40)
                    self.sections[name] = length
                    self.section_at[name] = sec
                    self.section_data[name] = data[offset:offset + length] if offset else b""
            elif cmd in DYLIB_COMMANDS:
                name_at = at + struct.unpack_from("<I", data, at + 8)[0]
                path = data[name_at:data.index(b"\0", name_at)].decode("utf-8", "replace")
                self.dylibs.append((DYLIB_COMMANDS[cmd], path))
            elif cmd in (LC_DYLD_INFO, LC_DYLD_INFO_ONLY):
                self.export_trie = struct.unpack_from("<II", data, at + 40)
            elif cmd == LC_DYLD_EXPORTS_TRIE:
                self.export_trie = struct.unpack_from("<II", data, at + 8)
            elif cmd == LC_BUILD_VERSION:
                self.platform, minos = struct.unpack_from("<II", data, at + 8)
                self.minimum = _version(minos)
            elif cmd == LC_VERSION_MIN_MACOSX:
                self.platform = PLATFORM_MACOS
                self.minimum = _version(struct.unpack_from("<I", data, at + 8)[0])
            elif cmd == LC_UUID:
                self.uuid = data[at + 8:at + 24]
            elif cmd == LC_CODE_SIGNATURE:
                self.signature = struct.unpack_from("<II", data, at + 8)
            at += size
        if self.export_trie is not None:
            off, length = self.export_trie
            self.exports = trie_names(data[off:off + length])

    def unwind_encodings(self):
        """The compact unwind encoding of every function in __unwind_info."""
        u = self.section_data.get("__unwind_info", b"")
        if len(u) < 28:
            return []
        _version, common_at, common_count, _p, _pc, index_at, index_count = struct.unpack_from("<7I", u, 0)
        common = list(struct.unpack_from("<%dI" % common_count, u, common_at))
        out = []
        for i in range(index_count):
            page = struct.unpack_from("<III", u, index_at + 12 * i)[1]
            if page == 0:  # the last entry: the end of the functions
                continue
            kind, entries_at, count = struct.unpack_from("<IHH", u, page)
            if kind == 2:  # regular: (function offset, encoding) pairs
                out += [struct.unpack_from("<I", u, page + entries_at + 8 * j + 4)[0] for j in range(count)]
            elif kind == 3:  # compressed: an index into the common, then the page's encodings
                local_at = struct.unpack_from("<H", u, page + 8)[0]
                for j in range(count):
                    k = struct.unpack_from("<I", u, page + entries_at + 4 * j)[0] >> 24
                    out.append(common[k] if k < common_count
                               else struct.unpack_from("<I", u, page + local_at + 4 * (k - common_count))[0])
            else:
                raise MachOError("an unwind table page of kind %d" % kind)
        return out

    def dwarf_unwind_count(self):
        """How many functions' unwind entries defer to the DWARF frames."""
        mode = UNWIND_MODE_DWARF.get(self.cputype)
        return sum(1 for e in self.unwind_encodings() if mode and e & UNWIND_MODE_MASK == mode)

    @property
    def name(self):
        return CPU_NAMES.get(self.cputype, "cpu %#x" % self.cputype)
