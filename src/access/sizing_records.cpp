#include "access/sizing_records.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include "common/hex.h"

namespace veq::sizing_records {
namespace {

// The folder's path, made at its first use (SetFolder may come before
// this file's other variables are made, from a test's own set-up).
std::string& FolderPath() {
  static std::string path = kDefaultFolder;
  return path;
}
int folder_fd = -1;
// The folder was found missing by a look-up that would not make it: later
// look-ups in this run take that answer.
bool found_missing = false;

constexpr std::size_t kRecordLimit = 256;

std::string Errno(const std::string& what) { return what + ": " + std::strerror(errno); }

// A folder on the way to the records: root's or this user's, and writable
// by nobody else unless sticky (as /tmp), so that nobody else can put a
// link or folder of their own in its place.
bool SafeOnTheWay(const struct stat& st) {
  if (!S_ISDIR(st.st_mode)) return false;
  if (st.st_uid != 0 && st.st_uid != geteuid()) return false;
  return (st.st_mode & (S_IWGRP | S_IWOTH)) == 0 || (st.st_mode & S_ISVTX) != 0;
}

bool Fail(std::string* why, const std::string& text, int fd) {
  if (fd >= 0) ::close(fd);
  *why = text;
  return false;
}

}  // namespace

void SetFolder(const std::string& path) {
  if (folder_fd >= 0) ::close(folder_fd);
  folder_fd = -1;
  found_missing = false;
  FolderPath() = path;
}

const std::string& Folder() { return FolderPath(); }

std::string RecordName(unsigned device, unsigned function, unsigned bus) {
  return "0000:" + PciAddressText(bus, device, function);
}

std::string RecordText(const Record& r) {
  return "function " + RecordName(r.device, r.function, r.bus) + " register " + HexByte(r.reg & 0xFF) + "h kept " +
         HexDword(r.kept) + "h\n";
}

bool ParseRecord(const std::string& text, Record* record) {
  Record r;
  unsigned kept = 0;
  if (text.size() > 64 ||
      std::sscanf(text.c_str(), "function 0000:%2x:%2x.%1u register %2Xh kept %8Xh", &r.bus, &r.device, &r.function,
                  &r.reg, &kept) != 5)
    return false;
  r.kept = kept;
  // Only the exact text of a record: no other spelling, nothing after it.
  if (r.device > 31 || r.function > 7 || RecordText(r) != text) return false;
  *record = r;
  return true;
}

bool OpenFolder(bool make, std::string* why) {
  why->clear();
  if (folder_fd >= 0) return true;
  if (found_missing && !make) return false;
  if (FolderPath().empty() || FolderPath()[0] != '/') return Fail(why, FolderPath() + ": not an absolute path", -1);
  std::vector<std::string> parts;
  for (std::size_t at = 1; at <= FolderPath().size();) {
    std::size_t end = FolderPath().find('/', at);
    if (end == std::string::npos) end = FolderPath().size();
    std::string part = FolderPath().substr(at, end - at);
    if (part == "." || part == "..") return Fail(why, FolderPath() + ": not a plain path", -1);
    if (!part.empty()) parts.push_back(part);
    at = end + 1;
  }
  if (parts.empty()) return Fail(why, FolderPath() + ": not a folder of its own", -1);
  int fd = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Fail(why, Errno("/"), -1);
  std::string path;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const bool last = i + 1 == parts.size();
    struct stat st {};
    if (fstat(fd, &st) != 0) return Fail(why, Errno(path.empty() ? "/" : path), fd);
    if (!SafeOnTheWay(st))
      return Fail(why, (path.empty() ? "/" : path) + ": a folder that others than root can change", fd);
    path += "/" + parts[i];
    int next = ::openat(fd, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    bool made = false;
    if (next < 0 && errno == ENOENT && last) {
      if (!make) {
        found_missing = true;
        ::close(fd);
        return false;  // no folder, no records: *why stays empty
      }
      if (::mkdirat(fd, parts[i].c_str(), 0700) != 0 && errno != EEXIST) return Fail(why, Errno(path), fd);
      made = true;
      next = ::openat(fd, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (next < 0)
      return Fail(why, errno == ELOOP || errno == ENOTDIR ? path + ": a symbolic link or not a folder" : Errno(path),
                  fd);
    ::close(fd);
    fd = next;
    // A folder just made takes its mode whatever the umask.
    if (made && fchmod(fd, 0700) != 0) return Fail(why, Errno(path), fd);
  }
  struct stat st {};
  if (fstat(fd, &st) != 0) return Fail(why, Errno(path), fd);
  if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 07777) != 0700)
    return Fail(why, path + ": not a folder of mode 0700 of " + (geteuid() == 0 ? "root's" : "this user's"), fd);
  folder_fd = fd;
  found_missing = false;
  return true;
}

bool FindRecord(const std::string& name, std::string* text, bool* readable) {
  text->clear();
  *readable = false;
  if (folder_fd < 0) return false;
  int fd = ::openat(folder_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return errno != ENOENT;  // a link or a file that cannot be opened: there, but no record
  struct stat st {};
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
      static_cast<std::size_t>(st.st_size) <= kRecordLimit) {
    char bytes[kRecordLimit + 1];
    std::size_t got = 0;
    for (;;) {
      ssize_t n = ::read(fd, bytes + got, sizeof bytes - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        *readable = n == 0;
        break;
      }
      got += static_cast<std::size_t>(n);
      if (got == sizeof bytes) break;  // larger than a record can be
    }
    text->assign(bytes, got);
  }
  ::close(fd);
  return true;
}

bool WriteRecord(const std::string& name, const std::string& text, std::string* why) {
  why->clear();
  if (folder_fd < 0) return Fail(why, FolderPath() + ": not open", -1);
  const std::string temporary = name + ".new";  // a run that died while writing it may have left one
  if (::unlinkat(folder_fd, temporary.c_str(), 0) != 0 && errno != ENOENT)
    return Fail(why, Errno(RecordPath(temporary)), -1);
  int fd =
      ::openat(folder_fd, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
  if (fd < 0) return Fail(why, Errno(RecordPath(temporary)), -1);
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      *why = Errno(RecordPath(temporary));
      ::close(fd);
      ::unlinkat(folder_fd, temporary.c_str(), 0);
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) {
    *why = Errno(RecordPath(temporary));
    ::unlinkat(folder_fd, temporary.c_str(), 0);
    return false;
  }
  int renamed = ::renameat2(folder_fd, temporary.c_str(), folder_fd, name.c_str(), RENAME_NOREPLACE);
  if (renamed != 0 && errno == EINVAL) {  // a file system without it: a link refuses to replace too
    renamed = ::linkat(folder_fd, temporary.c_str(), folder_fd, name.c_str(), 0);
    if (renamed == 0) ::unlinkat(folder_fd, temporary.c_str(), 0);
  }
  if (renamed != 0) {
    *why = Errno(RecordPath(name));
    ::unlinkat(folder_fd, temporary.c_str(), 0);
    return false;
  }
  return true;
}

bool RemoveRecord(const std::string& name) {
  return folder_fd >= 0 && (::unlinkat(folder_fd, name.c_str(), 0) == 0 || errno == ENOENT);
}

bool SetAside(const std::string& name, std::string* as) {
  if (folder_fd < 0) return false;
  const std::string aside = name + ".set-aside-" + std::to_string(static_cast<long long>(std::time(nullptr))) + "-" +
                            std::to_string(getpid());
  int renamed = ::renameat2(folder_fd, name.c_str(), folder_fd, aside.c_str(), RENAME_NOREPLACE);
  if (renamed != 0 && errno == EINVAL) {
    renamed = ::linkat(folder_fd, name.c_str(), folder_fd, aside.c_str(), 0);
    if (renamed == 0) ::unlinkat(folder_fd, name.c_str(), 0);
  }
  if (renamed != 0) return false;
  *as = RecordPath(aside);
  return true;
}

std::string RecordPath(const std::string& name) { return FolderPath() + "/" + name; }

}  // namespace veq::sizing_records
