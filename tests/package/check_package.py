#!/usr/bin/env python3
"""Checks a .xojo_plugin package as a Xojo developer receives it.

- the layout the IDE reads, exactly: NAME/Build Resources/<platform>/<library>
  and NAME/IDE Resources/Help/<page> (flat), nothing else, no symbolic links;
- each library is built for the platform its folder names (ELF, PE or
  Mach-O header; a universal Mac file holds exactly the slices its folder
  names) and exports REALPluginMain only; each Mac slice states its oldest
  macOS, keeps its unwind and exception tables, and an arm64 slice carries a
  code signature whose page hashes are right;
- each library loads in the stand-in host wherever this machine can run one
  for that platform (--host), registering what the native build registers
  (--reference, the output of ks-registrations); platforms without a host
  here are reported as not loaded, never as passed;
- each library is built for release: a Linux library carries a GNU build-id,
  each slice of a Mac library an LC_UUID, a DLL no debug sections, no COFF
  symbol table, the fixed time stamp 0 and a version resource of the
  package's version (the symbol file of each, --symbols, must be the same
  image); a "Linux ARM" library holds no NEON and no VFP-D32 instruction
  (read from its symbol file);
- every folder of the layout has its own entry, and every entry carries the
  one time the package was made with;
- unzip -t, 7-Zip and Python's zipfile read the package;
- the help pages name every registered member, once on its page, under an
  anchor that is its name; every link inside them resolves, and they carry
  no scripts; the package version is on the index page and in every
  library; the index says for each platform folder what it is built for and
  what of it ran, and links to the notices page, which names zlib with the
  version that a library carries, when one does.

Exit status 0 when every check passed, 1 otherwise.
"""
import argparse
import html.parser
import os
import re
import shutil
import stat
import struct
import subprocess
import sys
import tempfile
import zipfile

import macho

# Folder names as the IDE reads them (case-sensitive) and what must be in them.
PLATFORMS = {
    "Linux X86": ("elf", 3, 32),        # EM_386
    "Linux x86-64": ("elf", 62, 64),    # EM_X86_64
    "Linux ARM": ("elf", 40, 32),       # EM_ARM, hard-float ABI
    "Linux arm64": ("elf", 183, 64),    # EM_AARCH64
    "Windows": ("pe", 0x14C, 32),
    "Windows x86-64": ("pe", 0x8664, 64),
    "Windows arm64": ("pe", 0xAA64, 64),
    "Mac x86-64": ("macho", 0x01000007, 64),
    "Mac arm64": ("macho", 0x0100000C, 64),
    "Mac Universal": ("fat", 0, 0),
}
EF_ARM_ABI_FLOAT_HARD = 0x400
SUFFIX = {"elf": ".so", "pe": ".dll", "macho": ".dylib", "fat": ".dylib"}

failures = []


def fail(message):
    failures.append(message)
    print("FAIL: " + message)


def failures_for(platform):
    return [f for f in failures if f.startswith(platform + ":")]


def binary_kind(data):
    """(format, machine, bits, extra) read from the headers."""
    if data[:4] == b"\x7fELF":
        bits = 32 if data[4] == 1 else 64
        endian = "<" if data[5] == 1 else ">"
        machine = struct.unpack_from(endian + "H", data, 18)[0]
        flags_at = 36 if bits == 32 else 48
        flags = struct.unpack_from(endian + "I", data, flags_at)[0]
        return "elf", machine, bits, flags
    if data[:2] == b"MZ" and len(data) >= 64:
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        if data[pe:pe + 4] == b"PE\0\0":
            machine = struct.unpack_from("<H", data, pe + 4)[0]
            magic = struct.unpack_from("<H", data, pe + 24)[0]
            return "pe", machine, 64 if magic == 0x20B else 32, 0
    if data[:4] == b"\xcf\xfa\xed\xfe":  # 64-bit Mach-O, little-endian
        return "macho", struct.unpack_from("<I", data, 4)[0], 64, 0
    if data[:4] == b"\xca\xfe\xba\xbe":  # universal (fat) Mach-O
        return "fat", 0, 0, 0
    return "unknown", 0, 0, 0


def elf_exports(path):
    out = subprocess.run(["readelf", "--dyn-syms", "-W", path], capture_output=True, text=True)
    if out.returncode != 0:
        return None
    names = set()
    for line in out.stdout.splitlines():
        f = line.split()
        # Num: Value Size Type Bind Vis Ndx Name
        if len(f) >= 8 and f[0].endswith(":") and f[4] in ("GLOBAL", "WEAK") and f[6] != "UND":
            names.add(f[7].split("@")[0])
    return names


# What a library may need of the system it lands on: the C library and the
# system's own DLLs, nothing a user would have to install.
ELF_SYSTEM = re.compile(r"(libc\.so\.6|libm\.so\.6|libpthread\.so\.0|libdl\.so\.2|librt\.so\.1|"
                        r"ld-linux[-\w.]*\.so\.\d+)$")
MACHO_SYSTEM = re.compile(r"(/usr/lib/lib[\w.+-]+\.dylib|/System/Library/Frameworks/[\w.+/-]+)$")
PE_SYSTEM = re.compile(r"(kernel32|ntdll|msvcrt|advapi32|user32|gdi32|shell32|ole32|bcrypt|ws2_32|"
                       r"api-ms-win-[\w-]+)\.dll$", re.I)


def elf_needs(path):
    """(libraries named by DT_NEEDED, the highest GLIBC_ symbol version)."""
    out = subprocess.run(["readelf", "-d", "-V", "-W", path], capture_output=True, text=True)
    needed = re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", out.stdout)
    versions = {tuple(int(x) for x in v.split(".")) for v in re.findall(r"Name: GLIBC_([\d.]+)", out.stdout)}
    return needed, max(versions) if versions else None


def pe_sections(data):
    """(name, RVA, size in memory, raw offset, raw size) of each section of a
    PE image; a long name (/N) is read from the COFF string table when the
    image has one."""
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    count, = struct.unpack_from("<H", data, pe + 6)
    symbols, nsymbols = struct.unpack_from("<II", data, pe + 12)
    opt_size, = struct.unpack_from("<H", data, pe + 20)
    strings = symbols + 18 * nsymbols if symbols else 0
    out = []
    for i in range(count):
        sec = pe + 24 + opt_size + 40 * i
        name = data[sec:sec + 8].rstrip(b"\0").decode("latin-1")
        if name.startswith("/") and name[1:].isdigit() and strings:
            at = strings + int(name[1:])
            name = data[at:data.index(b"\0", at)].decode("latin-1")
        vsize, vaddr, rsize, raw = struct.unpack_from("<IIII", data, sec + 8)
        out.append((name, vaddr, vsize, raw, rsize))
    return out


def pe_directory(data, index):
    """The RVA of data directory `index` of a PE image (0 when it has none),
    and a function that maps an RVA to its offset in the file."""
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    opt = pe + 24
    magic = struct.unpack_from("<H", data, opt)[0]
    dirs = opt + (112 if magic == 0x20B else 96)
    rva = struct.unpack_from("<I", data, dirs + 8 * index)[0]
    table = [(vaddr, max(vsize, rsize), raw) for _, vaddr, vsize, raw, rsize in pe_sections(data)]

    def offset(at):
        for vaddr, size, raw in table:
            if vaddr <= at < vaddr + size:
                return raw + at - vaddr
        raise ValueError("RVA outside every section")

    return rva, offset


def pe_imports(data):
    """Names of the DLLs a PE image imports."""
    import_rva, offset = pe_directory(data, 1)
    names = []
    if import_rva == 0:
        return names
    d = offset(import_rva)
    while True:
        name_rva = struct.unpack_from("<I", data, d + 12)[0]
        if name_rva == 0:
            return names
        at = offset(name_rva)
        names.append(data[at:data.index(b"\0", at)].decode())
        d += 20


def pe_exports(data):
    """Names in the export directory of a PE image."""
    export_rva, offset = pe_directory(data, 0)
    if export_rva == 0:
        return set()
    d = offset(export_rva)
    count, names_rva = struct.unpack_from("<I", data, d + 24)[0], struct.unpack_from("<I", data, d + 32)[0]
    names = set()
    for i in range(count):
        at = offset(struct.unpack_from("<I", data, offset(names_rva) + 4 * i)[0])
        names.add(data[at:data.index(b"\0", at)].decode())
    return names


# The slices each Mac folder holds.
MAC_SLICES = {"Mac Universal": {macho.CPU_ARM64, macho.CPU_X86_64},
              "Mac arm64": {macho.CPU_ARM64}, "Mac x86-64": {macho.CPU_X86_64}}
# Sections without which an exception thrown inside the library ends the host:
# the compact unwind table and the catch tables; the DWARF frames where the
# unwind table defers to them (Apple's linker may leave none).
MACHO_UNWIND = {"__unwind_info": "unwind table", "__gcc_except_tab": "exception table"}


def check_macho(platform, data, version_mark, max_macos):
    """Checks a Mac library slice by slice: the slices its folder names, each
    exporting REALPluginMain alone, with its unwind and exception tables, the
    oldest macOS it states, the version; an arm64 slice must carry an ad-hoc
    signature (or any other) whose page hashes are right, since Apple silicon
    runs no unsigned code. Gives the dylibs the slices load (None when the
    file cannot be read), for the checks every platform shares."""
    try:
        found = [(cpu, macho.Slice(part)) for cpu, part in macho.slices(data)]
    except (macho.MachOError, struct.error, IndexError, ValueError) as e:
        fail("%s: the Mach-O file cannot be read: %s" % (platform, e))
        return None
    cpus = [cpu for cpu, _ in found]
    if sorted(cpus) != sorted(MAC_SLICES[platform]):
        fail("%s: slices %s, not %s" % (platform, ", ".join(sorted(macho.CPU_NAMES.get(c, hex(c)) for c in cpus)),
                                        ", ".join(sorted(macho.CPU_NAMES[c] for c in MAC_SLICES[platform]))))
    dylibs = []
    for cpu, sl in found:
        what = "%s (%s slice)" % (platform, sl.name)
        if sl.cputype != cpu:
            fail("%s: the slice header names cpu %#x" % (what, sl.cputype))
        # C names carry a leading underscore in Mach-O.
        if sl.exports != ["_REALPluginMain"]:
            fail("%s: exports %s, not _REALPluginMain alone" % (what, sorted(sl.exports)))
        dylibs += [path for _, path in sl.dylibs if path not in dylibs]
        missing = [label for name, label in MACHO_UNWIND.items() if not sl.sections.get(name)]
        deferred = sl.dwarf_unwind_count()
        if deferred and not sl.sections.get("__eh_frame"):
            missing.append("DWARF frame table (%d functions' unwind entries defer to it)" % deferred)
        if missing:
            fail("%s: no %s: an exception would end the host" % (what, " and no ".join(missing)))
        if sl.platform != macho.PLATFORM_MACOS or not sl.minimum:
            fail("%s: states no oldest macOS it runs on" % what)
        elif max_macos and tuple(map(int, sl.minimum.split("."))) > tuple(map(int, max_macos.split("."))):
            fail("%s: needs macOS %s, above the %s it must run on" % (what, sl.minimum, max_macos))
        if version_mark not in sl.data:
            fail("%s: the library does not carry \"%s\"" % (what, version_mark.decode()))
        if sl.signature is None:
            signed = "not signed"
            if cpu == macho.CPU_ARM64:
                fail("%s: not signed; Apple silicon loads no unsigned code" % what)
        else:
            adhoc, wrong = macho.signature(sl.data, *sl.signature)
            signed = "ad-hoc signed" if adhoc else "signed"
            if wrong:
                fail("%s: code signature broken: %s" % (what, wrong))
            else:
                signed += ", every page hash right"
        print("%s: macOS %s or later; loads %s; %s" % (what, sl.minimum, ", ".join(p for _, p in sl.dylibs), signed))
    return dylibs


def check_macho_release(platform, data, symbol_data):
    """A Mac library as released: each slice carries LC_UUID, by which a
    crash report names its build; the symbol file holds the same slices,
    each of the same UUID and the same code."""
    found = [macho.Slice(part) for _, part in macho.slices(data)]
    theirs = {}
    if symbol_data is not None:
        try:
            theirs = {cpu: macho.Slice(part) for cpu, part in macho.slices(symbol_data)}
        except (macho.MachOError, struct.error, IndexError, ValueError) as e:
            fail("%s: the symbol file cannot be read: %s" % (platform, e))
            symbol_data = None
    for sl in found:
        what = "%s (%s slice)" % (platform, sl.name)
        if not sl.uuid:
            fail("%s: no LC_UUID: a crash report cannot be matched to the build" % what)
            continue
        if not any(sl.uuid):
            fail("%s: its LC_UUID is all zeros" % what)
        print("%s: UUID %s" % (what, sl.uuid.hex()))
        if symbol_data is None:
            continue
        other = theirs.get(sl.cputype)
        if other is None or other.uuid != sl.uuid:
            fail("%s: the symbol file's UUID is not the library's" % what)
        elif not sl.section_data.get("__text") or other.section_data.get("__text") != sl.section_data["__text"]:
            fail("%s: the symbol file does not hold the library's code" % what)


def check_platforms_on_index(index, platforms):
    """The index must say, for each platform folder of the package, what it
    is built for and what of it ran: a row of its Platforms table each."""
    if "Platforms" not in index.headings:
        fail("index.html has no Platforms section")
        return
    stated = {row[0]: row for row in index.rows if len(row) >= 3}
    for platform in sorted(platforms):
        if platform not in stated:
            fail("index.html does not say what %s is built for and what of it ran here" % platform)


def pe_version_resource(data):
    """The file version (four numbers) of a PE image's VERSIONINFO resource,
    or None when it has none."""
    rva, offset = pe_directory(data, 2)
    if rva == 0:
        return None
    root = offset(rva)

    def first_entry(directory, wanted=None):
        named, ids = struct.unpack_from("<HH", data, directory + 12)
        for i in range(named + ids):
            name, target = struct.unpack_from("<II", data, directory + 16 + 8 * i)
            if wanted is None or name == wanted:
                return target
        return None

    target = first_entry(root, 16)  # RT_VERSION
    while target is not None and target & 0x80000000:  # name, then language level
        target = first_entry(root + (target & 0x7FFFFFFF))
    if target is None:
        return None
    data_rva, size = struct.unpack_from("<II", data, root + target)
    blob = data[offset(data_rva):offset(data_rva) + size]
    at = blob.find(struct.pack("<I", 0xFEEF04BD))  # VS_FIXEDFILEINFO's signature
    if at < 0:
        return None
    ms, ls = struct.unpack_from("<II", blob, at + 8)
    return (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)


def check_pe_release(platform, data, version, symbol_data):
    """A DLL as released: stripped, stamped 0, with the package's version in
    its version resource; its symbol file holds the same code."""
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    stamp, _, nsymbols = struct.unpack_from("<III", data, pe + 8)
    sections = pe_sections(data)
    debug = [n for n, _, _, _, _ in sections if n.startswith(".debug") or n.startswith("/")]
    if debug:
        fail("%s: the DLL carries debug sections (%s)" % (platform, ", ".join(debug)))
    # A stripped image may keep the string table of its long section names
    # (.eh_frame in 32-bit ones), which PointerToSymbolTable then points to.
    if nsymbols:
        fail("%s: the DLL carries a COFF symbol table (%d symbols)" % (platform, nsymbols))
    if stamp != 0:
        fail("%s: the DLL's PE time stamp is %#x, not the fixed 0" % (platform, stamp))
    found = pe_version_resource(data)
    want = tuple(int(x) for x in (version.split(".") + ["0"] * 4)[:4])
    if found is None:
        fail("%s: the DLL has no version resource" % platform)
    elif found != want:
        fail("%s: the DLL's version resource says %s, not %s" %
             (platform, ".".join(map(str, found)), version))
    if symbol_data is not None:
        code = {n: data[o:o + s] for n, _, _, o, s in sections if n == ".text"}
        theirs = {n: symbol_data[o:o + s] for n, _, _, o, s in pe_sections(symbol_data) if n == ".text"}
        if not code or code != theirs:
            fail("%s: the symbol file does not hold the DLL's code" % platform)
    if not failures_for(platform):
        print("%s: stripped, time stamp 0, version resource %s" % (platform, ".".join(map(str, found))))


def elf_sections(data):
    """{name: (type, flags, offset, size)} of an ELF file (little-endian)."""
    wide = data[4] == 2
    if wide:
        shoff, = struct.unpack_from("<Q", data, 0x28)
        shentsize, shnum, shstrndx = struct.unpack_from("<HHH", data, 0x3A)
        layout = "<IIQQQQ"
    else:
        shoff, = struct.unpack_from("<I", data, 0x20)
        shentsize, shnum, shstrndx = struct.unpack_from("<HHH", data, 0x2E)
        layout = "<IIIIII"
    headers = [struct.unpack_from(layout, data, shoff + i * shentsize) for i in range(shnum)]
    strtab = headers[shstrndx][4] if headers else 0
    return {data[strtab + h[0]:data.index(b"\0", strtab + h[0])].decode("latin-1"): (h[1], h[2], h[4], h[5])
            for h in headers}


def elf_build_id(data):
    """The descriptor of the NT_GNU_BUILD_ID note in a PT_NOTE segment, or None."""
    wide = data[4] == 2
    if wide:
        phoff, = struct.unpack_from("<Q", data, 0x20)
        phentsize, phnum = struct.unpack_from("<HH", data, 0x36)
    else:
        phoff, = struct.unpack_from("<I", data, 0x1C)
        phentsize, phnum = struct.unpack_from("<HH", data, 0x2A)
    for i in range(phnum):
        at = phoff + i * phentsize
        kind, = struct.unpack_from("<I", data, at)
        if kind != 4:  # PT_NOTE
            continue
        offset, size = (struct.unpack_from("<QQ", data, at + 8)[0], struct.unpack_from("<Q", data, at + 32)[0]) \
            if wide else (struct.unpack_from("<I", data, at + 4)[0], struct.unpack_from("<I", data, at + 16)[0])
        end = offset + size
        while offset + 12 <= end:
            namesz, descsz, note = struct.unpack_from("<III", data, offset)
            name_at = offset + 12
            desc_at = name_at + (namesz + 3) // 4 * 4
            if note == 3 and data[name_at:name_at + namesz] == b"GNU\0":
                return data[desc_at:desc_at + descsz]
            offset = desc_at + (descsz + 3) // 4 * 4
    return None


def check_elf_release(platform, data, symbol_data):
    """A Linux library as released: a GNU build-id, and a symbol file of the
    same build-id and the same code. True when the symbol file is the
    library's."""
    build_id = elf_build_id(data)
    if not build_id:
        fail("%s: the library has no GNU build-id" % platform)
        return False
    if not any(build_id):
        fail("%s: the library's build-id is all zeros (never filled in)" % platform)
    print("%s: build-id %s" % (platform, build_id.hex()))
    if symbol_data is None:
        return False
    mine, theirs = elf_sections(data), elf_sections(symbol_data)
    code = [n for n, (kind, flags, _, _) in mine.items() if flags & 4 and kind != 8]  # SHF_EXECINSTR
    if elf_build_id(symbol_data) != build_id:
        fail("%s: the symbol file's build-id is not the library's" % platform)
    elif not code or any(n not in theirs or data[mine[n][2]:mine[n][2] + mine[n][3]] !=
                         symbol_data[theirs[n][2]:theirs[n][2] + theirs[n][3]] for n in code):
        fail("%s: the symbol file does not hold the library's code" % platform)
    else:
        return True
    return False


# ARMv7 as Debian's armhf promises it: Thumb-2 and VFPv3-D16, no NEON. Two
# routines of libunwind save and restore d16-d31; they run only when the
# unwind tables of a frame name those registers, which code built for D16
# never does.
ARM_D32_ALLOWED = {"_ZN9libunwind13Registers_arm9saveVFPv3EPv", "_ZN9libunwind13Registers_arm12restoreVFPv3EPv"}


def arm_disassembly(objdump, path, features):
    """{address: (function, instruction)} of the code of an ARM ELF file, as
    a processor with these features decodes it; the mapping symbols of a
    file with its symbol table tell ARM code, Thumb code and data apart."""
    out = subprocess.run([objdump, "-d", "--triple=armv7a-linux-gnueabihf", "--mattr=" + features, path],
                         capture_output=True, text=True)
    if out.returncode != 0:
        return None
    code, function = {}, "?"
    for line in out.stdout.splitlines():
        m = re.match(r"[0-9a-f]+ <(.+)>:$", line)
        if m:
            function = m.group(1)
            continue
        m = re.match(r"\s*([0-9a-f]+):\s+(?:[0-9a-f]{2,8} )+\s*(.*)$", line)
        if m:
            code[int(m.group(1), 16)] = (function, m.group(2).strip())
    return code


def check_arm_baseline(platform, symbol_path):
    """No NEON and no VFP-D32 instruction in a Linux ARM library: every
    instruction decodes the same for the baseline as for a core with both."""
    objdump = next((o for o in ("llvm-objdump-19", "llvm-objdump") if shutil.which(o)), None)
    if objdump is None:
        print("NOT CHECKED: NEON and VFP-D32 in %s (no llvm-objdump)" % platform)
        return
    if symbol_path is None:
        print("NOT CHECKED: NEON and VFP-D32 in %s (no symbol file given to tell code from data)" % platform)
        return
    base = arm_disassembly(objdump, symbol_path, "+vfp3d16,-d32,-neon")
    d32 = arm_disassembly(objdump, symbol_path, "+vfp3,-neon")
    full = arm_disassembly(objdump, symbol_path, "+vfp3,+neon")
    if not base or not d32 or not full:
        fail("%s: %s cannot disassemble the library" % (platform, objdump))
        return
    found = {"NEON": [], "VFP-D32": []}
    allowed = 0
    for at, (function, text) in sorted(full.items()):
        if base.get(at) == (function, text):
            continue
        kind = "VFP-D32" if d32.get(at) == (function, text) else "NEON"
        if kind == "VFP-D32" and function in ARM_D32_ALLOWED:
            allowed += 1
            continue
        found[kind].append("%#x <%s>: %s" % (at, function, text))
    for kind, where in found.items():
        if where:
            fail("%s: %s instructions, which Debian's armhf baseline lacks: %d, e.g. %s" %
                 (platform, kind, len(where), "; ".join(where[:3])))
    if not found["NEON"] and not found["VFP-D32"]:
        print("%s: no NEON or VFP-D32 instruction (%d in libunwind's save and restore of d16-d31, "
              "run only for frames that use them)" % (platform, allowed))


def registrations(output):
    """What the last plugin ks-registrations loaded registered (a base plugin
    loaded before it is left out), without the line naming its file."""
    block = []
    for line in output.splitlines():
        if line.startswith("plugin "):
            block = []
        else:
            # Data sizes and field offsets follow the pointer size; the
            # declarations must be the same on every platform.
            line = re.sub(r"\(data \d+ bytes at \d+, ", "(", line)
            block.append(re.sub(r"field at \d+", "field", line))
    return block


class Links(html.parser.HTMLParser):
    def __init__(self):
        super().__init__()
        self.ids, self.links, self.scripts = set(), [], 0
        self.text = []
        self.headings, self.heading = [], None  # the text of each h1 to h3
        self.rows, self.cell = [], None  # table rows as lists of cell texts
        self.anchored = []  # (id, text) of each h3 with an id: a member's heading
        self.h3_id = None
        # The text of each list item that is a link to a member (an
        # inherited member), and the item being read.
        self.member_items, self.item, self.item_links_member = [], None, False

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        if "id" in a:
            self.ids.add(a["id"])
        if tag == "script" or any(k.startswith("on") for k in a):
            self.scripts += 1
        if tag in ("h1", "h2", "h3"):
            self.heading = []
            self.h3_id = a.get("id") if tag == "h3" else None
        if tag == "li":
            self.item, self.item_links_member = [], False
        if tag == "a" and self.item is not None and "#" in a.get("href", ""):
            self.item_links_member = True
        if tag == "tr":
            self.rows.append([])
        elif tag in ("td", "th") and self.rows:
            self.cell = []
        for key in ("href", "src"):
            if key in a:
                self.links.append(a[key])

    def handle_endtag(self, tag):
        if tag in ("h1", "h2", "h3") and self.heading is not None:
            text = "".join(self.heading).strip()
            self.headings.append(text)
            if tag == "h3" and self.h3_id is not None:
                self.anchored.append((self.h3_id, text))
            self.heading = None
        if tag in ("td", "th") and self.cell is not None:
            self.rows[-1].append("".join(self.cell).strip())
            self.cell = None
        if tag == "li" and self.item is not None:
            if self.item_links_member:
                self.member_items.append("".join(self.item).strip())
            self.item = None

    def handle_data(self, data):
        self.text.append(data)
        if self.heading is not None:
            self.heading.append(data)
        if self.cell is not None:
            self.cell.append(data)
        if self.item is not None:
            self.item.append(data)


def member_name(heading):
    """The name of the member a heading declares ("Const X = 1", "Delegate
    X(...)", "Enum X As T", "X As T", "X(...) as T")."""
    m = re.match(r"(?:Const |Delegate |Enum )?([A-Za-z_]\w*)", heading)
    return m.group(1) if m else ""


def declared(reference):
    """(page, heading) for every registered class, module and member, and
    (page, line) for each enumeration entry: what the pages must show, where.
    A class is on a page of its own, the module's members on the index."""
    headings, lines, page = [], [], None
    for line in reference:
        s = line.strip()
        m = re.match(r"class (\S+)", s)
        if m:
            short = m.group(1).split(".")[-1]
            page = short + ".html"
            headings.append((page, "Class " + short))
            continue
        m = re.match(r"module (\S+)", s)
        if m:
            page = "index.html"
            headings.append((page, "Module " + m.group(1)))
            continue
        m = re.match(r'(method|delegate|constant|shared method) "(.*)" flags', s)
        if m:
            prefix = {"delegate": "Delegate ", "constant": "Const "}.get(m.group(1), "")
            headings.append((page, prefix + m.group(2)))
            continue
        m = re.match(r"(property|shared property) (\S+) as (\S+)", s)
        if m:
            headings.append((page, m.group(2) + " As " + m.group(3)))
            continue
        m = re.match(r"enumeration (\S+) as (\S+)", s)
        if m:
            headings.append((page, "Enum " + m.group(1) + " As " + m.group(2)))
            continue
        m = re.match(r'"(.*)"$', s)  # an enumeration entry
        if m:
            lines.append((page, m.group(1)))
    return headings, lines


def check_folder_entries(infos, name, libraries):
    """Each folder of the layout has an entry of its own, as in the IDE's
    own packages, and every entry carries the one time of the package."""
    have = {i.filename for i in infos if i.is_dir()}
    want = [name + "/", name + "/Build Resources/"]
    want += [name + "/Build Resources/" + p + "/" for p in sorted(libraries)]
    want += [name + "/IDE Resources/", name + "/IDE Resources/Help/"]
    for folder in want:
        if folder not in have:
            fail("no folder entry " + folder)
    times = {i.date_time for i in infos}
    if len(times) > 1:
        fail("the entries carry %d different times, not the package's one: %s" %
             (len(times), ", ".join("%04d-%02d-%02d %02d:%02d:%02d" % t for t in sorted(times))))


def check_notices(z, pages, parsed, zlib_in):
    """The notices page is there, linked from the index, and names zlib with
    the version that the libraries carry, and only when one does."""
    if "notices.html" not in pages:
        fail("no notices page (notices.html)")
        return
    if "index.html" in parsed and "notices.html" not in parsed["index.html"].links:
        fail("index.html does not link to notices.html")
    text = z.read(pages["notices.html"]).decode("utf-8")
    for platform, version in sorted(zlib_in.items()):
        if not re.search(r"<td>(<a [^>]*>)?zlib(</a>)?</td><td>%s</td>" % re.escape(version), text):
            fail("notices.html does not name zlib %s, which the library for %s holds" % (version, platform))
    if not zlib_in and re.search(r"<td>(<a [^>]*>)?zlib(</a>)?</td>", text):
        fail("notices.html names zlib, which no library of the package holds")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("package")
    ap.add_argument("--name", required=True)
    ap.add_argument("--version", required=True)
    ap.add_argument("--reference", required=True, help="ks-registrations output of the native build")
    ap.add_argument("--host", action="append", default=[],
                    help="PLATFORM=command line that loads plugins in the stand-in host for it")
    ap.add_argument("--base", action="append", default=[],
                    help="PLATFORM=base plugin to load first, for that platform's host")
    ap.add_argument("--expect", action="append", default=[], help="a platform that must be present")
    ap.add_argument("--allow-needed", action="append", default=[],
                    help="libraries (comma-separated) a Linux library may need beyond the C library's")
    ap.add_argument("--max-glibc", help="the highest GLIBC_ symbol version a Linux library may need")
    ap.add_argument("--max-macos", help="the highest minimum macOS a Mac library may state (its oldest system)")
    ap.add_argument("--symbols", action="append", default=[],
                    help="PLATFORM=folder holding the symbol files of that platform's libraries")
    args = ap.parse_args()
    args.allow_needed = [n for a in args.allow_needed for n in a.split(",") if n]
    hosts = dict(h.split("=", 1) for h in args.host)
    bases = dict(b.split("=", 1) for b in args.base)
    symbol_dirs = dict(d.split("=", 1) for d in args.symbols)
    with open(args.reference) as f:
        reference = registrations(f.read())
    if not reference:
        fail("the reference registrations are empty")

    # --- readers ---
    try:
        with zipfile.ZipFile(args.package) as z:
            bad = z.testzip()
            if bad:
                fail("Python's zipfile: CRC mismatch in " + bad)
            infos = z.infolist()
    except zipfile.BadZipFile as e:
        fail("Python's zipfile cannot read the package: %s" % e)
        return 1
    for cmd in (["unzip", "-tq", args.package], ["7zz", "t", args.package], ["7z", "t", args.package]):
        if shutil.which(cmd[0]) is None:
            if cmd[0] != "7z":
                print("NOT CHECKED: %s is not installed" % cmd[0])
            continue
        r = subprocess.run(cmd, capture_output=True, text=True)
        if r.returncode != 0:
            fail("%s reports: %s" % (" ".join(cmd[:2]), (r.stdout + r.stderr)[-500:]))
        if cmd[0] == "7zz":
            break

    # --- layout ---
    build = args.name + "/Build Resources/"
    helpdir = args.name + "/IDE Resources/Help/"
    libraries, pages = {}, {}
    folders = {args.name, build.rstrip("/"), args.name + "/IDE Resources", helpdir.rstrip("/")}
    folders |= {build + p for p in PLATFORMS}
    seen = {}
    for info in infos:
        name = info.filename
        # Mac and Windows file systems ignore case: two such names are one file there.
        other = seen.setdefault(name.lower().rstrip("/"), name)
        if other is not name:
            fail("%s and %s differ only in case" % (other, name) if other != name else "%s is in the package twice" % name)
        mode = info.external_attr >> 16
        if stat.S_ISLNK(mode):
            fail("symbolic link in the package: " + name)
        if "__MACOSX" in name.split("/") or name.split("/")[-1] in (".DS_Store", "Thumbs.db"):
            fail("stray entry: " + name)
            continue
        if info.is_dir():
            # Folders are implied by the files and none is required, but a
            # folder entry must be one of the layout's own.
            if name.rstrip("/") not in folders:
                fail("unexpected folder: " + name)
            continue
        if info.compress_type not in (zipfile.ZIP_DEFLATED, zipfile.ZIP_STORED):
            fail("entry %s uses method %d" % (name, info.compress_type))
        if info.compress_type == zipfile.ZIP_STORED and info.file_size > 64:
            fail("entry %s is stored, not deflated" % name)
        if name.startswith(build):
            parts = name[len(build):].split("/")
            if len(parts) != 2 or parts[0] not in PLATFORMS or not parts[1]:
                fail("unexpected entry under Build Resources: " + name)
                continue
            if not parts[1].endswith(SUFFIX[PLATFORMS[parts[0]][0]]):
                fail("%s: %s is not named as a library of that platform (%s)" %
                     (parts[0], name, SUFFIX[PLATFORMS[parts[0]][0]]))
            if parts[0] in libraries:
                fail("more than one library for %s: %s" % (parts[0], name))
            libraries[parts[0]] = info
        elif name.startswith(helpdir):
            rest = name[len(helpdir):]
            if "/" in rest or not rest:
                fail("the Help folder must be flat: " + name)
                continue
            pages[rest] = info
        else:
            fail("unexpected entry: " + name)
    check_folder_entries(infos, args.name, libraries)
    for platform in args.expect:
        if platform not in libraries:
            fail("no library for " + platform)
    for platform in libraries:
        if args.expect and platform not in args.expect:
            fail("a library for %s, which nothing built for this package" % platform)
    if "index.html" not in pages:
        fail("no IDE Resources/Help/index.html")
    print("platforms: " + ", ".join(sorted(libraries)))

    with zipfile.ZipFile(args.package) as z, tempfile.TemporaryDirectory() as tmp:
        # --- libraries ---
        zlib_in = {}  # platform: the zlib version its library carries
        version_mark = ("%s version %s" % (args.name, args.version)).encode()
        for platform, info in sorted(libraries.items()):
            data = z.read(info)
            fmt, machine, bits, flags = binary_kind(data)
            want = PLATFORMS[platform]
            if (fmt, machine) != want[:2] or bits != want[2]:
                fail("%s: %s is %s machine %#x %d-bit, not what the folder names" %
                     (platform, info.filename, fmt, machine, bits))
                continue
            if platform == "Linux ARM" and not flags & EF_ARM_ABI_FLOAT_HARD:
                fail("%s: %s is not built for the hard-float ABI" % (platform, info.filename))
            path = os.path.join(tmp, platform.replace(" ", "_") + "_" + os.path.basename(info.filename))
            with open(path, "wb") as f:
                f.write(data)
            if fmt in ("macho", "fat"):
                # Exports and the version are checked slice by slice.
                needed = check_macho(platform, data, version_mark, args.max_macos)
                if needed is None:
                    continue
            else:
                exports = elf_exports(path) if fmt == "elf" else pe_exports(data)
                if exports != {"REALPluginMain"}:
                    fail("%s: exports %s, not REALPluginMain alone" % (platform, sorted(exports or [])))
            if fmt == "elf":
                needed, glibc = elf_needs(path)
                foreign = [n for n in needed if not ELF_SYSTEM.match(n)]
                glibc_text = "GLIBC_" + ".".join(map(str, glibc)) if glibc else "no versioned glibc symbol"
                print("%s: needs %s; %s at most" % (platform, ", ".join(needed) or "nothing", glibc_text))
                if args.max_glibc and glibc and glibc > tuple(int(x) for x in args.max_glibc.split(".")):
                    fail("%s: needs %s, above the GLIBC_%s it must run on" % (platform, glibc_text, args.max_glibc))
            elif fmt == "pe":
                needed = pe_imports(data)
                foreign = [n for n in needed if not PE_SYSTEM.match(n)]
                print("%s: imports %s" % (platform, ", ".join(needed) or "nothing"))
            else:
                foreign = [n for n in needed if not MACHO_SYSTEM.match(n)]
            allowed = [n for n in foreign if n in args.allow_needed]
            foreign = [n for n in foreign if n not in args.allow_needed]
            if allowed:
                print("NOT SELF-CONTAINED: %s needs %s (allowed by --allow-needed)" % (platform, ", ".join(allowed)))
            if foreign:
                fail("%s: needs %s, which a user's system does not bring" % (platform, ", ".join(foreign)))
            if fmt not in ("macho", "fat") and version_mark not in data:
                fail("%s: the library does not carry \"%s\"" % (platform, version_mark.decode()))
            symbol_path = None
            if platform in symbol_dirs:
                symbol_path = os.path.join(symbol_dirs[platform], os.path.basename(info.filename))
                if not os.path.isfile(symbol_path):
                    fail("%s: no symbol file %s" % (platform, symbol_path))
                    symbol_path = None
            symbol_data = None
            if symbol_path:
                with open(symbol_path, "rb") as f:
                    symbol_data = f.read()
            if fmt == "elf":
                same = check_elf_release(platform, data, symbol_data)
                if platform == "Linux ARM":
                    check_arm_baseline(platform, symbol_path if same else None)
            elif fmt == "pe":
                check_pe_release(platform, data, args.version, symbol_data)
            else:
                check_macho_release(platform, data, symbol_data)
            zlib = re.search(rb"(?:de|in)flate (\d+(?:\.\d+)+) Copyright", data)
            if zlib:
                zlib_in[platform] = zlib.group(1).decode()
            if platform not in hosts:
                print("NOT LOADED: %s (no stand-in host for it runs on this machine)" % platform)
                continue
            cmd = hosts[platform].split("\t") if "\t" in hosts[platform] else hosts[platform].split()
            # A Windows host under Wine is given Windows paths (Wine's Z: is /).
            as_host = (lambda p: "Z:" + os.path.abspath(p).replace("/", "\\")) if fmt == "pe" else (lambda p: p)
            if platform in bases:
                cmd.append(as_host(bases[platform]))
            cmd.append(as_host(path))
            r = subprocess.run(cmd, capture_output=True, text=True, timeout=300)
            got = registrations(r.stdout)
            if r.returncode != 0 or got != reference:
                fail("%s: loading in the stand-in host gave status %d and %s" %
                     (platform, r.returncode,
                      "the same registrations" if got == reference else "other registrations:\n" +
                      "\n".join(got[:20]) + "\n" + r.stderr[-500:]))
            else:
                print("loaded: %s, registrations as the native build's" % platform)

        # --- help pages ---
        parsed = {}
        for page, info in pages.items():
            if not page.endswith(".html"):
                continue
            p = Links()
            p.feed(z.read(info).decode("utf-8"))
            parsed[page] = p
            if p.scripts:
                fail("help page %s has scripts" % page)
        for page, p in parsed.items():
            for link in p.links:
                if re.match(r"[a-z][a-z0-9+.-]*:", link) or link.startswith("//"):
                    fail("help page %s links outside the package: %s" % (page, link))
                    continue
                target, _, fragment = link.partition("#")
                target = target or page
                if target not in pages:
                    fail("help page %s links to %s, which is not in the Help folder" % (page, link))
                elif fragment and (target not in parsed or fragment not in parsed[target].ids):
                    fail("help page %s links to %s, which has no such anchor" % (page, link))
        # Anchors are the members' names, so that links from elsewhere keep
        # their meaning when members are added; and each member is listed
        # once on its page, as a heading or as an inherited member.
        for page, p in sorted(parsed.items()):
            for anchor, heading in p.anchored:
                name = member_name(heading)
                if not name or (anchor != name and not anchor.startswith(name + "-")):
                    fail("help page %s: the anchor #%s of %s is not the member's name" % (page, anchor, heading))
            shown = [h for _, h in p.anchored] + p.member_items
            for twice in sorted({h for h in shown if shown.count(h) > 1}):
                fail("help page %s lists %s twice" % (page, twice))
        headings, lines = declared(reference)
        for page, heading in headings:
            if page not in parsed:
                fail("the help pages have no %s for %s" % (page, heading))
            elif heading not in parsed[page].headings:
                fail("the help pages do not show %s on %s" % (heading, page))
        for page, line in lines:
            if page in parsed and line not in "".join(parsed[page].text).splitlines():
                fail("the help pages do not show the enumeration entry %s on %s" % (line, page))
        if "index.html" in parsed and args.version not in "".join(parsed["index.html"].text):
            fail("index.html does not show the version " + args.version)
        if "index.html" in parsed:
            check_platforms_on_index(parsed["index.html"], libraries)
        check_notices(z, pages, parsed, zlib_in)

    print("%s: %s" % (args.package, "FAILED" if failures else "passed"))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
