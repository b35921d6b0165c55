// Writes seed archives with our own engine: stored, deflated, ZIP64, empty
// entries, a comment, and an archive appended to through BeginFromReader.
// Used by fuzz/make_corpus.sh; usage: engine_writer <output folder> <scratch folder>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "ks/zip/engine.h"

namespace fs = std::filesystem;
using namespace ks::zip;

static bool addFile(ArchiveHandle& h, const char* name, const fs::path& src, int level,
                    const char* comment = nullptr) {
  // strlen must not see a null comment, so that case passes size 0.
  return AddFileFromPath(h, name, std::strlen(name), src.u16string(), comment,
                         static_cast<uint16_t>(comment ? std::strlen(comment) : 0), level);
}

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const fs::path out = argv[1], scratch = argv[2];
  const fs::path text = scratch / "text.txt", tiny = scratch / "tiny.bin", empty = scratch / "empty";
  {
    // The enclosing block closes this stream, which flushes the text before the engine reads the
    // file.
    std::ofstream t(text);
    for (int i = 0; i < 60; ++i) t << "line " << i << " of a small text file\n";
    std::ofstream(tiny, std::ios::binary) << "ab";
    // Braces make a temporary that creates the empty file; with parentheses the line would declare
    // a variable named empty.
    std::ofstream{empty};
  }
  bool ok = true;
  for (bool zip64 : {false, true}) {
    ArchiveHandle h;
    const fs::path p = out / (zip64 ? "ours-zip64.zip" : "ours-mixed.zip");
    // The &= does not short-circuit: later steps still run after a failure, and one false keeps ok
    // false to the end.
    ok &= BeginArchiveFile(h, p.u16string(), zip64);
    ok &= addFile(h, "docs/text.txt", text, 6, "a comment");
    ok &= addFile(h, "docs/stored.txt", text, 0);
    ok &= addFile(h, "tiny.bin", tiny, 9);
    ok &= addFile(h, "empty", empty, 6);
    // 7 is the byte length of "folder/" and must change with it.
    ok &= AddEmptyEntry(h, "folder/", 7, nullptr, 0);
    // The length passed is in bytes: 16 here, for 10 characters of UTF-8.
    ok &= addFile(h, "\xc3\xa9t\xc3\xa9/\xe6\x97\xa5\xe6\x9c\xac.txt", tiny, 1);
    ok &= FinalizeArchive(h);
    ok &= EndArchive(h);
  }
  {
    ArchiveHandle h;
    const fs::path p = out / "ours-empty.zip";
    ok &= BeginArchiveFile(h, p.u16string(), false);
    ok &= FinalizeArchive(h);
    ok &= EndArchive(h);
  }
  {
    // An appended archive: the new entry lies over the old central directory.
    const fs::path p = out / "ours-appended.zip";
    // Needs ours-mixed.zip finished and closed by the loop above. Appending to a copy leaves that
    // seed unchanged, and overwriting lets a rerun succeed.
    fs::copy_file(out / "ours-mixed.zip", p, fs::copy_options::overwrite_existing);
    ArchiveHandle h;
    ok &= ReaderOpenFile(h, p.u16string());
    // Takes over the handle just opened for reading, on the same path, so the open must come
    // first.
    ok &= BeginFromReader(h, p.u16string(), false);
    ok &= addFile(h, "appended.txt", text, 10);
    ok &= FinalizeArchive(h);
    ok &= EndArchive(h);
  }
  if (!ok) std::fprintf(stderr, "engine_writer: a step failed\n");
  return ok ? 0 : 1;
}
