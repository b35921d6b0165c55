#!/usr/bin/env python3
"""notices.py lists what the linker maps show linked in, and nothing else:
each case is a build folder with one library's map (as lld for ELF, GNU ld,
ld64.lld and lld-link write them) and the build's record, and the rows the
notices page must hold, or the refusal it must give.

  notices_test.py WORK_DIR
"""
import os
import subprocess
import sys

here = os.path.dirname(os.path.abspath(__file__))
notices = os.path.join(here, "..", "..", "tools", "package", "notices.py")
work = sys.argv[1]

ZIG = "/root/.cache/zig/o/0123"
LLD_MAP = """     VMA      LMA     Size Align Out     In      Symbol
     194      194       24     4 .note.ks.build-id
     194      194       24     4         zip/CMakeFiles/KSZipArchives.dir/KSZipArchives_version.c.o:(.note.ks.build-id)
   1e118    1e118       24     4 .text
   1e118    1e118       24     4         {zig}/crti.o:(.text)
   1e200    1e200      300     4         zip/engine/libks_zip_engine.a(reader.cpp.o):(.text)
   1e400    1e400      900     4         /usr/lib/arm-linux-gnueabihf/libz.a(inflate.o):(.text)
   1f000    1f000      100     4         {zig}/libc++.a({zig}/string.o):(.text)
                                                 f
   20000    20000       40     4         <internal>:(.got)
""".format(zig=ZIG)
MINGW = "/usr/lib/gcc/x86_64-w64-mingw32/12-posix/../../../../x86_64-w64-mingw32/lib"
GNU_MAP = """Archive member included to satisfy reference by file (symbol)

effects/libks_effects.a(plugin.cpp.obj)
                              effects/CMakeFiles/KSEffectsRaw.dir/export.cpp.obj (f)
{mingw}/libpthread.a(libwinpthread_la-thread.o)
                              effects/libks_effects.a(plugin.cpp.obj) (pthread_create)
/usr/lib/gcc/x86_64-w64-mingw32/12-posix/libstdc++.a(string-inst.o)
                              effects/libks_effects.a(plugin.cpp.obj) (g)

Discarded input sections

Memory Configuration

Linker script and memory map

LOAD {mingw}/dllcrt2.o
LOAD /usr/lib/gcc/x86_64-w64-mingw32/12-posix/crtbegin.o
LOAD effects/CMakeFiles/KSEffectsRaw.dir/export.cpp.obj
LOAD /usr/lib/x86_64-linux-gnu/libstdc++.so
LOAD {mingw}/libmingwex.a
""".format(mingw=MINGW)
# A universal Mac library: the maps of its two slices one after the other.
# ISA-L is in the x86-64 slice alone, built in the build folder; libSystem's
# interface and a file all of whose symbols were dead-stripped are not inside.
MACHO_SLICE = """# Path: plugins/libKSZipArchives.dylib
# Arch: {arch}
# Object files:
[  0] linker synthesized
[  1] zip/CMakeFiles/KSZipArchives.dir/src/entry.cpp.o
[  2] libz.a(inflate.c.o)
[  3] {zig}/libc++abi.a(cxa_guard.o)
[  4] {zig}/libunwind.a(libunwind.o)
[  5] {zig}/lib/libc/darwin/libSystem.11.tbd
{isal}# Sections:
# Address\tSize    \tSegment\tSection
0x00000780\t0x0005B1C8\t__TEXT\t__text
# Symbols:
# Address\tSize    \tFile  Name
0x00000780\t0x00000004\t[  1] _REALPluginMain
0x00000790\t0x00000100\t[  2] _inflate
0x00000890\t0x00000040\t[  3] ___cxa_guard_acquire
0x000008D0\t0x00000010\t[  0] __dyld_private
0x000008E0\t0x00000010\t[  5] _memcpy
{isal_symbol}# Dead Stripped Symbols:
#        \tSize    \tFile  Name
<<dead>>\t0x00000020\t[  4] _unw_getcontext
"""
MACHO_MAP = MACHO_SLICE.format(arch="arm64", zig=ZIG, isal="", isal_symbol="") + MACHO_SLICE.format(
    arch="x86_64", zig=ZIG, isal="[  6] {repo}/build/macos-x86_64/isal/lib/libisal.a(igzip_inflate.o)\n".format(
        repo=os.path.realpath(os.path.join(here, "..", ".."))),
    isal_symbol="0x000009E0\t0x00000100\t[  6] _isal_inflate\n")
# lld-link's map in the form of Microsoft's linker, of an ARM64 DLL Zig links.
COFF_MAP = """ KSZipArchives

 Preferred load address is 0000000180000000

  Address         Publics by Value              Rva+Base               Lib:Object

 0001:00000000       REALPluginMain             0000000180001000 f   entry.cpp.obj
 0001:00000004       _ZN2ks3zip6detail4openEv   0000000180001004 f   libks_zip_engine:file_io_win32.cpp.obj
 0001:00000224       DllMainCRTStartup          0000000180001224 f   dllcrt2.obj
 0001:00000c3c       DllEntryPoint              0000000180001c3c f   mingwex:dllentry.obj
 0001:0001df14       __stack_chk_fail           000000018001ef14 f   ssp:ssp.lib.obj
 0001:00033444       deflateInit_               0000000180034444 f   libz:deflate.c.obj
 0001:00040000       _Unwind_Resume             0000000180041000 f   unwind-fa77effb27155ebd:Unwind-seh.obj
 0001:00040100       __udivti3                  0000000180041100 f   compiler_rt:compiler_rt.lib.obj
 0002:00000010       __imp_CreateFileW          0000000180060010     kernel32:KERNEL32.dll
 0002:00000020       __ImageBase                0000000180000000     <linker-defined>
 0003:00000000       VS_VERSION_INFO            0000000180070000     KSZipArchives_version.rc.res

 entry point at         0001:00000224

 Static symbols

 0001:00000100       adler32_z                  0000000180001100 f   libz:adler32.c.obj
"""
RECORD = """zlib.version=1.2.13
zlib.header={zlib_h}
zig.version=0.11.0
zig.lib={zig_lib}
llvm.version=16.0.1
mingw.version=10.0.0
mingw.copyright={copyright}
mingw.licence={lgpl}
isal.version=2.30.0
isal.licence={lgpl}
gcc.version=12.2.0
lgpl.text={lgpl}
"""

CASES = [
    # what, library file, map, rows that must be there, rows that must not, refusal
    ("lld map", "libKSZipArchives.so", LLD_MAP,
     ["zlib</a></td><td>1.2.13</td>", "libc++ (LLVM", "GNU C Library"],
     ["winpthreads", "GCC run-time", "libc++abi"], None),
    ("GNU ld map", "KSEffectsRaw.dll", GNU_MAP,
     ["winpthreads", "mingw-w64 run-time", "GCC run-time"], ["zlib", "libc++ (LLVM"], None),
    ("an input of no known component", "libKSZipArchives.so",
     LLD_MAP + "   21000    21000       40     4         /opt/vendor/libsecret.a(x.o):(.text)\n",
     [], [], "links /opt/vendor/libsecret.a(x.o), which the notices do not know"),
    # The rows of a universal library name the slices of what only some hold.
    ("ld64.lld maps of two slices", "libKSZipArchives.dylib", MACHO_MAP,
     ["zlib</a></td><td>1.2.13</td>", "libc++abi (LLVM", "ISA-L</a></td><td>2.30.0</td>",
      "</td><td>Some Platform (x86_64)</td></tr>"], ["libunwind", "libc++ (LLVM"], None),
    ("lld-link map", "KSZipArchives.dll", COFF_MAP,
     ["zlib</a></td><td>1.2.13</td>", "stack protector (ssp", "libunwind (LLVM", "compiler run-time",
      "mingw-w64 run-time (start-up code, C run-time additions, import libraries)</a></td><td>mingw-w64 10.0.0, as Zig"],
     ["libc++ (LLVM", "GCC run-time", "winpthreads", "ISA-L"], None),
    # Named without a folder as the build's own are, but no file the build makes.
    ("an archive of no known component beside the build's own", "KSZipArchives.dll",
     COFF_MAP.replace("libks_zip_engine:file_io_win32", "libvendor:secret"),
     [], [], "links libvendor(secret.cpp.obj), which the notices do not know"),
]

# The record's licence files: small stand-ins, with the parts the page quotes.
os.makedirs(work, exist_ok=True)
files = {}
for key, text in (("zlib_h", "/* zlib.h\n  Copyright (C) 1995-2022 Jean-loup Gailly and Mark Adler\n*/\n"),
                  ("lgpl", "GNU LESSER GENERAL PUBLIC LICENSE\n"),
                  ("copyright", "Files: *\nCopyright: the mingw-w64 project\nLicense: ZPL-2.1\n text\n\n"
                                "Files: mingw-w64-libraries/winpthreads/*\nCopyright: mingw-w64 project\n"
                                "License: expat\n\nLicense: expat\n Permission is hereby granted\n")):
    files[key] = os.path.join(work, key)
    with open(files[key], "w") as f:
        f.write(text)
zig_lib = os.path.join(work, "zig", "lib")
for part in ("libcxx", "libcxxabi", "libunwind"):
    os.makedirs(os.path.join(zig_lib, part), exist_ok=True)
    with open(os.path.join(zig_lib, part, "LICENSE.TXT"), "w") as f:
        f.write("Apache License\n")
with open(os.path.join(zig_lib, "..", "LICENSE"), "w") as f:
    f.write("The MIT License (Expat)\n")

status = 0
for what, library, map_text, present, absent, refusal in CASES:
    build = os.path.join(work, what.replace(" ", "_"))
    for folder in ("plugins", "symbols", "help"):
        os.makedirs(os.path.join(build, folder), exist_ok=True)
    open(os.path.join(build, "plugins", library), "w").close()
    with open(os.path.join(build, "symbols", library + ".map"), "w") as f:
        f.write(map_text)
    with open(os.path.join(build, "symbols", "components.txt"), "w") as f:
        f.write(RECORD.format(zlib_h=files["zlib_h"], zig_lib=zig_lib, copyright=files["copyright"],
                              lgpl=files["lgpl"]))
    with open(os.path.join(build, "help", "index.html"), "w") as f:
        f.write('<nav><a href="index.html">KS 1.0</a></nav>\n<h2>Reference</h2>\n<ul>\n<li>x</li>\n</ul>\n')
    r = subprocess.run([sys.executable, notices, "--name", "KS", "--help-dir", os.path.join(build, "help"),
                        "Some Platform=" + os.path.join(build, "plugins", library)], capture_output=True, text=True)
    if refusal:
        if r.returncode == 0 or refusal not in r.stderr:
            print("FAIL: %s: not refused with \"%s\": status %d, %s" % (what, refusal, r.returncode, r.stderr))
            status = 1
        continue
    if r.returncode != 0:
        print("FAIL: %s: notices.py failed: %s" % (what, r.stderr))
        status = 1
        continue
    with open(os.path.join(build, "help", "notices.html")) as f:
        page = f.read()
    rows = [line for line in page.splitlines() if line.startswith("<tr><td>")]
    for p in present:
        if not any(p in row for row in rows):
            print("FAIL: %s: no row with %s in:\n%s" % (what, p, "\n".join(rows)))
            status = 1
    for a in absent:
        if any(a in row for row in rows):
            print("FAIL: %s: a row with %s, which the map does not link:\n%s" % (what, a, "\n".join(rows)))
            status = 1
    with open(os.path.join(build, "help", "index.html")) as f:
        if '<li><a href="notices.html">Notices</a></li>' not in f.read():
            print("FAIL: %s: the index does not link to the notices" % what)
            status = 1
print("notices: %s" % ("FAILED" if status else "every case as expected"))
sys.exit(status)
