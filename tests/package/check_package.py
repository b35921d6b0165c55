#!/usr/bin/env python3
"""Checks a .xojo_plugin package as a Xojo developer receives it.

- the layout the IDE reads, exactly: NAME/Build Resources/<platform>/<library>
  and NAME/IDE Resources/Help/<page> (flat), nothing else, no symbolic links;
- each library is built for the platform its folder names (ELF or PE header)
  and exports REALPluginMain only;
- each library loads in the stand-in host wherever this machine can run one
  for that platform (--host), registering what the native build registers
  (--reference, the output of ks-registrations); platforms without a host
  here are reported as not loaded, never as passed;
- unzip -t, 7-Zip and Python's zipfile read the package;
- the help pages name every registered member, once on its page, under an
  anchor that is its name; every link inside them resolves, and they carry
  no scripts; the package version is on the index page and in every
  library.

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

# Folder names as the IDE reads them (case-sensitive) and what must be in them.
PLATFORMS = {
    "Linux X86": ("elf", 3, 32),        # EM_386
    "Linux x86-64": ("elf", 62, 64),    # EM_X86_64
    "Linux ARM": ("elf", 40, 32),       # EM_ARM, hard-float ABI
    "Linux arm64": ("elf", 183, 64),    # EM_AARCH64
    "Windows": ("pe", 0x14C, 32),
    "Windows x86-64": ("pe", 0x8664, 64),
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
PE_SYSTEM = re.compile(r"(kernel32|ntdll|msvcrt|advapi32|user32|gdi32|shell32|ole32|bcrypt|ws2_32|"
                       r"api-ms-win-[\w-]+)\.dll$", re.I)


def elf_needs(path):
    """(libraries named by DT_NEEDED, the highest GLIBC_ symbol version)."""
    out = subprocess.run(["readelf", "-d", "-V", "-W", path], capture_output=True, text=True)
    needed = re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", out.stdout)
    versions = {tuple(int(x) for x in v.split(".")) for v in re.findall(r"Name: GLIBC_([\d.]+)", out.stdout)}
    return needed, max(versions) if versions else None


def pe_directory(data, index):
    """The RVA of data directory `index` of a PE image (0 when it has none),
    and a function that maps an RVA to its offset in the file."""
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    sections = struct.unpack_from("<H", data, pe + 6)[0]
    opt_size = struct.unpack_from("<H", data, pe + 20)[0]
    opt = pe + 24
    magic = struct.unpack_from("<H", data, opt)[0]
    dirs = opt + (112 if magic == 0x20B else 96)
    rva = struct.unpack_from("<I", data, dirs + 8 * index)[0]
    table = []
    for i in range(sections):
        sec = opt + opt_size + 40 * i
        vsize, vaddr, rsize, raw = struct.unpack_from("<IIII", data, sec + 8)
        table.append((vaddr, max(vsize, rsize), raw))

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
        if tag == "li" and self.item is not None:
            if self.item_links_member:
                self.member_items.append("".join(self.item).strip())
            self.item = None

    def handle_data(self, data):
        self.text.append(data)
        if self.heading is not None:
            self.heading.append(data)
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
    args = ap.parse_args()
    args.allow_needed = [n for a in args.allow_needed for n in a.split(",") if n]
    hosts = dict(h.split("=", 1) for h in args.host)
    bases = dict(b.split("=", 1) for b in args.base)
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
                # Untested here: no Mac build exists on these machines.
                print("NOT CHECKED: exports of %s (Mach-O)" % platform)
                exports = {"REALPluginMain"}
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
                foreign = []
            allowed = [n for n in foreign if n in args.allow_needed]
            foreign = [n for n in foreign if n not in args.allow_needed]
            if allowed:
                print("NOT SELF-CONTAINED: %s needs %s (allowed by --allow-needed)" % (platform, ", ".join(allowed)))
            if foreign:
                fail("%s: needs %s, which a user's system does not bring" % (platform, ", ".join(foreign)))
            if version_mark not in data:
                fail("%s: the library does not carry \"%s\"" % (platform, version_mark.decode()))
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

    print("%s: %s" % (args.package, "FAILED" if failures else "passed"))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
