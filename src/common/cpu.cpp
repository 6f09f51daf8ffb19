#include "common/cpu.h"

// glibc's header is written for C (its _Bool), which g++ takes in C++ and
// clang++ does not: clang (the fuzz build) uses the compiler's check.
#if (defined(__x86_64__) || defined(__i386__)) && !defined(__clang__)
#if __has_include(<sys/platform/x86.h>)
#include <sys/platform/x86.h>
#define VEQ_CPU_FROM_LIBC 1
#endif
#endif

namespace veq {

bool ProcessorHasAvx2() {
#if defined(VEQ_CPU_FROM_LIBC)
  return CPU_FEATURE_ACTIVE(AVX2);
#elif defined(__x86_64__) || defined(__i386__)
  return __builtin_cpu_supports("avx2");
#else
  return false;
#endif
}

}  // namespace veq
