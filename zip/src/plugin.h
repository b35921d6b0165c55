// The ZIP library's classes, their instance data and the process-wide state
// they share. Every routine bound in a declaration table is noexcept and
// reports failure through LastError; nothing throws across the host boundary.
#pragma once

#include <cstdint>

#include "ks/host.h"
#include "ks/plugin_abi.h"
#include "ks/zip/engine.h"

namespace ks::zip::plugin {

// Instance data of ZipArchive, shared by reader and writer.
struct ZipArchiveData {
  ArchiveHandle* handle;  // owned; nullptr only when its allocation failed
  bool isOpen;
  int32_t lastError;
  bool isWriter;  // Close finalises only writers
};

// Instance data of ZipArchiveReader.
struct ZipArchiveReaderData {
  KSObject source;  // the FolderItem last opened with success, held, or nil
};

// Registered in this order; the module lists them the same way.
extern KSClassDefinition zipEntryClass;
extern KSClassDefinition zipArchiveClass;
extern KSClassDefinition zipArchiveWriterClass;
extern KSClassDefinition zipArchiveReaderClass;
extern KSModuleDefinition zipModule;

// Read once at load.
extern double hostVersion;

// The one routine behind the three "Constructor()" entries; initialisers do the work.
void doNothingConstructor(KSObject self) noexcept;

void pluginMain(KSResolver resolver) noexcept;

inline ZipArchiveData* archiveData(KSObject self) noexcept {
  return host::classData<ZipArchiveData>(self, zipArchiveClass);
}

inline ZipArchiveReaderData* readerData(KSObject self) noexcept {
  return host::classData<ZipArchiveReaderData>(self, zipArchiveReaderClass);
}

// Ends whatever the handle holds open (finalising a writer's archive first
// when `finalise`) and zero-fills it. Gives the first failure code, or 0.
int32_t endArchive(ArchiveHandle& h, bool finalise) noexcept;

// The ZipArchive queries the reader's walks also use.
bool entryIndexValid(const ZipArchiveData& d, uint32_t index) noexcept;

}  // namespace ks::zip::plugin
