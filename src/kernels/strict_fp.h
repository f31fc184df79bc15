// Results are compared bit for bit, so every a * b + c must be rounded twice:
// code between these markers is never contracted into a fused multiply-add,
// whatever the compiler flags (-march=native, -mfma) ask for.
#ifndef QUORVEL_STRICT_FP_H
#define QUORVEL_STRICT_FP_H

#if defined(__clang__)
#define QUORVEL_STRICT_FP_BEGIN _Pragma("clang fp contract(off)")
#define QUORVEL_STRICT_FP_END
#elif defined(__GNUC__)
#define QUORVEL_STRICT_FP_BEGIN                                                \
  _Pragma("GCC push_options") _Pragma("GCC optimize(\"fp-contract=off\")")
#define QUORVEL_STRICT_FP_END _Pragma("GCC pop_options")
#else
#define QUORVEL_STRICT_FP_BEGIN
#define QUORVEL_STRICT_FP_END
#endif

#endif
