// Regions of code built for AVX2 with FMA inside a file built for any x86-64.
#pragma once

// Only the functions between QV_AVX2_BEGIN and QV_AVX2_END may use AVX2: whatever the file
// includes before the region, and so every inline function of a shared header, is built for
// any x86-64, and a copy of it that the linker keeps for another file runs everywhere.
#if defined(__clang__)
#define QV_AVX2_BEGIN \
  _Pragma("clang attribute push(__attribute__((target(\"avx2,fma\"))), apply_to = function)")
#define QV_AVX2_END _Pragma("clang attribute pop")
#else
#define QV_AVX2_BEGIN _Pragma("GCC push_options") _Pragma("GCC target(\"avx2,fma\")")
#define QV_AVX2_END _Pragma("GCC pop_options")
#endif
