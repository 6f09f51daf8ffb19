// The exit codes of the programs, all in one place.
#pragma once

#include <cerrno>

namespace veq {

// veq.
inline constexpr int kExitReportDone = 0;        // the report ran to its end
inline constexpr int kExitNoPciBios = 2;         // no PCI BIOS answered
inline constexpr int kExitSnapshotUnusable = 3;  // the snapshot of -F cannot be read or is malformed
inline constexpr int kExitNoPortAccess = 4;      // -H refused: no right to the ports, or the ports' rules
inline constexpr int kExitHelp = 10;             // the help screen was shown
inline constexpr int kExitNoDatabase = 10;       // veqdevs.txt not found or not readable
// (The processor check's exit code 1 is never given: this edition is built
// for no processor that would fail it.)
// A run whose report cannot be written ends with the error number of the
// failed write (EPIPE for a closed pipe, ENOSPC for a full disk); these two
// end it before a report is written:
inline constexpr int kExitNoMemory = ENOMEM;
inline constexpr int kExitNoStandardOutput = EBADF;

// veq-capture.
inline constexpr int kExitCaptured = 0;
inline constexpr int kExitCaptureFailed = 1;
inline constexpr int kExitCaptureUsage = 2;

}  // namespace veq
