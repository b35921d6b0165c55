// The base plugin's classes as registered with the host, and its engine
// table as the effects reach it through FilterBaseData::engine.
#pragma once

#include "ks/plugin_abi.h"
#include "ks/rawbitmap_abi.h"
#include "ks/standin/post_task.h"

namespace ks::rawbitmap {

extern KSClassDefinition rawBitmapClass;
extern KSClassDefinition rawBitmapMaskClass;
extern KSClassDefinition rgbColorClass;  // in the module KestrunColors
extern KSClassDefinition filterClass;    // MPImageFilterRaw
extern KSModuleDefinition colorsModule;

extern const FilterEngine kFilterEngine;

// Instance data of our own objects; nil for nil.
RawBitmapData* bitmapData(KSObject bitmap) noexcept;
RawBitmapMaskData* maskData(KSObject mask) noexcept;

// The registered RawBitmap constructor.
void constructRawBitmap(KSObject self, KSObject srcBlock, intptr_t width, intptr_t height,
                        intptr_t rowBytes, intptr_t imageFormat) noexcept;

// The host's KSHostPostTask, resolved at load; nil when the host offers none
// (asynchronous work is then done before the call returns).
extern KSFn_KSHostPostTask hostPostTask;

// Sets `cancel` in every job of `effect` still running asynchronously.
void cancelAsyncJobs(KSObject effect) noexcept;

}  // namespace ks::rawbitmap
