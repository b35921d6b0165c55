/*
 * The raw-bitmap base plugin as its users see it: the instance data of its
 * bitmap, mask, colour and filter classes, the job records handed to its
 * filter engine, and the engine's operations.
 *
 * Both libraries read these records directly, so the field order is fixed.
 * The i386 build checks the byte offsets below; other targets keep the order
 * with natural pointer sizes. Code never computes an address from a number:
 * it names the field.
 */
#ifndef KS_RAWBITMAP_ABI_H
#define KS_RAWBITMAP_ABI_H

#include "ks/plugin_abi.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Instance data of "RawBitmap". Fields marked (read) are what the effects use;
 * the rest belong to the base plugin. */
typedef struct RawBitmapData {
  int32_t width;          /* (read) */
  int32_t height;         /* (read) */
  uint8_t* pixels;        /* (read) row 0 */
  int32_t rowBytes;       /* (read) may exceed width * bytesPerPixel */
  int32_t channelCount;   /* (read) below 3: grey */
  int32_t bitsPerPixel;
  int32_t bytesTotal;     /* rowBytes * height, or 0 when that overflows */
  int32_t bytesPerPixel;  /* (read) */
  int32_t ownsPixels;     /* non-zero: pixels came from the base plugin's heap */
  uint8_t redOffset;      /* (read) byte offsets within a pixel; red is grey */
  uint8_t greenOffset;    /* (read) */
  uint8_t blueOffset;     /* (read) */
  uint8_t alphaOffset;    /* (read) 0xFF when there is no alpha channel */
  uint8_t isPlanar;
  uint8_t isValid;        /* (read) */
  uint8_t reserved42[2];
  int32_t imageFormat;    /* (read) a RawBitmap.RawBitmapFormat value */
  KSObject sourceBlock;   /* the MemoryBlock whose bytes are the pixels, held */
  int32_t reserved52[5];
  uint8_t hasAlpha;       /* (read) */
  uint8_t bitsPerChannel; /* (read) 8 or 16; a 16-bit sample is a native uint16 */
  uint8_t reserved74[2];
} RawBitmapData;

/* Instance data of "RawBitmapMask": the first word points at its functions,
 * each taking the mask data first. A row handle is 32 bits on every target. */
typedef struct RawBitmapMaskData RawBitmapMaskData;
typedef struct RawBitmapMaskFunctions {
  KSFunction reserved0;
  uint32_t (*maskRow8)(RawBitmapMaskData* mask, int32_t row);                       /* 1 */
  uint8_t (*maskValue8)(RawBitmapMaskData* mask, uint32_t rowHandle, int32_t column);   /* 2 */
  KSFunction reserved3;
  uint32_t (*maskRow16)(RawBitmapMaskData* mask, int32_t row);                      /* 4 */
  uint16_t (*maskValue16)(RawBitmapMaskData* mask, uint32_t rowHandle, int32_t column); /* 5 */
} RawBitmapMaskFunctions;

struct RawBitmapMaskData {
  const RawBitmapMaskFunctions* functions;
  KSObject bitmap;         /* the RawBitmap the values come from, held */
  RawBitmapData* bitmapData;
  uint8_t inverted;
  uint8_t activeChannel;   /* channel index within a pixel */
  uint8_t reserved[2];
};

/* Instance data of "KestrunColors.RGBColor"; copied whole by some callers. */
typedef struct RGBColorData {
  uint8_t red8;
  uint8_t green8;
  uint8_t blue8;
  uint8_t alpha8;
  uint16_t red16;
  uint16_t green16;
  uint16_t blue16;
  uint16_t alpha16;
} RGBColorData;

typedef struct FilterEngine FilterEngine;

/* Instance data of "MPImageFilterRaw", placed directly before the data of
 * its direct subclass. */
typedef struct FilterBaseData {
  const FilterEngine* engine;
  int32_t reserved4;
  int32_t status;          /* 4, 5, 6 from the effects; other values the engine's */
  void* enginePrivate[8];
} FilterBaseData;

/* The header of every record handed to the engine; an effect's own fields
 * follow it. */
typedef struct FilterJob {
  int32_t width;
  int32_t height;
  int32_t rowsDone;        /* (atomic) raised by 1 by a worker after each row */
  int32_t enginePrivate[2];
  const uint8_t* srcPixels;
  uint8_t* dstPixels;
  uint8_t cancel;          /* (atomic) non-zero: stop after the current row */
  uint8_t reserved29[3];
  int32_t srcRowBytes;
  int32_t dstRowBytes;
  int32_t srcPixelBytes;
  int32_t dstPixelBytes;
  const RawBitmapData* srcBitmap;
  const RawBitmapData* dstBitmap;
  RawBitmapMaskData* mask; /* 0: no mask */
} FilterJob;

typedef struct LutJob {
  FilterJob header;
  const void* redTable;
  const void* greenTable;
  const void* blueTable;
  uint8_t wideTables;      /* 0: 256 uint8 entries; 1: 65536 uint16 entries */
} LutJob;

typedef struct RowBand {
  int32_t firstRow;
  int32_t endRow;          /* exclusive */
  uint8_t done;
  FilterJob* job;
} RowBand;

typedef int32_t (*RowWorker)(RowBand* band);
typedef bool (*JobCleanup)(KSObject effect, void* job);

/* How the engine reports the end of asynchronous work, on the host thread:
 * result is the new bitmap (or the source, for in-place forms), or 0 when the
 * work was cancelled or refused. The reference is lent for the call. */
typedef void (*FilterCompletion)(KSObject completeTarget, KSObject effect, KSObject result);

/* Formats word: which source depths the caller accepts. */
#define KS_FORMATS_8BIT 0x1
#define KS_FORMATS_16BIT 0x2

typedef KSObject (*ApplyLutFn)(FilterBaseData* base, KSObject source, KSObject mask, LutJob* job,
                               int32_t formats, int32_t one);
typedef void (*ApplyLutInPlaceFn)(FilterBaseData* base, KSObject source, KSObject mask,
                                  LutJob* job, int32_t formats);
typedef void (*ApplyLutAsyncFn)(KSObject effect, FilterBaseData* base, KSObject source,
                                KSObject mask, LutJob* job, int32_t formats, int32_t one,
                                KSObject completeTarget, void* completeMethod,
                                JobCleanup cleanup);
typedef void (*ApplyLutInPlaceAsyncFn)(KSObject effect, FilterBaseData* base, KSObject source,
                                       KSObject mask, LutJob* job, int32_t formats,
                                       KSObject completeTarget, void* completeMethod,
                                       JobCleanup cleanup);

/* Selectors of getLutRoutine. */
#define KS_LUT_APPLY 1
#define KS_LUT_APPLY_IN_PLACE 2
#define KS_LUT_APPLY_ASYNC 3
#define KS_LUT_APPLY_IN_PLACE_ASYNC 4

struct FilterEngine {
  void (*runJob)(FilterBaseData* base, FilterJob* job, RowWorker worker, int32_t three); /* 0 */
  KSFunction reserved1;                                                                    /* 1 */
  KSObject (*applyKernel)(FilterBaseData* base, FilterJob* job, RowWorker a, RowWorker b,  /* 2 */
                          const RawBitmapData* data, KSObject mask, int32_t mode,
                          int32_t formats, int32_t one);
  void (*applyKernelInPlace)(FilterBaseData* base, FilterJob* job, RowWorker a,           /* 3 */
                             RowWorker b, const RawBitmapData* data, KSObject mask,
                             int32_t mode, int32_t formats);
  KSFunction (*getLutRoutine)(int32_t selector);                                          /* 4 */
  void (*applyKernelAsync)(KSObject effect, FilterBaseData* base, KSObject source,        /* 5 */
                           FilterJob* job, RowWorker a, RowWorker b, const RawBitmapData* data,
                           KSObject mask, int32_t mode, int32_t formats, int32_t one,
                           KSObject completeTarget, void* completeMethod, JobCleanup cleanup);
  void (*applyKernelInPlaceAsync)(KSObject effect, FilterBaseData* base, KSObject source,  /* 6 */
                                  FilterJob* job, RowWorker a, RowWorker b,
                                  const RawBitmapData* data, KSObject mask, int32_t mode,
                                  int32_t formats, KSObject completeTarget,
                                  void* completeMethod, JobCleanup cleanup);
};

#ifdef __cplusplus
}
#endif

#if defined(__cplusplus) && defined(__i386__)
/* The byte offsets the effects library relies on. */
static_assert(offsetof(RawBitmapData, width) == 0);
static_assert(offsetof(RawBitmapData, height) == 4);
static_assert(offsetof(RawBitmapData, pixels) == 8);
static_assert(offsetof(RawBitmapData, rowBytes) == 12);
static_assert(offsetof(RawBitmapData, channelCount) == 16);
static_assert(offsetof(RawBitmapData, bytesPerPixel) == 28);
static_assert(offsetof(RawBitmapData, redOffset) == 36);
static_assert(offsetof(RawBitmapData, greenOffset) == 37);
static_assert(offsetof(RawBitmapData, blueOffset) == 38);
static_assert(offsetof(RawBitmapData, alphaOffset) == 39);
static_assert(offsetof(RawBitmapData, isValid) == 41);
static_assert(offsetof(RawBitmapData, imageFormat) == 44);
static_assert(offsetof(RawBitmapData, hasAlpha) == 72);
static_assert(offsetof(RawBitmapData, bitsPerChannel) == 73);
static_assert(offsetof(RawBitmapMaskFunctions, maskRow8) == 1 * 4);
static_assert(offsetof(RawBitmapMaskFunctions, maskValue8) == 2 * 4);
static_assert(offsetof(RawBitmapMaskFunctions, maskRow16) == 4 * 4);
static_assert(offsetof(RawBitmapMaskFunctions, maskValue16) == 5 * 4);
static_assert(offsetof(RawBitmapMaskData, functions) == 0);
static_assert(sizeof(RGBColorData) == 12);
static_assert(offsetof(RGBColorData, red16) == 4);
static_assert(offsetof(RGBColorData, alpha16) == 10);
static_assert(sizeof(FilterBaseData) == 44);
static_assert(offsetof(FilterBaseData, engine) == 0);
static_assert(offsetof(FilterBaseData, status) == 8);
static_assert(sizeof(FilterJob) == 60);
static_assert(offsetof(FilterJob, rowsDone) == 8);
static_assert(offsetof(FilterJob, enginePrivate) == 12);
static_assert(offsetof(FilterJob, srcPixels) == 20);
static_assert(offsetof(FilterJob, dstPixels) == 24);
static_assert(offsetof(FilterJob, cancel) == 28);
static_assert(offsetof(FilterJob, srcRowBytes) == 32);
static_assert(offsetof(FilterJob, dstRowBytes) == 36);
static_assert(offsetof(FilterJob, srcPixelBytes) == 40);
static_assert(offsetof(FilterJob, dstPixelBytes) == 44);
static_assert(offsetof(FilterJob, srcBitmap) == 48);
static_assert(offsetof(FilterJob, dstBitmap) == 52);
static_assert(offsetof(FilterJob, mask) == 56);
static_assert(offsetof(LutJob, redTable) == 60);
static_assert(offsetof(LutJob, greenTable) == 64);
static_assert(offsetof(LutJob, blueTable) == 68);
static_assert(offsetof(LutJob, wideTables) == 72);
static_assert(sizeof(LutJob) == 76);
static_assert(sizeof(RowBand) == 16);
static_assert(offsetof(RowBand, endRow) == 4);
static_assert(offsetof(RowBand, done) == 8);
static_assert(offsetof(RowBand, job) == 12);
static_assert(offsetof(FilterEngine, runJob) == 0 * 4);
static_assert(offsetof(FilterEngine, applyKernel) == 2 * 4);
static_assert(offsetof(FilterEngine, applyKernelInPlace) == 3 * 4);
static_assert(offsetof(FilterEngine, getLutRoutine) == 4 * 4);
static_assert(offsetof(FilterEngine, applyKernelAsync) == 5 * 4);
static_assert(offsetof(FilterEngine, applyKernelInPlaceAsync) == 6 * 4);
#endif

#endif
