// Installer mode: one terse record line per function for setup programs.
#pragma once

namespace veq {

void WriteInstallerRecord();

}  // namespace veq
