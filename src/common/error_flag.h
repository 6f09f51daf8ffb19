// The shared failure flag, set and tested at the checks of the run's
// sequence, each of them setting its own right before it tests it: the PCI
// BIOS check of the start-up (no facts: set), the slot routing retrieval of
// the slot report (no routing data found: set), and as a plain
// found/not-found flag the name lookups and the ROM table search (not
// found: set). The operations beneath them return what happened.
#pragma once

namespace veq {

inline bool ErrorFlag = false;

}  // namespace veq
