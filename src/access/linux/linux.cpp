#include "access/linux/linux.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

#include "access/linux/ports.h"

namespace veq::linux_access {
namespace {

std::string sys_root = "/sys";
std::string proc_root = "/proc";
std::string mem_path = "/dev/mem";

struct Devices {
  bool scanned = false;
  bool bus_present = false;
  std::vector<bool> present = std::vector<bool>(65536, false);  // domain 0: bus*256 + devfn
  unsigned other_domain = 0;
  int highest_bus = -1;
  bool limited = false;      // some function could not be read in full
  bool bios_denied = false;  // /dev/mem refused to an ordinary user
};
Devices devices;

// The open config file of the function read last.
int open_fd = -1;
unsigned open_key = ~0u;
bool open_writable = false;

sigset_t held_signals;

std::string DeviceDir(unsigned key) {
  char name[32];
  std::snprintf(name, sizeof name, "0000:%02x:%02x.%u", key >> 8, (key >> 3) & 0x1F, key & 7);
  return sys_root + "/bus/pci/devices/" + name;
}

unsigned Key(unsigned device, unsigned function, unsigned bus) {
  return (bus & 0xFF) << 8 | (device & 0x1F) << 3 | (function & 7);
}

void Scan() {
  if (devices.scanned) return;
  devices.scanned = true;
  DIR* dir = opendir((sys_root + "/bus/pci/devices").c_str());
  if (dir == nullptr) return;
  devices.bus_present = true;
  while (dirent* entry = readdir(dir)) {
    unsigned domain, bus, device, function;
    char tail;
    if (std::sscanf(entry->d_name, "%x:%x:%x.%u%c", &domain, &bus, &device, &function, &tail) != 4) continue;
    if (bus > 255 || device > 31 || function > 7) continue;
    if (domain != 0) {
      ++devices.other_domain;
      continue;
    }
    devices.present[Key(device, function, bus)] = true;
    devices.highest_bus = std::max(devices.highest_bus, static_cast<int>(bus));
  }
  closedir(dir);
}

int ConfigFile(unsigned key) {
  if (key == open_key) return open_fd;
  if (open_fd >= 0) close(open_fd);
  std::string path = DeviceDir(key) + "/config";
  open_fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  open_writable = open_fd >= 0;
  if (open_fd < 0) open_fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  open_key = key;
  return open_fd;
}

void Open() { Scan(); }

void Close() {
  if (open_fd >= 0) close(open_fd);
  open_fd = -1;
  open_key = ~0u;
}

bool QueryPciBios(PciBiosFacts* facts) {
  Scan();
  if (!devices.bus_present) return false;
  facts->mechanisms = 0;
  std::ifstream ioports(proc_root + "/ioports");
  std::string line;
  while (std::getline(ioports, line)) {
    if (line.find("PCI conf1") != std::string::npos) facts->mechanisms |= 0x01;
    if (line.find("PCI conf2") != std::string::npos) facts->mechanisms |= 0x02;
  }
  int last = devices.highest_bus;
  if (DIR* dir = opendir((sys_root + "/class/pci_bus").c_str())) {
    while (dirent* entry = readdir(dir)) {
      unsigned domain, bus;
      char tail;
      if (std::sscanf(entry->d_name, "%x:%x%c", &domain, &bus, &tail) == 2 && domain == 0 && bus <= 255)
        last = std::max(last, static_cast<int>(bus));
    }
    closedir(dir);
  }
  facts->last_bus = static_cast<std::uint8_t>(std::max(last, 0));
  facts->version_known = false;
  facts->version_unknown = "the Linux kernel does not report it";
  return true;
}

bool ReadConfigByte(unsigned device, unsigned function, unsigned bus, unsigned reg, std::uint8_t* value) {
  Scan();
  *value = 0xFF;
  unsigned key = Key(device, function, bus);
  if (!devices.present[key]) return true;  // no such function: all ones
  int fd = ConfigFile(key);
  if (fd < 0) return false;
  ssize_t n;
  do n = pread(fd, value, 1, reg);
  while (n < 0 && errno == EINTR);
  if (n != 1) {
    *value = 0xFF;
    return false;
  }
  return true;
}

bool WriteConfigDword(unsigned device, unsigned function, unsigned bus, unsigned reg, std::uint32_t value) {
  Scan();
  unsigned key = Key(device, function, bus);
  if (!devices.present[key]) return true;
  int fd = ConfigFile(key);
  if (fd < 0 || !open_writable) return false;
  std::uint8_t bytes[4] = {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                           static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
  ssize_t n;
  do n = pwrite(fd, bytes, 4, reg & 0xFC);
  while (n < 0 && errno == EINTR);
  return n == 4;
}

bool LoadBiosImage(std::uint8_t* image) {
  int fd = open(mem_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    devices.bios_denied = errno == EACCES || errno == EPERM;
    return false;
  }
  std::size_t done = 0;
  while (done < kBiosImageSize) {
    ssize_t n = pread(fd, image + done, kBiosImageSize - done, static_cast<off_t>(0xF0000 + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  close(fd);
  return done == kBiosImageSize;
}

unsigned ReadableLength(unsigned device, unsigned function, unsigned bus) {
  Scan();
  unsigned key = Key(device, function, bus);
  if (!devices.present[key]) return kConfigSpaceSize;
  int fd = ConfigFile(key);
  std::uint8_t bytes[kConfigSpaceSize];
  ssize_t n = fd < 0 ? 0 : pread(fd, bytes, sizeof bytes, 0);
  unsigned readable = n > 0 ? static_cast<unsigned>(n) : 0;
  if (readable < kConfigSpaceSize) devices.limited = true;
  return readable;
}

const char* ReadLimitNotice() {
  Scan();
  // The kernel gives an ordinary user the standard header only.
  if (!devices.limited) {
    for (unsigned key = 0; key < devices.present.size(); ++key) {
      if (!devices.present[key]) continue;
      ReadableLength((key >> 3) & 0x1F, key & 7, key >> 8);
      break;
    }
  }
  if (devices.limited && devices.bios_denied)
    return "Only the first 64 bytes of each function's configuration space could be read"
           " (run as root for the rest): capabilities and hex dump rows past 3Fh are left out,"
           " and the BIOS segment in /dev/mem could not be read, so its tables are not found.";
  if (devices.limited)
    return "Only the first 64 bytes of each function's configuration space could be read"
           " (run as root for the rest): capabilities and hex dump rows past 3Fh are left out.";
  if (devices.bios_denied)
    return "The BIOS segment in /dev/mem could not be read (run as root): its tables are not found.";
  return nullptr;
}

bool KnownRomSize(unsigned device, unsigned function, unsigned bus, std::uint32_t* bytes) {
  std::ifstream resource(DeviceDir(Key(device, function, bus)) + "/resource");
  std::string line;
  for (int i = 0; i <= 6; ++i)
    if (!std::getline(resource, line)) return false;
  unsigned long long start, end, flags;
  if (std::sscanf(line.c_str(), "%llx %llx %llx", &start, &end, &flags) != 3) return false;
  // A shadow copy of a boot ROM in system memory: its size is the window's,
  // not what the ROM register decodes.
  constexpr unsigned long long kRomShadow = 1 << 1;
  if (flags & kRomShadow) return false;
  *bytes = end > start ? static_cast<std::uint32_t>(end - start + 1) : 0;
  return true;
}

unsigned OtherDomainFunctions() {
  Scan();
  return devices.other_domain;
}

void HoldInterrupts(bool hold) {
  if (hold) {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&set, sig);
    sigprocmask(SIG_BLOCK, &set, &held_signals);
  } else {
    sigprocmask(SIG_SETMASK, &held_signals, nullptr);
  }
}

BackEnd backend = {
    "the Linux kernel's PCI interface (sysfs)",
    Open, Close, QueryPciBios, ReadConfigByte, WriteConfigDword, LoadBiosImage,
    ports::OpenPorts, ports::PortReadDword, ports::PortWriteDword,
    ReadableLength, ReadLimitNotice, KnownRomSize, OtherDomainFunctions, HoldInterrupts,
};

}  // namespace

const BackEnd* LinuxBackEnd() { return &backend; }

void SetKernelPaths(const std::string& sys, const std::string& proc, const std::string& mem) {
  Close();
  sys_root = sys;
  proc_root = proc;
  mem_path = mem;
  devices = Devices{};
}

}  // namespace veq::linux_access
