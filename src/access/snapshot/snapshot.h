// The snapshot back end: replays a machine from a dump file in the format
// lspci -x/-xxx/-xxxx prints, with extension lines for what such a dump
// lacks (PCI BIOS facts, expansion ROM sizes, the BIOS segment image).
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
const BackEnd* SnapshotBackEnd();

}  // namespace veq::snapshot
