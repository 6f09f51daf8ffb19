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
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "access/acpi/acpi_tables.h"
#include "access/linux/ports.h"
#include "common/file.h"
#include "common/hex.h"

namespace veq::linux_access {
namespace {

// The kernel's own text files are small; anything larger is not theirs.
constexpr std::size_t kKernelFileLimit = 1 << 20;

constexpr unsigned kHeaderSize = 64;

// The kernel as one run sees it: where its files are, the functions it
// lists, the config file open for reading, the function held for a ROM
// sizing. No configuration byte is kept here: every read reaches the
// device.
struct Kernel : BackEndState {
  explicit Kernel(const KernelPaths& p) : paths(p) {}
  ~Kernel() override {
    if (config_fd >= 0) ::close(config_fd);
    if (held_fd >= 0) ::close(held_fd);
  }
  Kernel(const Kernel&) = delete;
  Kernel& operator=(const Kernel&) = delete;

  KernelPaths paths;
  bool scanned = false;
  std::vector<bool> present = std::vector<bool>(65536, false);  // domain 0: bus*256 + devfn
  std::vector<unsigned> listed;                                 // the same, in the kernel's order
  std::vector<std::string> other_domain;  // the kernel's names of functions outside domain 0
  int highest_bus = -1;
  bool bios_denied = false;  // /dev/mem refused to an ordinary user
  // The config file of the function read last, open for reading: the next
  // read of the same function needs no open.
  unsigned config_key = ~0u;
  int config_fd = -1;
  // The function held for a ROM sizing: its config file, opened for
  // reading only and locked.
  int held_fd = -1;
  // What the kernel lets this process read, learnt once a run: whether it
  // holds CAP_SYS_ADMIN (-1 before it is asked), and the size of each
  // function's config file asked for so far.
  int sys_admin = -1;
  std::unordered_map<unsigned, unsigned> config_sizes;
  // The configuration mechanisms the kernel claims ports for (-1 before
  // /proc/ioports is read, once a run).
  int mechanisms = -1;
};

Kernel& Self(BackEndState& state) { return static_cast<Kernel&>(state); }

std::string DeviceDir(const Kernel& k, unsigned key) {
  return k.paths.sys + "/bus/pci/devices/0000:" + PciAddressText(key >> 8, (key >> 3) & 0x1F, key & 7);
}

unsigned Key(unsigned device, unsigned function, unsigned bus) {
  return (bus & 0xFF) << 8 | (device & 0x1F) << 3 | (function & 7);
}

// A hex number of the kernel's names, which ends at `end` or at the
// character the name holds there: false for no digit, a number past `max`,
// or another character after it.
bool ParseHexField(const char* text, char end, unsigned long max, unsigned* value, const char** after) {
  if (std::strchr("0123456789abcdefABCDEF", *text) == nullptr || *text == '\0') return false;
  errno = 0;
  char* stop = nullptr;
  const unsigned long v = std::strtoul(text, &stop, 16);
  if (errno != 0 || v > max || *stop != end) return false;
  *value = static_cast<unsigned>(v);
  *after = end == '\0' ? stop : stop + 1;
  return true;
}

// "DDDD:BB:DD.F", a function's name in the kernel's device folder.
bool ParseFunctionName(const char* name, unsigned* domain, unsigned* bus, unsigned* device, unsigned* function) {
  const char* p = name;
  if (!ParseHexField(p, ':', 0xFFFFFFFFul, domain, &p) || !ParseHexField(p, ':', 0xFF, bus, &p) ||
      !ParseHexField(p, '.', 0x1F, device, &p) || *p < '0' || *p > '7' || p[1] != '\0')
    return false;
  *function = static_cast<unsigned>(*p - '0');
  return true;
}

// "DDDD:BB", a bus's name in the kernel's bus class folder.
bool ParseBusName(const char* name, unsigned* domain, unsigned* bus) {
  const char* p = name;
  return ParseHexField(p, ':', 0xFFFFFFFFul, domain, &p) && ParseHexField(p, '\0', 0xFF, bus, &p);
}

void Scan(Kernel& k) {
  if (k.scanned) return;
  k.scanned = true;
  DIR* dir = opendir((k.paths.sys + "/bus/pci/devices").c_str());
  if (dir == nullptr) return;
  while (dirent* entry = readdir(dir)) {
    unsigned domain, bus, device, function;
    if (!ParseFunctionName(entry->d_name, &domain, &bus, &device, &function)) continue;
    if (domain != 0) {
      k.other_domain.push_back(entry->d_name);
      continue;
    }
    k.present[Key(device, function, bus)] = true;
    k.listed.push_back(Key(device, function, bus));
    k.highest_bus = std::max(k.highest_bus, static_cast<int>(bus));
  }
  closedir(dir);
}

void CloseConfig(Kernel& k) {
  if (k.config_fd >= 0) ::close(k.config_fd);
  k.config_fd = -1;
  k.config_key = ~0u;
}

// The function's config file, opened for reading.
bool OpenConfigFile(Kernel& k, unsigned key) {
  if (k.config_key == key && k.config_fd >= 0) return true;
  CloseConfig(k);
  k.config_key = key;
  std::string path = DeviceDir(k, key) + "/config";
  k.config_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  return k.config_fd >= 0;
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

// The process's capabilities do not change during a run: asked once.
bool HasSysAdmin(Kernel& k) {
  if (k.sys_admin < 0) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
    k.sys_admin = syscall(SYS_capget, &header, data) == 0 &&
                  ((data[CAP_SYS_ADMIN / 32].effective >> (CAP_SYS_ADMIN % 32)) & 1) != 0;
  }
  return k.sys_admin != 0;
}

// The configuration mechanisms the kernel claims ports for, as the flag
// bits of the PCI BIOS facts: read once a run.
std::uint8_t KernelMechanisms(Kernel& k) {
  if (k.mechanisms < 0) {
    std::uint8_t mechanisms = 0;
    std::string ioports, error;
    if (ReadWholeFile(k.paths.proc + "/ioports", kKernelFileLimit, &ioports, &error)) {
      if (ioports.find("PCI conf1") != std::string::npos) mechanisms |= 0x01;
      if (ioports.find("PCI conf2") != std::string::npos) mechanisms |= 0x02;
    }
    k.mechanisms = mechanisms;
  }
  return static_cast<std::uint8_t>(k.mechanisms);
}

// The size the kernel gives the config file of a function (fixed for the
// device): asked once a run.
unsigned ConfigFileSize(Kernel& k, unsigned key) {
  const auto known = k.config_sizes.find(key);
  if (known != k.config_sizes.end()) return known->second;
  struct stat st {};
  unsigned size = 0;
  if (stat((DeviceDir(k, key) + "/config").c_str(), &st) == 0 && st.st_size >= 0)
    size = static_cast<unsigned>(std::min<off_t>(st.st_size, kConfigSpaceSize));
  k.config_sizes.emplace(key, size);
  return size;
}

KernelReadLimits Limits(Kernel& k) {
  Scan(k);
  KernelReadLimits limits;
  limits.header_only = !HasSysAdmin(k);
  for (std::size_t i = 0; i < k.listed.size() && !limits.header_only; ++i)
    if (ConfigFileSize(k, k.listed[i]) < kConfigSpaceSize) limits.header_only = true;
  limits.bios_segment_denied = k.bios_denied;
  return limits;
}

// Operations of the table.

const char* ServiceName(BackEndState&) { return "the Linux kernel's PCI interface (sysfs)"; }

void Open(BackEndState& state) { Scan(Self(state)); }

void Close(BackEndState& state) { CloseConfig(Self(state)); }

#ifdef VEQ_HAVE_PORTS
// Processors online, from the kernel's list ("0-3,6"); 0 when unknown.
unsigned OnlineProcessors(const Kernel& k) {
  std::string list, error;
  if (!ReadWholeFile(k.paths.sys + "/devices/system/cpu/online", kKernelFileLimit, &list, &error)) return 0;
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
PortFacts KernelPortFacts(BackEndState& state) {
  Kernel& k = Self(state);
  PortFacts facts;
  facts.claimed_for_pci = (KernelMechanisms(k) & 0x01) != 0;
  facts.online_processors = OnlineProcessors(k);
  if (facts.online_processors == 0) {
    const long n = sysconf(_SC_NPROCESSORS_ONLN);
    facts.online_processors = n > 0 ? static_cast<unsigned>(n) : 0;
  }
  return facts;
}

bool OpenPorts(BackEndState&, std::string* why) { return ports::OpenPorts(why); }
std::uint32_t PortReadDword(BackEndState&, std::uint16_t port) { return ports::PortReadDword(port); }
void PortWriteDword(BackEndState&, std::uint16_t port, std::uint32_t value) { ports::PortWriteDword(port, value); }
#endif

bool QueryPciBios(BackEndState& state, PciBiosFacts* facts) {
  Kernel& k = Self(state);
  Scan(k);
  facts->mechanisms = KernelMechanisms(k);
  int last = k.highest_bus;
  if (DIR* dir = opendir((k.paths.sys + "/class/pci_bus").c_str())) {
    while (dirent* entry = readdir(dir)) {
      unsigned domain, bus;
      if (ParseBusName(entry->d_name, &domain, &bus) && domain == 0) last = std::max(last, static_cast<int>(bus));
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
unsigned ReadConfig(BackEndState& state, unsigned device, unsigned function, unsigned bus, unsigned offset,
                    unsigned length, std::uint8_t* into) {
  Kernel& k = Self(state);
  Scan(k);
  unsigned key = Key(device, function, bus);
  if (!k.present[key]) return length;  // no such function: all ones
  if (offset >= kConfigSpaceSize || !OpenConfigFile(k, key)) return 0;
  length = std::min(length, kConfigSpaceSize - offset);
  return static_cast<unsigned>(ReadAt(k.config_fd, into, length, offset));
}

// The one write: opened for writing just for it, closed at once, so that no
// other descriptor of the program can ever reach configuration space.
bool WriteConfigDword(BackEndState& state, unsigned device, unsigned function, unsigned bus, unsigned reg,
                      std::uint32_t value) {
  Kernel& k = Self(state);
  Scan(k);
  unsigned key = Key(device, function, bus);
  if (!k.present[key]) return false;  // the kernel has no file to write it through
  std::string path = DeviceDir(k, key) + "/config";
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

// The first MiB from /dev/mem: the BIOS segment in one read (all of it, or
// none), and the rest only where the machine's own PCI BIOS can be called,
// page by page: the kernel refuses some pages and gives zeros for ordinary
// RAM below 640K; both read as zeros here. The legacy video window
// A0000h-BFFFFh is device memory, never firmware: it is not read. Without
// the BIOS segment there is nothing to call.
//
// The PCI BIOS only where the kernel itself drives Configuration Mechanism
// 1: the BIOS code reads configuration space through ports CF8h-CFFh (its
// reads are made through the kernel, or with -H through those ports), and
// on a machine whose kernel has not claimed them for PCI (one without PCI
// at all, whose BIOS may still claim a PCI BIOS) they could belong to
// another device.
FirstMibRead LoadFirstMib(BackEndState& state, std::uint8_t* memory) {
  Kernel& k = Self(state);
  FirstMibRead read;
  int fd = ::open(k.paths.mem.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    k.bios_denied = errno == EACCES || errno == EPERM;
    return read;
  }
  const std::size_t segment = ReadAt(fd, memory + 0xF0000, kBiosImageSize, 0xF0000);
  read.bios_segment = segment == kBiosImageSize;
  if (!read.bios_segment) std::fill_n(memory + 0xF0000, segment, 0);  // a part is no image: zeros again
  if (read.bios_segment && (KernelMechanisms(k) & 0x01) != 0) {
    constexpr std::size_t kPage = 4096;
    for (std::size_t address = 0; address < 0xF0000; address += kPage) {
      if ((address >= 0xA0000 && address < 0xC0000) ||
          ReadAt(fd, memory + address, kPage, static_cast<off_t>(address)) != kPage)
        std::fill_n(memory + address, kPage, 0);
    }
    read.pci_bios = true;
  }
  ::close(fd);
  return read;
}

// What the kernel lets this process read of a function: everything with
// CAP_SYS_ADMIN; otherwise the standard header only (128 bytes of a CardBus
// bridge). Learnt without reading past the header.
unsigned ReadableLength(BackEndState& state, unsigned device, unsigned function, unsigned bus, AccessPath path,
                        unsigned header_type) {
  if (path == AccessPath::kPorts) return kConfigSpaceSize;  // the ports reach every byte
  Kernel& k = Self(state);
  Scan(k);
  unsigned key = Key(device, function, bus);
  if (!k.present[key]) return kConfigSpaceSize;
  unsigned size = ConfigFileSize(k, key);
  if (!HasSysAdmin(k)) size = std::min(size, header_type == 2 ? 128u : kHeaderSize);
  return size;
}

const char* ReadLimitNotice(BackEndState& state, AccessPath path) {
  KernelReadLimits limits = Limits(Self(state));
  if (path == AccessPath::kPorts) limits.header_only = false;  // the ports reach every byte
  return KernelReadLimitNotice(limits);
}

// A hex number of the resource file ("0x00000000fea00000") and the blanks
// before it: false where there is none or it does not fit.
bool ParseResourceField(const char** text, unsigned long long* value) {
  const char* p = *text;
  while (*p == ' ' || *p == '\t') ++p;
  if (std::strchr("0123456789abcdefABCDEF", *p) == nullptr || *p == '\0') return false;
  errno = 0;
  char* stop = nullptr;
  *value = std::strtoull(p, &stop, 16);
  if (errno != 0) return false;
  *text = stop;
  return true;
}

bool KnownRomSize(BackEndState& state, unsigned device, unsigned function, unsigned bus, std::uint32_t* bytes) {
  const Kernel& k = Self(state);
  std::string text, error;
  if (!ReadWholeFile(DeviceDir(k, Key(device, function, bus)) + "/resource", kKernelFileLimit, &text, &error))
    return false;
  // The seventh line is the expansion ROM's resource.
  std::size_t start = 0;
  for (int i = 0; i < 6; ++i) {
    start = text.find('\n', start);
    if (start == std::string::npos) return false;
    ++start;
  }
  const char* line = text.c_str() + start;
  unsigned long long first, last, flags;
  if (!ParseResourceField(&line, &first) || !ParseResourceField(&line, &last) || !ParseResourceField(&line, &flags))
    return false;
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

unsigned OtherDomainFunctions(BackEndState& state) {
  Kernel& k = Self(state);
  Scan(k);
  return static_cast<unsigned>(k.other_domain.size());
}

// Whether this process may write the function's config file (root may;
// an ordinary user may not). A function the kernel does not list is left to
// HoldFunction, which cannot take it.
bool ConfigWritable(BackEndState& state, unsigned device, unsigned function, unsigned bus) {
  Kernel& k = Self(state);
  Scan(k);
  unsigned key = Key(device, function, bus);
  if (!k.present[key]) return true;
  // The function's config file open for its reads is asked without a path
  // walk through the kernel's links (kernels before 5.8 refuse that: the
  // path then).
  if (k.config_key == key && k.config_fd >= 0) {
    if (faccessat(k.config_fd, "", W_OK, AT_EACCESS | AT_EMPTY_PATH) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
  }
  return faccessat(AT_FDCWD, (DeviceDir(k, key) + "/config").c_str(), W_OK, AT_EACCESS) == 0;
}

bool Before(const timespec& a, const timespec& b) {
  return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

// Every veq process locks the function's config file (an exclusive flock,
// which the kernel drops when the process ends, however it ends) before it
// reads the value to keep, and unlocks it after the restore: two processes
// sizing the same register take turns. One that holds it for longer than
// the wait (stopped, or waiting itself) is not waited for.
HoldOutcome HoldFunction(BackEndState& state, unsigned device, unsigned function, unsigned bus, unsigned wait_ms) {
  Kernel& k = Self(state);
  Scan(k);
  unsigned key = Key(device, function, bus);
  if (!k.present[key] || k.held_fd >= 0) return HoldOutcome::kNoWay;
  std::string path = DeviceDir(k, key) + "/config";
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return HoldOutcome::kNoWay;
  timespec now{}, deadline{};
  if (clock_gettime(CLOCK_MONOTONIC, &deadline) != 0) {
    ::close(fd);
    return HoldOutcome::kNoWay;
  }
  deadline.tv_sec += wait_ms / 1000;
  deadline.tv_nsec += static_cast<long>(wait_ms % 1000) * 1000000;
  if (deadline.tv_nsec >= 1000000000) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000;
  }
  for (;;) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) break;
    const bool busy = errno == EWOULDBLOCK || errno == EINTR;
    if (!busy || clock_gettime(CLOCK_MONOTONIC, &now) != 0 || !Before(now, deadline)) {
      ::close(fd);
      return busy ? HoldOutcome::kHeldElsewhere : HoldOutcome::kNoWay;
    }
    const timespec pause{0, 10 * 1000 * 1000};  // another run holds it for a few milliseconds
    nanosleep(&pause, nullptr);
  }
  k.held_fd = fd;
  return HoldOutcome::kTaken;
}

void ReleaseFunction(BackEndState& state) {
  Kernel& k = Self(state);
  if (k.held_fd < 0) return;
  ::close(k.held_fd);  // drops the lock
  k.held_fd = -1;
}

// The tables the firmware gave the kernel, as the kernel shows them.
AcpiTablesFound KernelAcpiTables(BackEndState& state, AcpiTables* tables, std::string* why) {
  const Kernel& k = Self(state);
  return ReadKernelAcpiTables(k.paths.sys + "/firmware/acpi/tables", tables, why) ? AcpiTablesFound::kRead
                                                                                 : AcpiTablesFound::kUnreadable;
}

const BackEnd backend = {
    .service_name = ServiceName,
    .query_pci_bios = QueryPciBios,
    .read_config = ReadConfig,
    .write_config_dword = WriteConfigDword,
    .load_first_mib = LoadFirstMib,
    .open = Open,
    .close = Close,
#ifdef VEQ_HAVE_PORTS
    .open_ports = OpenPorts,
    .port_read_dword = PortReadDword,
    .port_write_dword = PortWriteDword,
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
    .acpi_tables = KernelAcpiTables,
};

// The kernel of the active back end, or null where it is another.
Kernel* ActiveKernel() { return dynamic_cast<Kernel*>(&ActiveState()); }

}  // namespace

const BackEnd* LinuxBackEnd() { return &backend; }

std::unique_ptr<BackEndState> OpenKernel(const KernelPaths& paths) { return std::make_unique<Kernel>(paths); }

KernelReadLimits ReadLimits() {
  Kernel* k = ActiveKernel();
  return k != nullptr ? Limits(*k) : KernelReadLimits{};
}

std::vector<std::string> OtherDomainFunctionNames() {
  Kernel* k = ActiveKernel();
  if (k == nullptr) return {};
  Scan(*k);
  std::vector<std::string> names = k->other_domain;
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace veq::linux_access
