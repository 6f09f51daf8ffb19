// The configuration ports CF8h-CFFh on Linux: the right to use them through
// ioperm, and 32-bit port input and output. Built on x86 only; elsewhere the
// Linux back end has no ports.
#pragma once

#include <cstdint>
#include <string>

namespace veq::linux_access::ports {

bool OpenPorts(std::string* why);
std::uint32_t PortReadDword(std::uint16_t port);
void PortWriteDword(std::uint16_t port, std::uint32_t value);

}  // namespace veq::linux_access::ports
