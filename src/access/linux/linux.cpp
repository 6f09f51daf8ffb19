#include "access/linux/linux.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "access/linux/ports.h"
#include "common/file.h"

namespace veq::linux_access {
namespace {

std::string sys_root = "/sys";
std::string proc_root = "/proc";
std::string mem_path = "/dev/mem";

// The kernel's own text files are small; anything larger is not theirs.
constexpr std::size_t kKernelFileLimit = 1 << 20;

struct Devices {
  bool scanned = false;
  std::vector<bool> present = std::vector<bool>(65536, false);  // domain 0: bus*256 + devfn
  std::vector<unsigned> listed;                                 // the same, in the kernel's order
  std::vector<std::string> other_domain;  // the kernel's names of functions outside domain 0
  int highest_bus = -1;
  bool bios_denied = false;  // /dev/mem refused to an ordinary user
};
Devices devices;

// The config file of the function read last, open for reading: the next
// read of the same function needs no open. No byte is kept here: every read
// reaches the device.
struct OpenConfig {
  unsigned key = ~0u;
  int fd = -1;
};
OpenConfig open_config;

constexpr unsigned kHeaderSize = 64;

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
  while (dirent* entry = readdir(dir)) {
    unsigned domain, bus, device, function;
    char tail;
    if (std::sscanf(entry->d_name, "%x:%x:%x.%u%c", &domain, &bus, &device, &function, &tail) != 4) continue;
    if (bus > 255 || device > 31 || function > 7) continue;
    if (domain != 0) {
      devices.other_domain.push_back(entry->d_name);
      continue;
    }
    devices.present[Key(device, function, bus)] = true;
    devices.listed.push_back(Key(device, function, bus));
    devices.highest_bus = std::max(devices.highest_bus, static_cast<int>(bus));
  }
  closedir(dir);
}

void CloseConfig() {
  if (open_config.fd >= 0) ::close(open_config.fd);
  open_config = OpenConfig{};
}

// The function's config file, opened for reading.
bool OpenConfigFile(unsigned key) {
  if (open_config.key == key && open_config.fd >= 0) return true;
  CloseConfig();
  open_config.key = key;
  std::string path = DeviceDir(key) + "/config";
  open_config.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  return open_config.fd >= 0;
}

// Reads size bytes at the offset in as many reads as the kernel needs, each
// made again when a signal interrupts it. Returns how many were read: fewer
// at the end of the file or where the kernel refuses the rest.
std::size_t ReadAt(int fd, std::uint8_t* into, std::size_t size, off_t offset) {
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = pread(fd, into + done, size - done, offset + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

bool HasSysAdmin() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
  if (syscall(SYS_capget, &header, data) != 0) return false;
  return (data[CAP_SYS_ADMIN / 32].effective >> (CAP_SYS_ADMIN % 32)) & 1;
}

// Operations of the table.

const char* ServiceName() { return "the Linux kernel's PCI interface (sysfs)"; }

void Open() { Scan(); }

void Close() { CloseConfig(); }

// The configuration mechanisms the kernel claims ports for, as the flag
// bits of the PCI BIOS facts.
std::uint8_t KernelMechanisms() {
  std::uint8_t mechanisms = 0;
  std::string ioports, error;
  if (ReadWholeFile(proc_root + "/ioports", kKernelFileLimit, &ioports, &error)) {
    if (ioports.find("PCI conf1") != std::string::npos) mechanisms |= 0x01;
    if (ioports.find("PCI conf2") != std::string::npos) mechanisms |= 0x02;
  }
  return mechanisms;
}

#ifdef VEQ_HAVE_PORTS
// Processors online, from the kernel's list ("0-3,6"); 0 when unknown.
unsigned OnlineProcessors() {
  std::string list, error;
  if (!ReadWholeFile(sys_root + "/devices/system/cpu/online", kKernelFileLimit, &list, &error)) return 0;
  unsigned count = 0;
  for (const char* p = list.c_str(); *p != '\0' && *p != '\n';) {
    char* end;
    unsigned long first = std::strtoul(p, &end, 10), last = first;
    if (end == p) return 0;
    if (*end == '-') {
      p = end + 1;
      last = std::strtoul(p, &end, 10);
      if (end == p || last < first) return 0;
    }
    count += static_cast<unsigned>(last - first + 1);
    p = *end == ',' ? end + 1 : end;
  }
  return count;
}

// The kernel's use of the configuration ports, for the choice of the access
// path (access/access_path.h).
PortFacts KernelPortFacts() {
  PortFacts facts;
  facts.claimed_for_pci = (KernelMechanisms() & 0x01) != 0;
  facts.online_processors = OnlineProcessors();
  if (facts.online_processors == 0) {
    const long n = sysconf(_SC_NPROCESSORS_ONLN);
    facts.online_processors = n > 0 ? static_cast<unsigned>(n) : 0;
  }
  return facts;
}
#endif

bool QueryPciBios(PciBiosFacts* facts) {
  Scan();
  facts->mechanisms = KernelMechanisms();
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
  // A kernel that knows no PCI bus of domain 0 and no configuration
  // mechanism: this machine has no PCI for the program to report.
  if (last < 0 && facts->mechanisms == 0) return false;
  facts->last_bus = static_cast<std::uint8_t>(std::max(last, 0));
  facts->version_known = false;
  facts->version_unknown = kKernelKnowsNoVersion;
  return true;
}

// One pread of the bytes asked for (more where a signal or the kernel cuts
// it short): the kernel reads the device at each.
unsigned ReadConfig(unsigned device, unsigned function, unsigned bus, unsigned offset, unsigned length,
                    std::uint8_t* into) {
  Scan();
  unsigned key = Key(device, function, bus);
  if (!devices.present[key]) return length;  // no such function: all ones
  if (offset >= kConfigSpaceSize || !OpenConfigFile(key)) return 0;
  length = std::min(length, kConfigSpaceSize - offset);
  return static_cast<unsigned>(ReadAt(open_config.fd, into, length, offset));
}

// The one write: opened for writing just for it, closed at once, so that no
// other descriptor of the program can ever reach configuration space.
bool WriteConfigDword(unsigned device, unsigned function, unsigned bus, unsigned reg, std::uint32_t value) {
  Scan();
  unsigned key = Key(device, function, bus);
  if (!devices.present[key]) return false;  // the kernel has no file to write it through
  std::string path = DeviceDir(key) + "/config";
  int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  std::uint8_t bytes[4] = {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                           static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
  ssize_t n;
  do n = pwrite(fd, bytes, 4, reg & 0xFC);
  while (n < 0 && errno == EINTR);
  bool closed = ::close(fd) == 0;
  return n == 4 && closed;
}

bool LoadBiosImage(std::uint8_t* image) {
  int fd = ::open(mem_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    devices.bios_denied = errno == EACCES || errno == EPERM;
    return false;
  }
  const bool read = ReadAt(fd, image, kBiosImageSize, 0xF0000) == kBiosImageSize;
  ::close(fd);
  return read;
}

// The first MiB, page by page: the kernel refuses some pages and gives
// zeros for ordinary RAM below 640K; both stay zero here. The legacy video
// window A0000h-BFFFFh is device memory, never firmware: it is not read.
// Without the BIOS segment there is nothing to call.
//
// Only where the kernel itself drives Configuration Mechanism 1: the BIOS
// code reads configuration space through ports CF8h-CFFh (its reads are
// made through the kernel, or with -H through those ports), and on a
// machine whose kernel has not claimed them for PCI (one without PCI at
// all, whose BIOS may still claim a PCI BIOS) they could belong to another
// device.
bool LoadRealModeMemory(std::uint8_t* memory) {
  if ((KernelMechanisms() & 0x01) == 0) return false;
  int fd = ::open(mem_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  constexpr std::size_t kPage = 4096;
  bool bios_segment = true;
  for (std::size_t address = 0; address < kRealModeMemorySize; address += kPage) {
    if (address >= 0xA0000 && address < 0xC0000) {
      std::fill_n(memory + address, kPage, 0);
      continue;
    }
    if (ReadAt(fd, memory + address, kPage, static_cast<off_t>(address)) != kPage) {
      std::fill_n(memory + address, kPage, 0);
      if (address >= 0xF0000) bios_segment = false;
    }
  }
  ::close(fd);
  return bios_segment;
}

// The size the kernel gives the config file of a function.
unsigned ConfigFileSize(unsigned key) {
  struct stat st {};
  if (stat((DeviceDir(key) + "/config").c_str(), &st) != 0 || st.st_size < 0) return 0;
  return static_cast<unsigned>(std::min<off_t>(st.st_size, kConfigSpaceSize));
}

// What the kernel lets this process read of a function: everything with
// CAP_SYS_ADMIN; otherwise the standard header only (128 bytes of a CardBus
// bridge). Learnt without reading past the header.
unsigned ReadableLength(unsigned device, unsigned function, unsigned bus, AccessPath path, unsigned header_type) {
  if (path == AccessPath::kPorts) return kConfigSpaceSize;  // the ports reach every byte
  Scan();
  unsigned key = Key(device, function, bus);
  if (!devices.present[key]) return kConfigSpaceSize;
  unsigned size = ConfigFileSize(key);
  if (!HasSysAdmin()) size = std::min(size, header_type == 2 ? 128u : kHeaderSize);
  return size;
}

const char* ReadLimitNotice(AccessPath path) {
  KernelReadLimits limits = ReadLimits();
  if (path == AccessPath::kPorts) limits.header_only = false;  // the ports reach every byte
  return KernelReadLimitNotice(limits);
}

bool KnownRomSize(unsigned device, unsigned function, unsigned bus, std::uint32_t* bytes) {
  std::string text, error;
  if (!ReadWholeFile(DeviceDir(Key(device, function, bus)) + "/resource", kKernelFileLimit, &text, &error))
    return false;
  // The seventh line is the expansion ROM's resource.
  std::size_t start = 0;
  for (int i = 0; i < 6; ++i) {
    start = text.find('\n', start);
    if (start == std::string::npos) return false;
    ++start;
  }
  unsigned long long first, last, flags;
  if (std::sscanf(text.c_str() + start, "%llx %llx %llx", &first, &last, &flags) != 3) return false;
  // A copy of a boot ROM elsewhere (its shadow in system memory, as the boot
  // VGA's at C0000h; kernels before 4.6 also marked copies in bits 2 and 3):
  // its size is the window's, not what the ROM register decodes.
  constexpr unsigned long long kRomShadowOrCopy = 0x7 << 1;
  if (flags & kRomShadowOrCopy) return false;
  // None listed (all zeros): the register read back 0 at the kernel's own
  // sizing, there is no ROM.
  if (last < first || (first == 0 && last == 0)) {
    if (first != 0 || last != 0 || flags != 0) return false;  // not what the kernel writes for none
    *bytes = 0;
    return true;
  }
  const unsigned long long size = last - first + 1;
  if (size > 0x80000000ull) return false;
  *bytes = static_cast<std::uint32_t>(size);
  return true;
}

unsigned OtherDomainFunctions() {
  Scan();
  return static_cast<unsigned>(devices.other_domain.size());
}

// Whether this process may write the function's config file (root may;
// an ordinary user may not). A function the kernel does not list is left to
// HoldFunction, which cannot take it.
bool ConfigWritable(unsigned device, unsigned function, unsigned bus) {
  Scan();
  unsigned key = Key(device, function, bus);
  if (!devices.present[key]) return true;
  return faccessat(AT_FDCWD, (DeviceDir(key) + "/config").c_str(), W_OK, AT_EACCESS) == 0;
}

// The function held for a ROM sizing: its config file, opened for reading
// only and locked.
int held_fd = -1;

// Every veq process locks the function's config file (an exclusive flock,
// which the kernel drops when the process ends, however it ends) before it
// reads the value to keep, and unlocks it after the restore: two processes
// sizing the same register take turns. One that holds it for longer than
// the wait (stopped, or waiting itself) is not waited for.
HoldOutcome HoldFunction(unsigned device, unsigned function, unsigned bus, unsigned wait_ms) {
  Scan();
  unsigned key = Key(device, function, bus);
  if (!devices.present[key] || held_fd >= 0) return HoldOutcome::kNoWay;
  std::string path = DeviceDir(key) + "/config";
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return HoldOutcome::kNoWay;
  timespec now{}, deadline{};
  if (clock_gettime(CLOCK_MONOTONIC, &deadline) != 0) {
    ::close(fd);
    return HoldOutcome::kNoWay;
  }
  deadline.tv_sec += wait_ms / 1000;
  deadline.tv_nsec += static_cast<long>(wait_ms % 1000) * 1000000;
  if (deadline.tv_nsec >= 1000000000) deadline.tv_sec += 1, deadline.tv_nsec -= 1000000000;
  for (;;) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) break;
    const bool busy = errno == EWOULDBLOCK || errno == EINTR;
    if (!busy || clock_gettime(CLOCK_MONOTONIC, &now) != 0 ||
        now.tv_sec > deadline.tv_sec || (now.tv_sec == deadline.tv_sec && now.tv_nsec >= deadline.tv_nsec)) {
      ::close(fd);
      return busy ? HoldOutcome::kHeldElsewhere : HoldOutcome::kNoWay;
    }
    const timespec pause{0, 10 * 1000 * 1000};  // another run holds it for a few milliseconds
    nanosleep(&pause, nullptr);
  }
  held_fd = fd;
  return HoldOutcome::kTaken;
}

void ReleaseFunction() {
  if (held_fd < 0) return;
  ::close(held_fd);  // drops the lock
  held_fd = -1;
}

const BackEnd backend = {
    .service_name = ServiceName,
    .query_pci_bios = QueryPciBios,
    .read_config = ReadConfig,
    .write_config_dword = WriteConfigDword,
    .load_bios_image = LoadBiosImage,
    .open = Open,
    .close = Close,
#ifdef VEQ_HAVE_PORTS
    .open_ports = ports::OpenPorts,
    .port_read_dword = ports::PortReadDword,
    .port_write_dword = ports::PortWriteDword,
    // The kernel uses CF8h/CFCh too, at any moment.
    .ports_shared = true,
    .port_facts = KernelPortFacts,
#endif
    .readable_length = ReadableLength,
    .read_limit_notice = ReadLimitNotice,
    .known_rom_size = KnownRomSize,
    .other_domain_functions = OtherDomainFunctions,
    .config_writable = ConfigWritable,
    .hold_function = HoldFunction,
    .release_function = ReleaseFunction,
    .sizing_writes_are_real = true,
    .load_real_mode_memory = LoadRealModeMemory,
};

}  // namespace

const BackEnd* LinuxBackEnd() { return &backend; }

KernelReadLimits ReadLimits() {
  Scan();
  KernelReadLimits limits;
  limits.header_only = !HasSysAdmin();
  for (std::size_t i = 0; i < devices.listed.size() && !limits.header_only; ++i)
    if (ConfigFileSize(devices.listed[i]) < kConfigSpaceSize) limits.header_only = true;
  limits.bios_segment_denied = devices.bios_denied;
  return limits;
}

std::vector<std::string> OtherDomainFunctionNames() {
  Scan();
  std::vector<std::string> names = devices.other_domain;
  std::sort(names.begin(), names.end());
  return names;
}

void SetKernelPaths(const std::string& sys, const std::string& proc, const std::string& mem) {
  CloseConfig();
  sys_root = sys;
  proc_root = proc;
  mem_path = mem;
  devices = Devices{};
}

}  // namespace veq::linux_access
