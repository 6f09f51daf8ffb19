// Files mapped into memory, guarded against being cut short while in use.
// A read of a mapped page past the end of a file that another program has
// truncated meanwhile (or of a page the disk cannot give) raises SIGBUS,
// which by default ends the program without a word. Within a guarded
// mapping it ends the run with the mapping's own message on standard error
// and its exit code instead. (A file replaced by a rename is no danger: the
// mapping keeps the file it was made of.)
#pragma once

#include <cstddef>
#include <string_view>

namespace veq {

// Guards the bytes [begin, begin + size) until UnguardMapping: the message
// (a whole line, as written to standard error) and the exit code of a run
// that faults there. False when two mappings are guarded already: the
// mapping is then not to be used.
bool GuardMapping(const void* begin, std::size_t size, std::string_view message, int exit_code);
void UnguardMapping(const void* begin);

// Called on such a fault before the message is written: gives the terminal
// back. It runs in a signal handler, so it may do only what is safe there.
void SetMappingFaultCleanUp(void (*clean_up)());

}  // namespace veq
