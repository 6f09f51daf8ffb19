// The program's main sequence: start-up, the start-up checks and the
// report sections in their fixed order.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace veq {

// Exit codes beyond 0, 1, 2 and 10: an unusable snapshot, and -H without
// the right to the ports.
inline constexpr int kExitSnapshotError = 3;
inline constexpr int kExitNoPortAccess = 4;

int RunVeq(const std::string& program_path, const std::vector<std::string>& args);

// The run sequence after the start-up checks: the banner and summary header,
// the bus scan with every function's report (or installer record), the
// slot routing report, the ROM table test and the IRQ summary, as the
// options ask.
void WriteMachineReport();

// "VEQ Halted:", an empty line, the message; then the exit code.
[[noreturn]] void Halt(std::string_view message, int exit_code);
[[noreturn]] void ExitProgram(int exit_code);

}  // namespace veq
