/*
 * The records and function types that cross between the Xojo host and a plugin.
 *
 * Plain C so that either side can be written in C; every routine the host calls
 * is a C function pointer and nothing here throws. Field order is fixed; sizes
 * are natural for the target (32-bit pointers on i386, 64-bit on x86-64).
 */
#ifndef KS_PLUGIN_ABI_H
#define KS_PLUGIN_ABI_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Opaque host handles. An object (including arrays, delegates and FolderItems)
 * and a string are reference counted by the host. */
typedef struct KSObjectOpaque* KSObject;
typedef struct KSStringOpaque* KSString;
typedef struct KSClassOpaque* KSClassRef;

/* Structure version of the definition records below. */
#define KS_PLUGIN_STRUCTURE_VERSION 13

/* Text encodings the plugins ask for. */
#define KS_ENCODING_UTF16 0x0100u
#define KS_ENCODING_ASCII 0x0600u
#define KS_ENCODING_UTF8 0x08000100u
#define KS_ENCODING_NONE 0xFFFFu

/* Entry flags. */
#define KS_FLAG_STANDARD 0x04u
#define KS_FLAG_CONSTRUCTOR_HINT 0x40u
#define KS_FLAG_ENUM 0x20u

typedef void (*KSFunction)(void);

/* A method: `function` is called with the object first (nothing for module
 * methods), then the declared parameters in order. */
typedef struct KSMethodDefinition {
  KSFunction function;
  KSFunction setterFunction; /* unused: 0 */
  const char* declaration;
  uint32_t flags;
} KSMethodDefinition;

/* A property. With a getter it is an accessor property:
 *   T getter(KSObject self, intptr_t param);
 *   void setter(KSObject self, intptr_t param, T value);   (0: read-only)
 * Without a getter it is a plain field that the host reads and writes itself
 * at byte `param` of the class's own data. */
typedef struct KSPropertyDefinition {
  const char* group; /* unused: 0 */
  const char* name;
  const char* type;
  uint32_t flags;
  KSFunction getter;
  KSFunction setter;
  intptr_t param;
} KSPropertyDefinition;

/* "Name = value" */
typedef struct KSConstantDefinition {
  const char* declaration;
  uint32_t flags;
} KSConstantDefinition;

typedef struct KSDelegateDefinition {
  const char* declaration;
  uint32_t flags;
} KSDelegateDefinition;

/* entries: "NAME = value" */
typedef struct KSEnumDefinition {
  const char* name;
  const char* type;
  uint32_t flags;
  const char* const* entries;
  uint32_t entryCount;
} KSEnumDefinition;

typedef void (*KSObjectRoutine)(KSObject self);

typedef struct KSClassDefinition {
  uint32_t version;
  const char* name;
  const char* superName; /* 0: no superclass */
  uint32_t dataSize;     /* the class's own instance data */
  uint32_t dataOffset;   /* written by the host at registration */
  KSObjectRoutine initializer;
  KSObjectRoutine finalizer;
  const KSPropertyDefinition* properties;
  uint32_t propertyCount;
  const KSMethodDefinition* methods;
  uint32_t methodCount;
  const void* events;
  uint32_t eventCount;
  const void* eventInstances;
  uint32_t eventInstanceCount;
  const char* interfaces;
  const KSConstantDefinition* constants;
  uint32_t constantCount;
  uint32_t flags;
  const KSPropertyDefinition* sharedProperties;
  uint32_t sharedPropertyCount;
  const KSMethodDefinition* sharedMethods;
  uint32_t sharedMethodCount;
  const KSDelegateDefinition* delegates;
  uint32_t delegateCount;
  const KSEnumDefinition* enums;
  uint32_t enumCount;
  KSClassRef classRef; /* written by the host at registration */
} KSClassDefinition;

typedef struct KSModuleDefinition {
  uint32_t version;
  const char* name;
  const KSMethodDefinition* methods;
  uint32_t methodCount;
  const KSConstantDefinition* constants;
  uint32_t constantCount;
  const KSPropertyDefinition* properties;
  uint32_t propertyCount;
  const void* structures;
  uint32_t structureCount;
  const KSEnumDefinition* enums;
  uint32_t enumCount;
  const KSDelegateDefinition* delegates;
  uint32_t delegateCount;
  const char* interfaces;
  KSClassDefinition* const* classes;
  uint32_t classCount;
  const void* modules;
  uint32_t moduleCount;
} KSModuleDefinition;

/* Converted string bytes, NUL-terminated; `length` excludes the terminator. */
typedef struct StringData {
  const void* data;
  size_t length;
  void* hostPrivate;
} StringData;

/* An array object begins with its KSArrayView, which a plugin reads directly:
 * `((const KSArrayView*)array)->size`. The size word is the element count.
 * Arrays are objects: REALLockObject keeps one. */
typedef struct KSArrayView {
  int32_t size;
  void* elements;
} KSArrayView;

/* A MemoryBlock object likewise begins with its KSMemoryBlockView. */
typedef struct KSMemoryBlockView {
  int32_t size;
  void* data;
} KSMemoryBlockView;

/* The invoker the host returns for a ProgressDelegate. `cancel` points at a
 * Boolean preset to false; true afterwards asks to cancel. */
typedef void (*ProgressInvoker)(KSObject delegate, KSString fileName, uint64_t currentValue,
                                uint64_t total, bool* cancel);

/* The host's function resolver: a function name to its address, or 0. */
typedef void* (*KSResolver)(const char* name);

/* Host functions, by the names the resolver knows. */
typedef void (*KSFn_RegisterPluginVersion)(int32_t version);
typedef double (*KSFn_REALGetRBVersion)(void);
typedef void (*KSFn_PluginRegisterModule)(KSModuleDefinition* module);
typedef void (*KSFn_PluginRegisterClass)(KSClassDefinition* cls);
typedef KSClassRef (*KSFn_pluginObjectType)(const char* qualifiedName);
typedef KSObject (*KSFn_CreateInstance)(KSClassRef cls);
typedef void* (*KSFn_PluginGetPluginData)(KSObject object, KSClassRef cls);
typedef void (*KSFn_REALLockObject)(KSObject object);
typedef void (*KSFn_REALUnlockObject)(KSObject object);
typedef KSFunction (*KSFn_REALLoadObjectMethod)(KSObject object, const char* declaration);
typedef KSFunction (*KSFn_REALLoadGlobalMethod)(const char* module, const char* declaration);
typedef bool (*KSFn_REALGetPropValueString)(KSObject object, const char* name, KSString* out);
typedef bool (*KSFn_REALGetPropValueBool)(KSObject object, const char* name, bool* out);
typedef bool (*KSFn_REALGetPropValueInteger)(KSObject object, const char* name, intptr_t* out);
typedef bool (*KSFn_REALGetPropValueInt)(KSObject object, const char* name, int32_t* out);
typedef KSString (*KSFn_REALBuildStringWithEncoding)(const char* bytes, int32_t count,
                                                     uint32_t encoding);
typedef bool (*KSFn_PluginGetStringData)(KSString s, uint32_t encoding, StringData* out);
typedef void (*KSFn_PluginDisposeStringData)(StringData* data);
typedef const char* (*KSFn_StringGetCString)(KSString s);
typedef void (*KSFn_REALUnlockString)(KSString s);
typedef int32_t (*KSFn_RuntimeStringCompare)(KSString a, KSString b);
typedef KSString (*KSFn_RuntimeAddString)(KSString a, KSString b);
typedef ProgressInvoker (*KSFn_PluginGetDelegateInvoker)(KSObject delegate);
typedef void (*KSFn_REALYieldToRB)(void);

/* The plugin's one export. */
typedef void (*KSPluginMain)(KSResolver resolver);

#ifdef __cplusplus
}
#endif

#endif
