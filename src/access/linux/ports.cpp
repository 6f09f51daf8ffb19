/*
 * Asks the kernel for the eight configuration ports and moves 32-bit values through them with
 * single in and out instructions. OpenPorts must succeed first: without the permission the
 * instruction faults. Built for other processors, opening fails with a reason and reads give all
 * ones.
 */
#include "access/linux/ports.h"

#include <cerrno>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <sys/io.h>
#define VEQ_HAVE_PORTS 1
#endif

namespace veq::linux_access::ports {

#ifdef VEQ_HAVE_PORTS

bool OpenPorts(std::string* why) {
  if (ioperm(0xCF8, 8, 1) == 0) return true;
  // Saved at once, since building the message may change errno.
  int error = errno;
  *why = std::string("the kernel refused access to ports CF8h-CFFh (") + std::strerror(error) + ")";
  if (error == EPERM) *why += "; direct hardware access needs root";
  return false;
}

std::uint32_t PortReadDword(std::uint16_t port) {
  std::uint32_t value;
  __asm__ __volatile__("inl %w1, %0" : "=a"(value) : "Nd"(port));
  return value;
}

void PortWriteDword(std::uint16_t port, std::uint32_t value) {
  __asm__ __volatile__("outl %0, %w1" : : "a"(value), "Nd"(port));
}

#else

bool OpenPorts(std::string* why) {
  *why = "direct hardware access needs an x86 processor with configuration ports CF8h-CFFh";
  return false;
}

std::uint32_t PortReadDword(std::uint16_t) { return 0xFFFFFFFFu; }
void PortWriteDword(std::uint16_t, std::uint32_t) {}

#endif

}  // namespace veq::linux_access::ports
