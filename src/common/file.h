// Whole-file reads with every failure turned into one message: the file must
// be a regular file (never a directory, device or FIFO, which could block or
// never end) of at most a given size, read with checked system calls.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace veq {

// Reads the whole file at path into *data: the one way of ReadFileBytes
// (below), into a string. False on any failure, with *error saying why in
// a few words ("not a regular file", "larger than 1048576 bytes",
// "Input/output error", ...).
bool ReadWholeFile(const std::string& path, std::size_t limit, std::string* data, std::string* error);

// Opens the regular file at path for reading, its type learnt first without
// opening it: a device node, FIFO or folder is refused and never opened. *st
// holds its status. -1 on failure, with *error saying why.
int OpenRegularFile(const std::string& path, struct stat* st, std::string* error);

// Memory of the program's own, given back when it goes: the mapping of
// `size` bytes that begins `before` bytes ahead of it.
struct PrivateMemoryRelease {
  std::size_t size = 0;
  std::size_t before = 0;
  void operator()(char* bytes) const;
};
using PrivateMemory = std::unique_ptr<char[], PrivateMemoryRelease>;

// Memory for size bytes, its pages all in place at once: one request,
// where fresh memory filled by a read or a copy would take a page fault per
// 4 KiB, which costs more than the copy itself (above all under a
// hypervisor). Empty for 0 bytes, or when there is no memory.
PrivateMemory NewPrivateMemory(std::size_t size);

// A file's bytes, read once into memory of the program's own: whatever
// another program does to the file afterwards (writes it in place, cuts it
// short, replaces it), these stay the bytes it held when it was read.
struct FileBytes {
  PrivateMemory memory;  // empty for an empty file
  std::size_t size = 0;
  std::string_view bytes() const { return {memory.get(), size}; }
};

// Reads the whole regular file at path into *file: the size the file has
// when it is opened, read into place (less if it shrinks meanwhile). A file
// that reports a size of 0 (a kernel file) is read to its end, up to the
// limit. The program's one way of reading an input file: every failure is
// one message in *error.
// accept, where given, sees the status of the file as it was opened and may
// refuse it (the name may have been given to another file since it was
// found).
using OpenedFileCheck = bool (*)(const std::string& path, const struct stat& opened);
bool ReadFileBytes(const std::string& path, std::size_t limit, FileBytes* file, std::string* error,
                   OpenedFileCheck accept = nullptr);

// Writes the bytes as the file at path, whole or not at all: into a new
// temporary file beside it, flushed to the disk, then renamed over the name
// (mode 0644). False on any failure, with *error saying why; the temporary
// file is then removed and a file already at path is left as it was. An
// interrupt signal (SIGINT, SIGTERM, SIGHUP, SIGQUIT) that ends the program
// meanwhile removes the temporary file first; a file size limit (ulimit -f)
// is a failed write ("File too large"), not the end of the program.
bool WriteFileReplacing(const std::string& path, std::string_view bytes, std::string* error);

// Standard input, output and error must be open before any other file is:
// a file opened while one of them is closed would take its number, and
// output (or an error message) would be written into it, which for a
// device's configuration file would mean writing the device. Closed ones
// are given /dev/null; a closed standard output where the program's output
// is its purpose (output_required) ends the run at once with the message
// of a failed write and exit code EBADF (9, kExitNoStandardOutput).
void SecureStandardDescriptors(bool output_required);

}  // namespace veq
