// Processor features that decide which build of a routine runs, read once
// per call site at first use. One definition per processor family, chosen by
// the build; shared by the effects, the stand-in base plugin and the ZIP
// engine.
#pragma once

namespace ks::cpu {

// True when the processor runs AVX and the system saves the YMM registers.
bool hasAvx() noexcept;
// True when the processor runs AVX2 and the system saves its registers.
bool hasAvx2() noexcept;

}  // namespace ks::cpu
