// The snapshot back end: replays a machine from a dump file in the format
// lspci -x/-xxx/-xxxx prints, with extension lines for what such a dump
// lacks (PCI BIOS facts, expansion ROM sizes, the BIOS segment image, the
// ACPI tables).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "access/backend.h"

namespace veq::snapshot {

// Reads the snapshot file, whole, into memory, and parses it there: the
// machine it describes, the state of the snapshot back end. On failure,
// null, and *error holds one message naming the file and, where there is
// one, the line; an empty snapshot (no function and no veq- line) is such
// a failure.
std::unique_ptr<BackEndState> LoadSnapshot(const std::string& path, std::string* error);
// True (the default): the rows of a dump as lspci writes them are read
// where they stand, in runs, without finding their line end first; false:
// every line the long way, each row split into its words (tests compare
// the two).
inline bool UseQuickRows = true;
// The room the file is first read into, a piece at a time, the whole
// lines of each piece parsed as they come (tests make it small, so that
// lines and line ends cross the pieces' ends). 16 KiB: each 4 KiB page of
// fresh memory costs a page fault, more than the further reads a smaller
// room takes.
inline std::size_t SnapshotPieceSize = std::size_t{1} << 14;
// True (the default): a row's bytes are checked 32 at a time where the
// processor can (AVX2); false: 16 at a time, as every x86-64 processor can.
inline bool UseWidestRowCompares = true;
const BackEnd* SnapshotBackEnd();

}  // namespace veq::snapshot
