#!/usr/bin/env python3
"""notices.py lists what the linker maps show linked in, and nothing else:
each case is a build folder with one library's map (as lld and GNU ld write
them) and the build's record, and the rows the notices page must hold, or
the refusal it must give.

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
RECORD = """zlib.version=1.2.13
zlib.header={zlib_h}
zig.version=0.11.0
zig.lib={zig_lib}
llvm.version=16.0.1
mingw.version=10.0.0
mingw.copyright={copyright}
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
