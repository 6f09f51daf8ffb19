// Whole-file reads with every failure turned into one message: the file must
// be a regular file (never a directory, device or FIFO, which could block or
// never end) of at most a given size, read with checked system calls.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace veq {

// Reads the whole file at path into *data. False on any failure, with
// *error saying why in a few words ("not a regular file", "larger than
// 1048576 bytes", "Input/output error", ...). Files of the kernel's own
// trees, which report a size of 0, are read to their end, up to the limit.
bool ReadWholeFile(const std::string& path, std::size_t limit, std::string* data, std::string* error);

// The text shown for outside text in a message: printable characters as
// they stand, every control character (and DEL) escaped as \xHH, so that
// a message can never drive the terminal.
std::string EscapeControls(std::string_view text);

}  // namespace veq
