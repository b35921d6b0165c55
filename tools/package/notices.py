#!/usr/bin/env python3
"""Writes the notices page of a package's help: every component that is
linked into one of the package's libraries besides our own code, with its
version, its licence and its licence text, unless that licence asks binaries
to carry none.

  notices.py --name NAME --help-dir DIR PLATFORM=LIBRARY...

What a library links is read from its linker map, which its build keeps in
symbols/ beside plugins/ (LIBRARY.map), and the versions and licence files
from that build's record of its toolchain (symbols/components.txt); see
cmake/KsRelease.cmake. An input of the map that is neither this repository's
nor a component of the table below stops the page: nothing is linked in
unnoticed. DIR/notices.html is written and DIR/index.html gets a link to it.
"""
import argparse
import html
import os
import re
import sys

REPO = os.path.realpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))


def fail(message):
    sys.exit("notices.py: " + message)


def read(path):
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read()
    except OSError as e:
        fail("cannot read %s: %s" % (path, e.strerror))


def split_member(inp):
    a = re.match(r"(.*?\.a)\((.*)\)$", inp)
    return (a.group(1), a.group(2)) if a else (inp, None)


def macho_inputs(map_text):
    """ld64.lld's map, one per slice (a universal library's are joined one
    after the other): the files of the symbols kept, by slice."""
    found = set()
    for block in re.split(r"(?m)^(?=# Path: )", map_text):
        arch = re.search(r"^# Arch: (\S+)", block, re.M)
        if not arch or "\n# Symbols:\n" not in block:
            continue
        files = {}
        for m in re.finditer(r"^\[\s*(\d+)\] (.+)$", block.split("\n# Sections:", 1)[0], re.M):
            files[int(m.group(1))] = m.group(2)
        kept = block.split("\n# Symbols:\n", 1)[1].split("\n# Dead Stripped Symbols:", 1)[0]
        for m in re.finditer(r"^0x[0-9A-Fa-f]+\t0x[0-9A-Fa-f]+\t\[\s*(\d+)\] ", kept, re.M):
            path = files.get(int(m.group(1)), "")
            # The linker's own stubs, and a dylib's interface, which is no code inside.
            if path and path != "linker synthesized" and not path.endswith(".tbd"):
                found.add((arch.group(1),) + split_member(path))
    return found


def coff_inputs(map_text):
    """lld-link's map in the form of Microsoft's linker: each symbol kept
    with its "library:object" (the library by its name alone) or its object."""
    found = set()
    for m in re.finditer(r"^ [0-9a-f]{4}:[0-9a-f]{8} +\S+ +[0-9a-f]{16} (?:[fi ] )*\s*(\S+)$", map_text, re.M):
        inp = m.group(1)
        if inp == "<linker-defined>":
            continue
        lib, _, member = inp.partition(":")
        found.add((None, lib, member or None))
    return found


def linked_inputs(map_text):
    """The files a linker map shows linked, as (slice, archive, member) for
    an archive member and (slice, file, None) for an object file; the slice
    is None but in a universal Mac library's maps. GNU ld lists the archive
    members it took and LOADs every object; lld names the file of every
    input section it kept; ld64.lld and lld-link name the file of every
    symbol."""
    if map_text.startswith("# Path: "):
        return macho_inputs(map_text)
    if "Publics by Value" in map_text:
        return coff_inputs(map_text)
    found = set()
    if "Linker script and memory map" in map_text:  # GNU ld
        members = map_text.split("Archive member included", 1)[-1].split("\n\n", 2)
        block = members[1] if len(members) > 1 else ""
        for line in block.splitlines():
            m = re.match(r"(\S.*?\.a)\((.*)\)$", line)
            if m:
                found.add((None, m.group(1), m.group(2)))
        for m in re.finditer(r"^LOAD (.+)$", map_text, re.M):
            # Archives count by their members; shared libraries are not inside.
            if not re.search(r"\.a$|\.so(\.\d+)*$", m.group(1)):
                found.add((None, m.group(1), None))
    else:  # lld: VMA LMA Size Align Out In Symbol
        for line in map_text.splitlines():
            m = re.match(r"[ \t]*[0-9a-f]+[ \t]+[0-9a-f]+[ \t]+[0-9a-f]+[ \t]+\d+[ \t]+(\S[^:]*):\(", line)
            if not m:
                continue
            found.add((None,) + split_member(m.group(1)))
    return found


def first_comment(text):
    m = re.match(r"\s*/\*(.*?)\*/", text, re.S)
    return m.group(1).strip("\n") if m else None


def dep5(path, wanted):
    """From a machine-readable Debian copyright file, the paragraphs whose
    Files name a path that `wanted` accepts, and the texts of the licences
    they name."""
    paragraphs = []
    for block in re.split(r"\n\s*\n", read(path)):
        fields, key = {}, None
        for line in block.splitlines():
            m = re.match(r"([A-Za-z-]+):\s?(.*)$", line)
            if m and not line[0].isspace():
                key = m.group(1)
                fields[key] = [m.group(2)]
            elif key:
                fields[key].append(line[1:] if line.startswith(" ") else line.strip())
        paragraphs.append(fields)
    texts = {p["License"][0]: p["License"][1:] for p in paragraphs if "License" in p and "Files" not in p}
    out, names = [], []
    for p in paragraphs:
        files = " ".join(p.get("Files", [])).split()
        if not files or not any(wanted(f) for f in files):
            continue
        licence = p["License"][0]
        body = p["License"][1:]
        out.append("Files: %s\nCopyright: %s\nLicense: %s" % (
            " ".join(files), "\n           ".join(x.strip() for x in p.get("Copyright", [])), licence))
        if body:
            out[-1] += "\n" + "\n".join("" if x == "." else x for x in body)
        elif licence not in names:
            names.append(licence)
    for n in names:
        if n in texts:
            out.append("License: %s\n%s" % (n, "\n".join("" if x == "." else x for x in texts[n])))
    return "\n\n".join(out)


# The components that can be linked in, first match wins:
#   (title, test on (archive or object path, member), version, licence, text)
# version and text take the build's facts (components.txt); text gives None
# where the licence asks for no text in binaries.
def fact(facts, key):
    if key not in facts:
        fail("the build recorded no %s (symbols/components.txt)" % key)
    return facts[key]


def base(path):
    return os.path.basename(path)


def named(*names):
    """A test on an archive's or object's name: libz.a, or in a map that
    names libraries without their folder and suffix (lld-link's), libz. A
    name ending in "-" also takes what follows it (a copy named by its hash)."""
    return lambda p, m: any(base(p) == n or (n.endswith("-") and base(p).startswith(n)) for n in names)


def llvm_runtime(title, names, folder):
    """A part of LLVM's C++ run-time as Zig builds it and links it in."""
    return (title, named(*names),
            lambda f: "LLVM " + fact(f, "llvm.version") + ", as Zig " + fact(f, "zig.version") + " builds it",
            "Apache-2.0 WITH LLVM-exception; older parts under the University of Illinois/NCSA and MIT licences",
            lambda f: read(os.path.join(fact(f, "zig.lib"), folder, "LICENSE.TXT")))


MINGW_LIB = re.compile(r"^/usr/(x86_64|i686)-w64-mingw32/lib/")
# The parts of mingw-w64 that Zig builds for a DLL: start-up code, the C
# run-time's additions and the import libraries (whose members are the DLLs
# they import from).
ZIG_MINGW = named("mingw32", "mingwex", "msvcrt-os", "uuid", "dllcrt2.obj", "crt2.obj")
COMPONENTS = [
    ("zlib", named("libz.a", "libz"),
     lambda f: fact(f, "zlib.version"), "zlib",
     lambda f: first_comment(read(fact(f, "zlib.header")))),
    ("ISA-L", named("libisal.a", "libisal"),
     lambda f: fact(f, "isal.version"), "BSD-3-Clause",
     lambda f: read(fact(f, "isal.licence"))),
    llvm_runtime("libc++ (LLVM's C++ standard library)", ("libc++.a", "c++"), "libcxx"),
    llvm_runtime("libc++abi (LLVM's C++ ABI library)", ("libc++abi.a", "c++abi"), "libcxxabi"),
    llvm_runtime("libunwind (LLVM's unwinder)", ("libunwind.a", "unwind", "unwind-"), "libunwind"),
    ("Zig's compiler run-time (compiler_rt)", named("libcompiler_rt.a", "compiler_rt"),
     lambda f: "Zig " + fact(f, "zig.version"), "MIT",
     lambda f: read(os.path.join(fact(f, "zig.lib"), "..", "LICENSE"))),
    ("Zig's stack protector (ssp: the stack guard and checked string functions)", named("ssp"),
     lambda f: "Zig " + fact(f, "zig.version"), "MIT",
     lambda f: read(os.path.join(fact(f, "zig.lib"), "..", "LICENSE"))),
    ("mingw-w64 run-time (start-up code, C run-time additions, import libraries)",
     lambda p, m: ZIG_MINGW(p, m) or (m or "").lower().endswith(".dll"),
     lambda f: "mingw-w64 " + fact(f, "mingw.version") + ", as Zig " + fact(f, "zig.version") + " builds it",
     "ZPL-2.1 and others, per file",
     lambda f: read(fact(f, "mingw.licence"))),
    ("GNU C Library: start-up code and static parts (crti.o, crtn.o, libc_nonshared.a)",
     lambda p, m: base(p) in ("crti.o", "crtn.o", "libc_nonshared.a") and not MINGW_LIB.match(p),
     lambda f: ("as Zig " + fact(f, "zig.version") + " carries it") if "zig.version" in f
     else fact(f, "glibc.version"),
     "LGPL-2.1-or-later (crti.o and crtn.o with the exception that lifts its conditions for programs "
     "they are linked into)",
     lambda f: read(fact(f, "lgpl.text"))),
    ("winpthreads (the mingw-w64 POSIX threads library)",
     lambda p, m: MINGW_LIB.match(p) and base(p) in ("libwinpthread.a", "libpthread.a"),
     lambda f: "mingw-w64 " + fact(f, "mingw.version"), "MIT (expat) and BSD-3-Clause",
     lambda f: dep5(fact(f, "mingw.copyright"),
                    lambda x: x.startswith("mingw-w64-libraries/winpthreads/") and "/tests" not in x)),
    ("mingw-w64 run-time (start-up code, C run-time additions, import libraries)",
     lambda p, m: MINGW_LIB.match(p),
     lambda f: "mingw-w64 " + fact(f, "mingw.version"), "ZPL-2.1 and others, per file",
     lambda f: dep5(fact(f, "mingw.copyright"), lambda x: x == "*" or x.startswith("mingw-w64-crt/"))),
    ("GCC run-time libraries (libstdc++, libgcc, libssp and the start files, as linked)",
     lambda p, m: os.path.normpath(p).startswith("/usr/lib/gcc/"),
     lambda f: "GCC " + fact(f, "gcc.version"), "GPL-3.0-or-later WITH GCC-exception-3.1",
     lambda f: None),
]
EXCEPTION_NOTE = {
    "GPL-3.0-or-later WITH GCC-exception-3.1":
        "The GCC Runtime Library Exception allows these parts in a program or library under any "
        "licence, without further conditions.",
}


# What the build makes of this repository's code: CMake's objects, resource
# files and the project's own archives (ks_*).
OWN = re.compile(r"\.(c|cpp)\.o(bj)?$|\.rc\.(res|obj)$|^libks_\w*(\.a)?$")


def ours(path, member):
    """Of this repository: a file under it, or named relative to the build
    folder as the build names its own; the linker's own (<internal>)."""
    if path.startswith("<"):
        return True
    if os.path.isabs(path):
        return os.path.realpath(path).startswith(REPO + os.sep)
    return bool(OWN.search(base(path)))


def components_of(library):
    """{component index: (set of file names, set of slices)} for one library,
    the slices its map names (none but for a universal Mac library) and its
    facts."""
    folder = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(library))), "symbols")
    map_path = os.path.join(folder, os.path.basename(library) + ".map")
    if not os.path.exists(map_path):
        fail("%s has no linker map (%s): what it links cannot be told" % (library, map_path))
    facts = {}
    for line in read(os.path.join(folder, "components.txt")).splitlines():
        if "=" in line:
            k, v = line.split("=", 1)
            facts[k] = v
    inputs = linked_inputs(read(map_path))
    if not inputs:
        fail("%s: no linked file read from %s (a map of a form the notices do not know)" % (library, map_path))
    found, slices = {}, set()
    for piece, path, member in inputs:
        slices.add(piece)
        if path == "dll stuff":
            continue
        p = os.path.normpath(path)
        # A component first: zlib and ISA-L are built inside the build folder.
        for i, (_, test, _, _, _) in enumerate(COMPONENTS):
            if test(p, member):
                files, where = found.setdefault(i, (set(), set()))
                files.add(base(p))
                where.add(piece)
                break
        else:
            if not ours(p, member):
                fail("%s links %s, which the notices do not know (tools/package/notices.py)" %
                     (library, p + ("(%s)" % member if member else "")))
    return found, slices - {None}, facts


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--name", required=True)
    ap.add_argument("--help-dir", required=True)
    ap.add_argument("libraries", nargs="+", metavar="PLATFORM=LIBRARY")
    args = ap.parse_args()

    rows = {}  # (component, version) -> [platforms, files, text]
    for pair in args.libraries:
        platform, library = pair.split("=", 1)
        found, slices, facts = components_of(library)
        for i, (files, where) in found.items():
            title, _, version, licence, text = COMPONENTS[i]
            row = rows.setdefault((i, version(facts)), [[], set(), text(facts)])
            # A universal library's component that only some slices hold is
            # named with them.
            within = sorted(where - {None})
            row[0].append(platform if set(within) == slices else "%s (%s)" % (platform, ", ".join(within)))
            row[1] |= files

    # The page's bar names the release as the index's own bar does.
    index_path = os.path.join(args.help_dir, "index.html")
    index = read(index_path)
    bar = re.search(r'<nav><a href="index.html">([^<]*)</a>', index)
    label = html.unescape(bar.group(1)) if bar else args.name
    e = html.escape
    page = ["<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
            "<title>%s: notices</title>\n<link rel=\"stylesheet\" href=\"style.css\">\n</head>\n<body>\n"
            "<nav><a href=\"index.html\">%s</a></nav>\n<h1>Notices</h1>\n" % (e(label), e(label))]
    if not rows:
        page.append("<p>The libraries of this package hold only %s's own code.</p>\n" % e(args.name))
    else:
        page.append("<p>Besides %s's own code, its libraries hold the components below, linked in "
                    "when they were built. Each is named with its version, its licence and the "
                    "platforms whose library holds it; the licence texts follow the table, for all "
                    "but the components whose licence asks binaries to carry none.</p>\n<table>\n"
                    "<tr><th>component</th><th>version</th><th>licence</th><th>in the libraries for</th></tr>\n"
                    % e(args.name))
        order = sorted(rows.items(), key=lambda r: (r[0][0], r[0][1]))
        for n, ((i, version), (platforms, files, text)) in enumerate(order):
            title, licence = COMPONENTS[i][0], COMPONENTS[i][3]
            name = '<a href="#c%d">%s</a>' % (n, e(title)) if text else e(title)
            page.append("<tr><td>%s</td><td>%s</td><td>%s</td><td>%s</td></tr>\n" %
                        (name, e(version), e(licence), e(", ".join(platforms))))
        page.append("</table>\n")
        for n, ((i, version), (platforms, files, text)) in enumerate(order):
            title, licence = COMPONENTS[i][0], COMPONENTS[i][3]
            if text:
                page.append("<h2 id=\"c%d\">%s %s</h2>\n<p class=\"note\">Linked from %s.</p>\n"
                            "<pre>%s</pre>\n" % (n, e(title), e(version), e(", ".join(sorted(files))),
                                                 e(text.strip("\n"))))
            elif licence in EXCEPTION_NOTE:
                page.append("<p class=\"note\">%s: %s</p>\n" % (e(title), e(EXCEPTION_NOTE[licence])))
    page.append("</body>\n</html>\n")
    with open(os.path.join(args.help_dir, "notices.html"), "w", encoding="utf-8") as f:
        f.write("".join(page))

    # The index's list of reference pages gets the link, after its last entry.
    m = re.search(r"<h2>Reference</h2>\s*<ul>.*?(?=</ul>)", index, re.S)
    if not m:
        fail("%s has no Reference list to link the notices from" % index_path)
    index = index[:m.end()] + '<li><a href="notices.html">Notices</a></li>\n' + index[m.end():]
    with open(index_path, "w", encoding="utf-8") as f:
        f.write(index)


if __name__ == "__main__":
    main()
