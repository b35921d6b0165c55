// Writes damaged seed archives with the hostile-archive test's builder, so the
// fuzzers start next to the checks that matter. Used by fuzz/make_corpus.sh;
// usage: crafted <output folder>
#include <filesystem>
#include <fstream>
#include <string>

#include "zip_builder.h"

using namespace ks::hardening;

static void save(const std::filesystem::path& dir, const char* name, const std::string& bytes) {
  std::ofstream(dir / name, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::filesystem::path out = argv[1];
  std::string text;
  for (int i = 0; i < 80; ++i) text += "row " + std::to_string(i) + " of the text\n";
  const std::vector<Entry> two = {deflated("a.txt", text), stored("b/c.bin", std::string(64, 'z'))};

  save(out, "crafted-plain.zip", build(two).bytes);
  save(out, "crafted-zip64-records.zip", build(two, Options{.zip64 = true}).bytes);
  {
    Entry e = deflated("a.txt", text);
    // Flipping the lowest bit gives a CRC sure to differ from the one it replaces, while the data
    // and sizes stay as they were.
    e.crc ^= 1;
    save(out, "crafted-bad-crc.zip", build({e}).bytes);
  }
  {
    Entry e = deflated("a.txt", text);
    // The text is 1510 bytes (ten rows of 18 and seventy of 19), so the entry states 1517 while
    // its stream still holds the text alone.
    e.uncompressedSize += 7;
    save(out, "crafted-size-larger.zip", build({e}).bytes);
  }
  {
    Entry e = stored("big.bin", "tiny");
    e.compressedSize = 0xFFFFFFFFu;
    // The 32-bit size set above is the ZIP64 marker that sends a reader here: ID 1, length 8, then
    // 4 as a little-endian 64-bit value, the length of "tiny". The count of 12 is needed because
    // the literal holds NULs and would otherwise end after its first byte.
    e.centralExtra = std::string("\x01\x00\x08\x00\x04\x00\x00\x00\x00\x00\x00\x00", 12);
    save(out, "crafted-zip64-extra.zip", build({e}).bytes);
  }
  {
    Entry evil = deflated("evil.txt", text);
    evil.stored = deflateRaw(text, text);
    evil.compressedSize = evil.stored.size();
    save(out, "crafted-backref.zip", build({stored("secret.txt", text), evil}).bytes);
  }
  {
    std::vector<Entry> overlap = {deflated("zeros.bin", std::string(1 << 16, '\0'))};
    for (int i = 1; i < 8; ++i) {
      Entry e = overlap[0];
      e.name = "zeros" + std::to_string(i) + ".bin";
      // Entries 1 to 7 point at the local entry of index 0, so eight names of 65536 zeros each
      // rest on one stored stream.
      e.sharesLocalOf = 0;
      overlap.push_back(e);
    }
    save(out, "crafted-overlap.zip", build(overlap).bytes);
  }
  save(out, "crafted-names.zip",
       build({stored("a/../../x.txt", "up"), stored("/abs/x.txt", "abs"), stored("d//e/", ""),
              stored("__MACOSX/._a", "mac"), stored("x/.../y", "dots")}).bytes);
  {
    Entry enc = stored("secret.bin", "data");
    // Bit 0 of the flags marks an entry as encrypted in the ZIP format; the data stays plain.
    enc.flags |= 1;
    Entry odd = stored("odd.bin", "data");
    odd.method = 12;
    save(out, "crafted-unsupported.zip", build({enc, odd, stored("ok.txt", "fine")}).bytes);
  }
  return 0;
}
