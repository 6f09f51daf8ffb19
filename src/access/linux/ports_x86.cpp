/*
 * Opens the configuration ports through ioperm and makes each 32-bit access one instruction, which
 * faults unless OpenPorts succeeded before.
 */
#include <sys/io.h>

#include <cerrno>
#include <cstring>

#include "access/linux/ports.h"

namespace veq::linux_access::ports {

bool OpenPorts(std::string* why) {
  if (ioperm(0xCF8, 8, 1) == 0) return true;
  int error = errno;
  *why = std::string("the kernel refused access to ports CF8h-CFFh (") + std::strerror(error) + ")";
  if (error == EPERM) *why += "; direct hardware access needs root";
  return false;
}

std::uint32_t PortReadDword(std::uint16_t port) {
  std::uint32_t value;
  // The w modifier names the 16-bit register: a port above FFh, such as CFCh, must go through DX.
  __asm__ __volatile__("inl %w1, %0" : "=a"(value) : "Nd"(port));
  return value;
}

void PortWriteDword(std::uint16_t port, std::uint32_t value) {
  __asm__ __volatile__("outl %0, %w1" : : "a"(value), "Nd"(port));
}

}  // namespace veq::linux_access::ports
