// Whole-file reads with every failure turned into one message: the file must
// be a regular file (never a directory, device or FIFO, which could block or
// never end) of at most a given size, read with checked system calls.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace veq {

// Reads the whole file at path into *data. False on any failure, with
// *error saying why in a few words ("not a regular file", "larger than
// 1048576 bytes", "Input/output error", ...). Files of the kernel's own
// trees, which report a size of 0, are read to their end, up to the limit.
bool ReadWholeFile(const std::string& path, std::size_t limit, std::string* data, std::string* error);

// Opens the regular file at path for reading, its type learnt first without
// opening it: a device node, FIFO or folder is refused and never opened. *st
// holds its status. -1 on failure, with *error saying why.
int OpenRegularFile(const std::string& path, struct stat* st, std::string* error);

// A file mapped read-only, whole, to be read once where it lies: the checks
// and messages of ReadWholeFile, without a copy of the bytes. A file that
// reports a size of 0 (a kernel file) is read instead, as ReadWholeFile
// reads it. The mapping is guarded (common/mapping_guard.h): a read past the
// end of a file cut short meanwhile ends the run with the fault message and
// exit code. It is given back when the object goes.
class MappedFile {
 public:
  MappedFile() = default;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile();
  // False on any failure, with *error saying why in a few words.
  bool Map(const std::string& path, std::size_t limit, std::string_view fault_message, int fault_exit_code,
           std::string* error);
  std::string_view bytes() const { return mapped_ != nullptr ? std::string_view(mapped_, size_) : read_; }

 private:
  const char* mapped_ = nullptr;
  std::size_t size_ = 0;
  std::string read_;
};

// Writes the bytes as the file at path, whole or not at all: into a new
// temporary file beside it, flushed to the disk, then renamed over the name
// (mode 0644). False on any failure, with *error saying why; the temporary
// file is then removed and a file already at path is left as it was. An
// interrupt signal (SIGINT, SIGTERM, SIGHUP, SIGQUIT) that ends the program
// meanwhile removes the temporary file first.
bool WriteFileReplacing(const std::string& path, std::string_view bytes, std::string* error);

// Standard input, output and error must be open before any other file is:
// a file opened while one of them is closed would take its number, and
// output (or an error message) would be written into it, which for a
// device's configuration file would mean writing the device. Closed ones
// are given /dev/null; a closed standard output where the program's output
// is its purpose (output_required) ends the run at once with the message
// of a failed write and exit code EBADF (9).
void SecureStandardDescriptors(bool output_required);

}  // namespace veq
