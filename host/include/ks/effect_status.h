/*
 * The one list of values of the filter base class's status word
 * (FilterBaseData::status): the refusals the effects write before they reach
 * the engine, and the codes the base plugin's engine documents for its calls.
 *
 * The word belongs to the interface between the two plugins, so the list
 * sits with that interface's records (ks/rawbitmap_abi.h) rather than in
 * either side: the effects' pixel library names its refusals from it without
 * seeing the host, the stand-in engine writes its codes from it, and the
 * tools and the help page explain both. The effects plugin is what users
 * read the word through, so the meanings are written for them.
 *
 * Rows: X(value, identifier, meaning). A new code is a new row, with a
 * value and a meaning that no other row shares.
 */
#ifndef KS_EFFECT_STATUS_H
#define KS_EFFECT_STATUS_H

/* Written by the effects; the engine is not called. */
#define KS_EFFECT_REFUSALS(X)                                                  \
  X(4, invalidArgument, "nil source or invalid argument")                      \
  X(5, formatRefused, "image format refused")                                  \
  X(6, depthRefused, "sample depth neither 8 nor 16")                          \
  /* 16, as the ZIP plugin's out-of-memory code */                             \
  X(16, outOfMemory, "out of memory in the effect")

/* Written by the engine, on every call (0 when the call succeeded). */
#define KS_ENGINE_STATUS_CODES(X)                                              \
  X(20, kEngineBadArgument, "engine: nil or invalid source, job, worker or table") \
  X(21, kEngineDepthRefused, "engine: the source's sample depth is refused by this effect") \
  X(22, kEngineMaskSize, "engine: the mask is missing, invalid or not the source's size") \
  X(23, kEngineTableWidth, "engine: the table width does not match the source's depth") \
  X(24, kEngineNoDestination, "engine: the new bitmap could not be created")   \
  X(25, kEngineNoMemory, "engine: out of memory")                              \
  X(26, kEngineCancelled, "engine: cancelled")

/* Every value the word takes. */
#define KS_EFFECT_STATUS_CODES(X) \
  X(0, success, "success")        \
  KS_EFFECT_REFUSALS(X)           \
  KS_ENGINE_STATUS_CODES(X)

#endif /* KS_EFFECT_STATUS_H */
