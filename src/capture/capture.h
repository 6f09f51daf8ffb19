// veq-capture: writes a snapshot of this machine that veq -F replays as
// the live report: the configuration bytes the report reads, the PCI BIOS
// facts, the expansion ROM sizes and the BIOS segment.
#pragma once

#include <string>
#include <vector>

namespace veq::capture {

// Exit codes.
inline constexpr int kCaptured = 0;
inline constexpr int kCaptureFailed = 1;
inline constexpr int kUsageError = 2;

// The program: arguments as given after the program name.
int RunCapture(const std::vector<std::string>& args);

}  // namespace veq::capture
