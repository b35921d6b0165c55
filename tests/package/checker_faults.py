#!/usr/bin/env python3
"""The package checker must catch what a broken package looks like: each case
rewrites a good package with one fault and expects check_package.py to fail
and name it. A checker that passes everything would pass every package.

  checker_faults.py GOOD_PACKAGE WORK_DIR CHECK_ARGUMENTS...

CHECK_ARGUMENTS are those that make check_package.py pass GOOD_PACKAGE
(--name, --version, --reference, --expect, --host, --base, --symbols).

The release properties of libraries of other platforms (a DLL's stripping,
time stamp and version resource, an ARM library's instructions) are broken on
small libraries built here with the cross compilers, each first shown to
pass those checks; without a cross compiler those cases are skipped, said so.
"""
import os
import re
import shutil
import stat
import struct
import subprocess
import sys
import zipfile

import check_package
import macho
from check_package import pe_directory

here = os.path.dirname(os.path.abspath(__file__))
good, work, check_args = sys.argv[1], sys.argv[2], sys.argv[3:]
name = check_args[check_args.index("--name") + 1]
platform = check_args[check_args.index("--expect") + 1]
build = name + "/Build Resources/"
help_dir = name + "/IDE Resources/Help/"
os.makedirs(work, exist_ok=True)

with zipfile.ZipFile(good) as z:
    original = [(i.filename, z.read(i)) for i in z.infolist()]
library = next(n for n, _ in original if n.startswith(build + platform + "/") and not n.endswith("/"))


def entry(n, data, mode=None, method=zipfile.ZIP_DEFLATED, when=(2026, 1, 1, 0, 0, 0)):
    info = zipfile.ZipInfo(n, when)
    info.external_attr = (mode or (0o40755 if n.endswith("/") else 0o100644)) << 16
    info.compress_type = method
    return info, data


def rename(old, new):
    return lambda entries: [entry(n.replace(old, new, 1), d) for n, d in entries]


def add(*extra):
    return lambda entries: [entry(n, d) for n, d in entries] + [entry(*e) for e in extra]


def edit(target, change):
    return lambda entries: [entry(n, change(d) if n == target else d) for n, d in entries]


def edit_libraries(change):
    """Every library of the package changed alike."""
    return lambda entries: [entry(n, change(d) if n.startswith(build) and not n.endswith("/") else d)
                            for n, d in entries]


def drop(target):
    return lambda entries: [entry(n, d) for n, d in entries if n != target]


def with_stored(target):
    return lambda entries: [entry(n, d, method=zipfile.ZIP_STORED if n == target else zipfile.ZIP_DEFLATED)
                            for n, d in entries]


def index_link(link):
    return edit(help_dir + "index.html", lambda d: d.replace(b"</body>", link.encode() + b"</body>"))


def system_library(name):
    # A real library of this machine's architecture.
    for arch in ("x86_64", "aarch64"):
        path = "/usr/lib/%s-linux-gnu/%s" % (arch, name)
        if os.path.exists(path):
            with open(path, "rb") as f:
                return f.read()
    return None


other_lib = system_library("libz.so.1")  # exports much more, needs only libc
cxx_lib = system_library("libstdc++.so.6")  # needs libgcc_s.so.1
first_class_page = next(n for n, _ in original if n.startswith(help_dir) and n[len(help_dir):][:1].isupper())
notices = help_dir + "notices.html"
version = check_args[check_args.index("--version") + 1]


def retimed(target):
    return lambda entries: [entry(n, d, when=(2026, 1, 1, 0, 0, 2) if n == target else (2026, 1, 1, 0, 0, 0))
                            for n, d in entries]


def without_build_id(data):
    # The note's type 3 (NT_GNU_BUILD_ID) becomes another.
    return data.replace(b"\x04\x00\x00\x00\x14\x00\x00\x00\x03\x00\x00\x00GNU\x00",
                        b"\x04\x00\x00\x00\x14\x00\x00\x00\x7f\x00\x00\x00GNU\x00", 1)

# A link to a member of another page, and the page it points into: renaming
# that anchor must break the link.
member_link = next((m.group(1), m.group(2)) for n, d in original if n.startswith(help_dir)
                   for m in [re.search(rb'href="([A-Za-z]\w*\.html)#(\w[\w-]*)"', d)] if m)
member_page = help_dir + member_link[0].decode()
# A page that lists inherited members, and its first such item.
inherited_page, inherited_item = next((n, m.group(0)) for n, d in original if n.startswith(help_dir)
                                      for m in [re.search(rb'<li><a href="[^"]*#[^"]*">.*?</li>\n', d)] if m)

CASES = [
    ("stray file", add((name + "/notes.txt", b"x")), "unexpected entry: " + name + "/notes.txt"),
    ("resource fork folder", add(("__MACOSX/" + name + "/._index.html", b"x")), "stray entry: __MACOSX/"),
    ("Finder file", add((help_dir + ".DS_Store", b"x")), "stray entry: " + help_dir + ".DS_Store"),
    ("stray folder", add((name + "/Resources/", b"", 0o40755)), "unexpected folder: " + name + "/Resources/"),
    ("folder name in the wrong case", rename(build + platform + "/", build + platform.lower().title() + "/"),
     "no library for " + platform),
    ("platform unknown to the IDE", rename(build + platform + "/", build + "Linux amd64/"),
     "unexpected entry under Build Resources: " + build + "Linux amd64/"),
    ("library under a folder of another architecture",
     rename(build + platform + "/", build + ("Linux ARM" if platform != "Linux ARM" else "Linux X86") + "/"),
     "not what the folder names"),
    ("library one folder deeper", rename(build + platform + "/", build + platform + "/lib/"),
     "unexpected entry under Build Resources"),
    ("entry twice", add((help_dir + "index.html", b"<p>x</p>")), "is in the package twice"),
    ("names differing only in case", add((help_dir + "Index.html", b"<p>x</p>")), "differ only in case"),
    ("symbolic link", add((help_dir + "link.html", b"index.html", 0o120777)), "symbolic link in the package"),
    ("Help folder not flat", add((help_dir + "img/a.html", b"<p>x</p>")), "the Help folder must be flat"),
    ("library stored, not deflated", with_stored(library), "is stored, not deflated"),
    ("library without the version", edit(library, lambda d: d.replace(b" version ", b" Version ")),
     "does not carry"),
    ("link to a missing page", index_link('<a href="Nowhere.html">x</a>'), "which is not in the Help folder"),
    ("link to a missing anchor", index_link('<a href="index.html#nothing">x</a>'), "which has no such anchor"),
    ("link outside the package", index_link('<a href="https://example.com/">x</a>'), "links outside the package"),
    ("script in a page", index_link("<script>x()</script>"), "has scripts"),
    ("class page missing", drop(first_class_page), "the help pages have no " + first_class_page[len(help_dir):]),
    # A member whose heading is gone from its page while its name still
    # appears in other text.
    ("member heading missing", edit(first_class_page, lambda d: re.sub(rb"<h3 id=\"([^\"]*)\"><code>[^<]*</code></h3>",
                                                                      rb'<h3 id="\1"></h3>', d, count=1)),
     "the help pages do not show "),
    ("index without the platforms", edit(help_dir + "index.html",
                                         lambda d: re.sub(rb"<h2>Platforms</h2>.*?(?=<h2>)", b"", d, flags=re.S)),
     "index.html has no Platforms section"),
    ("index without a platform's row", edit(help_dir + "index.html",
                                            lambda d: d.replace(b"<td>" + platform.encode() + b"</td>", b"<td></td>")),
     "index.html does not say what %s is built for" % platform),
    ("member anchor renamed", edit(member_page, lambda d: d.replace(b'id="' + member_link[1] + b'"',
                                                                    b'id="' + member_link[1] + b'-x"', 1)),
     "links to %s#%s, which has no such anchor" % (member_link[0].decode(), member_link[1].decode())),
    ("numbered anchor", edit(first_class_page, lambda d: re.sub(rb'<h3 id="[^"]*">', b'<h3 id="method-1">', d,
                                                                count=1)),
     "is not the member's name"),
    ("member listed twice", edit(inherited_page, lambda d: d.replace(inherited_item, inherited_item * 2, 1)),
     "help page %s lists " % inherited_page[len(help_dir):]),
    ("index without the version", edit(help_dir + "index.html", lambda d: d.replace(version.encode(), b"0.0.0")),
     "index.html does not show the version"),
    ("folder without its entry", drop(help_dir), "no folder entry " + help_dir),
    ("entries of two times", retimed(first_class_page), "the entries carry 2 different times"),
    ("no notices page", drop(notices), "no notices page"),
    ("notices not linked from the index", edit(help_dir + "index.html",
                                                lambda d: d.replace(b'<a href="notices.html">', b"<a>")),
     "index.html does not link to notices.html"),
    ("library without a build-id", edit(library, without_build_id), "the library has no GNU build-id"),
]
zlib_mark = rb"(de|in)flate ([0-9.]+) Copyright"
if re.search(zlib_mark, dict(original)[library]):
    CASES += [
        ("notices without zlib", edit(notices, lambda d: re.sub(rb"<tr><td>(<a [^>]*>)?zlib.*?</tr>", b"", d)),
         "notices.html does not name zlib"),
        ("notices naming zlib that no library holds",
         edit_libraries(lambda d: re.sub(zlib_mark, rb"\1flate \2 copyright", d)),
         "notices.html names zlib, which no library of the package holds"),
    ]
else:
    print("SKIPPED: the notices' zlib faults (this library does not hold zlib: it loads the system's)")
if other_lib:
    CASES.append(("library exporting more than the entry point", edit(library, lambda d: other_lib),
                  "not REALPluginMain alone"))
if cxx_lib:
    CASES.append(("library needing what a user's system lacks", edit(library, lambda d: cxx_lib),
                  "needs libgcc_s.so.1, which a user's system does not bring"))
    if "--max-glibc" in check_args:  # this build's glibc is newer than the oldest one supported
        CASES.append(("library needing a newer glibc", edit(library, lambda d: cxx_lib),
                      "above the GLIBC_%s it must run on" % check_args[check_args.index("--max-glibc") + 1]))

# --- Mac libraries: each check of a universal file, broken in one slice ---

def in_slice(cpu, change):
    """A change of one slice of a universal file, the others left as they are."""
    def apply(data):
        out, at = bytearray(data), 8
        for _ in range(struct.unpack_from(">I", data, 4)[0]):
            cputype, _sub, offset, size, _align = struct.unpack_from(">iiIII", data, at)
            at += 20
            if cputype & 0xFFFFFFFF == cpu:
                part = bytes(change(macho.Slice(data[offset:offset + size])))
                assert len(part) == size, "a slice must keep its size"
                out[offset:offset + size] = part
        return bytes(out)
    return apply


def put(data, at, new):
    return data[:at] + new + data[at + len(new):]


def load_command(sl, cmd):
    return next(at for c, at, _ in sl.commands if c == cmd)


def renamed_export(sl):
    off, size = sl.export_trie
    at = sl.data.index(b"_REALPluginMain", off, off + size)
    return put(sl.data, at, b"_REALPluginMaim")


def other_dylib(sl):
    at = sl.data.index(b"/usr/lib/libSystem.B.dylib")
    return put(sl.data, at, b"/opt/lib/libSystem.B.dylib")


def no_minimum(sl):
    return put(sl.data, load_command(sl, macho.LC_BUILD_VERSION), struct.pack("<I", 0x7FFF))


def minimum_14(sl):
    return put(sl.data, load_command(sl, macho.LC_BUILD_VERSION) + 12, struct.pack("<I", 14 << 16))


def no_section(name):
    # One letter of the section's name changed: the table is gone for the loader.
    return lambda sl: put(sl.data, sl.section_at[name] + len(name) - 1, b"X")


def no_uuid(sl):
    return put(sl.data, load_command(sl, macho.LC_UUID), struct.pack("<I", 0x7FFF))


def other_uuid(sl):
    at = load_command(sl, macho.LC_UUID) + 8
    return put(sl.data, at, bytes([sl.data[at] ^ 1]))


def unsigned(sl):
    return put(sl.data, load_command(sl, macho.LC_CODE_SIGNATURE), struct.pack("<I", 0x7FFF))


def changed_after_signing(sl):
    at = sl.data.index(b"version ")  # a byte of the version text, in a signed page
    return put(sl.data, at, b"V")


def mac_cases(library):
    arm, intel = macho.CPU_ARM64, macho.CPU_X86_64

    def arm_only(data):
        # A universal file of the arm64 slice alone, at the 16 KiB alignment of arm64.
        part = next(p for cpu, p in macho.slices(data) if cpu == arm)
        header = struct.pack(">IIiiIII", macho.FAT_MAGIC, 1, arm, 0, 1 << 14, len(part), 14)
        return header + bytes((1 << 14) - len(header)) + part

    cases = [
        ("Mac library with one slice", edit(library, arm_only), "slices arm64, not arm64, x86_64"),
        ("Mac slice exporting another name", edit(library, in_slice(intel, renamed_export)),
         "(x86_64 slice): exports ['_REALPluginMaim'], not _REALPluginMain alone"),
        ("Mac slice loading a library a Mac lacks", edit(library, in_slice(arm, other_dylib)),
         "needs /opt/lib/libSystem.B.dylib, which a user's system does not bring"),
        ("Mac slice stating no oldest macOS", edit(library, in_slice(intel, no_minimum)),
         "(x86_64 slice): states no oldest macOS"),
        ("Mac slice for a newer macOS", edit(library, in_slice(arm, minimum_14)), "needs macOS 14.0, above"),
        ("arm64 slice unsigned", edit(library, in_slice(arm, unsigned)), "(arm64 slice): not signed"),
        ("Mac slice without its LC_UUID", edit(library, in_slice(intel, no_uuid)), "(x86_64 slice): no LC_UUID"),
        ("arm64 slice changed after signing", edit(library, in_slice(arm, changed_after_signing)),
         "(arm64 slice): code signature broken: the hash of page"),
    ]
    if "--symbols" in check_args:
        cases.append(("Mac slice of another build than its symbol file", edit(library, in_slice(arm, other_uuid)),
                      "(arm64 slice): the symbol file's UUID is not the library's"))
    tables = dict(check_package.MACHO_UNWIND, __eh_frame="DWARF frame table")
    for name, label in tables.items():
        cases.append(("Mac slice without its " + label, edit(library, in_slice(intel, no_section(name))),
                      "(x86_64 slice): no " + label))
    return cases


# --- Windows on ARM64: the PE checks on its DLL ---

def first_export_name_at(data):
    """Offset of the first name in a PE image's export name table."""
    rva, offset = pe_directory(data, 0)
    names = offset(struct.unpack_from("<I", data, offset(rva) + 32)[0])
    return offset(struct.unpack_from("<I", data, names)[0])


def import_name_at(data, dll):
    """Offset of the name of the imported DLL `dll` (any case) in a PE image."""
    rva, offset = pe_directory(data, 1)
    d = offset(rva)
    while struct.unpack_from("<I", data, d + 12)[0]:  # one descriptor per DLL
        at = offset(struct.unpack_from("<I", data, d + 12)[0])
        if data[at:data.index(b"\0", at)].lower() == dll:
            return at
        d += 20
    raise ValueError("no import of " + dll.decode())


def arm64_pe_cases(library):
    def machine(data):
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        return put(data, pe + 4, struct.pack("<H", 0x8664))

    def export(data):
        return put(data, first_export_name_at(data), b"REALPluginMaim")

    def imports(data):
        return put(data, import_name_at(data, b"msvcrt.dll"), b"libgcc.dll")

    return [
        ("ARM64 DLL of another machine", edit(library, machine), "machine 0x8664 64-bit, not what the folder names"),
        ("ARM64 DLL exporting another name", edit(library, export), "exports ['REALPluginMaim'], not REALPluginMain alone"),
        ("ARM64 DLL importing a DLL Windows lacks", edit(library, imports),
         "needs libgcc.dll, which a user's system does not bring"),
    ]


for folder, cases in (("Mac Universal", mac_cases), ("Windows arm64", arm64_pe_cases)):
    found = next((n for n, _ in original if n.startswith(build + folder + "/") and not n.endswith("/")), None)
    if found:
        CASES += cases(found)

def with_library(platform, data, file_name=os.path.basename(library)):
    """The package with a library for `platform` in place of its own or beside
    the others (the checker then also reports it as not built: beside the point)."""
    target = build + platform + "/" + file_name

    def mutate(entries):
        kept = [entry(n, d) for n, d in entries if not n.startswith(build + platform + "/")]
        return kept + [entry(build + platform + "/", b""), entry(target, data)]
    return mutate


def cross_built(compiler, source, output, *flags):
    """Builds a small library with a cross compiler; None when it is missing."""
    if shutil.which(compiler) is None:
        return None
    src = output + (".rc" if compiler.endswith("windres") else ".c")
    with open(src, "w") as f:
        f.write(source)
    subprocess.run([compiler, *flags, src, "-o", output], check=True, capture_output=True)
    with open(output, "rb") as f:
        return f.read()


# A DLL that passes the release checks: stripped at link, time stamp 0, a
# version resource of the package's version; then each broken.
PE_FAULTS = {"debug": "the DLL carries debug sections", "symbols": "the DLL carries a COFF symbol table",
             "stamp": "PE time stamp is 0x5eb63bbb, not the fixed 0", "resource": "the DLL has no version resource"}
major, minor, patch = (version.split(".") + ["0", "0"])[:3]
rc = cross_built("x86_64-w64-mingw32-windres",
                 '1 VERSIONINFO FILEVERSION %s,%s,%s,0 PRODUCTVERSION %s,%s,%s,0 FILETYPE 2\n'
                 'BEGIN BLOCK "StringFileInfo" BEGIN BLOCK "040904B0" BEGIN VALUE "FileVersion", "%s" END END END\n'
                 % (major, minor, patch, major, minor, patch, version), os.path.join(work, "version.o"))
dll_source = "__declspec(dllexport) int REALPluginMain(void) { return 0; }\n"
binary_cases = []
if rc is None or shutil.which("x86_64-w64-mingw32-gcc") is None:
    print("SKIPPED: the DLL's release faults (no x86_64-w64-mingw32-gcc and windres here)")
else:
    dll = lambda name, *flags: cross_built("x86_64-w64-mingw32-gcc", dll_source, os.path.join(work, name),
                                           "-shared", "-Wl,--no-insert-timestamp", os.path.join(work, "version.o"),
                                           *flags)
    good_dll = dll("good.dll", "-s")

    def restamped(d):
        pe = struct.unpack_from("<I", d, 0x3C)[0]
        return d[:pe + 8] + struct.pack("<I", 0x5EB63BBB) + d[pe + 12:]

    def without_resources(d):
        pe = struct.unpack_from("<I", d, 0x3C)[0]
        at = pe + 24 + 112 + 8 * 2  # PE32+: the resource directory's entry
        return d[:at] + bytes(8) + d[at + 8:]

    with_windows = lambda data: with_library("Windows x86-64", data, name + ".dll")
    binary_cases += [
        ("release DLL", with_windows(good_dll), [], list(PE_FAULTS.values())),
        ("DLL with debug sections and its symbols", with_windows(dll("debug.dll", "-g")),
         [PE_FAULTS["debug"], PE_FAULTS["symbols"]], []),
        ("DLL with another time stamp", with_windows(restamped(good_dll)), [PE_FAULTS["stamp"]], []),
        ("DLL without a version resource", with_windows(without_resources(good_dll)),
         [PE_FAULTS["resource"]], []),
    ]

# ARM libraries with one instruction each that the armhf baseline lacks,
# checked against themselves as symbol files.
arm_libs = {}
for what, asm in (("arm-baseline", "vadd.f64 d0, d1, d2"), ("arm-neon", ".fpu neon\\n vadd.i8 q0, q1, q2"),
                  ("arm-d32", ".fpu vfpv3\\n vadd.f64 d16, d1, d2")):
    os.makedirs(os.path.join(work, what), exist_ok=True)
    arm_libs[what] = cross_built("arm-linux-gnueabihf-gcc", 'void f(void) { __asm__ volatile("%s"); }\n' % asm,
                                 os.path.join(work, what, os.path.basename(library)), "-shared", "-fPIC", "-O2")
if None in arm_libs.values() or not (shutil.which("llvm-objdump-19") or shutil.which("llvm-objdump")):
    print("SKIPPED: the ARM instruction faults (no arm-linux-gnueabihf-gcc or llvm-objdump here)")
else:
    arm_faults = ["Linux ARM: NEON instructions", "Linux ARM: VFP-D32 instructions"]
    for what, expected, absent in (("arm-baseline", [], arm_faults), ("arm-neon", [arm_faults[0]], [arm_faults[1]]),
                                   ("arm-d32", [arm_faults[1]], [arm_faults[0]])):
        binary_cases.append((what + " library", with_library("Linux ARM", arm_libs[what]), expected, absent,
                             ["--symbols", "Linux ARM=" + os.path.join(work, what)]))


def without(args, *options):
    """args without the given options and their values."""
    return [a for i, a in enumerate(args) if a not in options and (i == 0 or args[i - 1] not in options)]


def write(path, entries):
    with zipfile.ZipFile(path, "w") as z:
        for info, data in entries:
            if stat.S_ISDIR(info.external_attr >> 16):
                info.compress_type = zipfile.ZIP_STORED
            z.writestr(info, data)


status = 0
for case in binary_cases:
    what, mutate, expected, absent = case[:4]
    path = os.path.join(work, what.replace(" ", "_") + ".xojo_plugin")
    write(path, mutate(original))
    args = without(check_args, "--host", "--base") + (case[4] if len(case) > 4 else [])
    r = subprocess.run([sys.executable, os.path.join(here, "check_package.py"), path] + args,
                       capture_output=True, text=True)
    for e in expected:
        if e not in r.stdout:
            print("FAIL: %s: no \"%s\" in:\n%s" % (what, e, r.stdout))
            status = 1
    for a in absent:
        if a in r.stdout:
            print("FAIL: %s: the checker reports \"%s\" of a library without that fault:\n%s" % (what, a, r.stdout))
            status = 1

for what, mutate, expected in CASES:
    path = os.path.join(work, what.replace(" ", "_") + ".xojo_plugin")
    write(path, mutate(original))
    # Loading is left out (the host costs a process per library), and what
    # the good package is allowed to need is not allowed the library that
    # needs too much.
    args = without(check_args, "--host", "--base")
    if what.startswith("library needing"):
        args = without(args, "--allow-needed")
    r = subprocess.run([sys.executable, os.path.join(here, "check_package.py"), path] + args,
                       capture_output=True, text=True)
    if r.returncode == 0:
        print("FAIL: %s: the checker passed it" % what)
        status = 1
    elif expected not in r.stdout:
        print("FAIL: %s: no \"%s\" in:\n%s" % (what, expected, r.stdout))
        status = 1

# The registrations a library gives in the host must be the native build's:
# the good package against a reference with one member more.
reference = check_args[check_args.index("--reference") + 1]
with open(reference) as f:
    lines = f.read().splitlines()
extra_ref = os.path.join(work, "reference_plus_one")
with open(extra_ref, "w") as f:
    f.write("\n".join(lines + ['    method "Extra() as Boolean" flags 4']) + "\n")
args = list(check_args)
args[args.index("--reference") + 1] = extra_ref
r = subprocess.run([sys.executable, os.path.join(here, "check_package.py"), good] + args,
                   capture_output=True, text=True)
if r.returncode == 0 or "other registrations" not in r.stdout:
    print("FAIL: registrations differ: not reported in:\n" + r.stdout)
    status = 1
print("checker faults: %s" % ("FAILED" if status else "every fault reported"))
sys.exit(status)
