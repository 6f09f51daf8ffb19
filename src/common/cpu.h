// What the processor can do, as far as the program's faster ways need to
// know it.
#pragma once

namespace veq {

// True where the processor has AVX2 and the system lets programs use it.
// The C library learnt that as it started: asking it costs nothing, where
// the compiler's own check asks the processor again at start-up (a CPUID
// per question, which a hypervisor answers slowly).
bool ProcessorHasAvx2();

}  // namespace veq
