// The option flags, set from the command line at start-up (and turned off
// by the overrides of installer and summary mode) and read by the reports.
#pragma once

#include <string>

namespace veq {

inline bool ShowHelp = false;
inline bool ShowBusInfo = false;
inline bool TestRoutingTable = true;
inline bool ShowSlotRouting = false;
inline bool ShowHexDump = false;
inline bool SummaryOnly = false;
inline bool InstallerMode = false;
inline bool AllowModeSwitch = false;
// The command line's request for the access path: true, the platform's own
// service; false (-H), Configuration Mechanism 1. The start-up chooses the
// path from it (access/access_path.h).
inline bool UseBios = true;
// -F: the machine snapshot to read instead of this machine.
inline std::string SnapshotPath;

// Every flag back to its default, before the command line is read (a
// terminal window cannot change its text mode, so the mode switch starts
// off).
void ResetOptions();

}  // namespace veq
