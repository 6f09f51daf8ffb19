// The evaluation of the ACPI tables in a child process that cannot reach
// the machine even if the interpreter's memory is corrupted: the tables
// may come from a snapshot anyone gave the program, which runs as root.
//
// The child installs a system call filter before it touches the tables:
// memory management (no executable mappings, no file mappings), reading
// its answer pipe, writing its request pipe, clock reads and exit; any
// other call kills it. Its configuration reads go to the parent as
// requests, which the parent answers through the caller's reader; its
// result comes back encoded. The parent bounds the child's processor time
// a little above the sandbox's own bound (and its time by the clock, as a
// backstop) and takes any death, a malformed answer or a kill by the filter
// as tables that could not be evaluated.
#include <fcntl.h>
#include <poll.h>
#include <seccomp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "access/acpi/acpi_routing.h"
#include "access/acpi/isolation.h"

#if defined(__SANITIZE_ADDRESS__)
#define VEQ_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VEQ_ADDRESS_SANITIZER 1
#endif
#endif

namespace veq {
namespace acpi_isolation {
namespace {

// The wire format: a tag, then the fields in declaration order; integers
// little-endian, an optional as a flag byte and its value, a string or a
// list as its count (four bytes) and its items.
constexpr char kMagic[] = "VEQ-ACPI-ROUTING-1";
// No honest result comes near this.
constexpr std::size_t kMaxAnswer = 16u << 20;

class Writer {
 public:
  void U8(std::uint8_t v) { out_.push_back(static_cast<char>(v)); }
  void U32(std::uint32_t v) {
    for (unsigned i = 0; i < 4; ++i) U8(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  void U64(std::uint64_t v) {
    for (unsigned i = 0; i < 8; ++i) U8(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  void Bool(bool v) { U8(v ? 1 : 0); }
  void Str(const std::string& s) {
    U32(static_cast<std::uint32_t>(s.size()));
    out_ += s;
  }
  void OptU32(const std::optional<std::uint32_t>& v) {
    Bool(v.has_value());
    if (v) U32(*v);
  }
  void OptUnsigned(const std::optional<unsigned>& v) {
    Bool(v.has_value());
    if (v) U32(*v);
  }
  std::string Take() { return std::move(out_); }

 private:
  std::string out_;
};

class Reader {
 public:
  explicit Reader(const std::string& in) : in_(in) {}
  bool ok() const { return ok_; }
  bool AtEnd() const { return at_ == in_.size(); }
  std::uint8_t U8() {
    if (at_ >= in_.size()) {
      ok_ = false;
      return 0;
    }
    return static_cast<std::uint8_t>(in_[at_++]);
  }
  std::uint32_t U32() {
    std::uint32_t v = 0;
    for (unsigned i = 0; i < 4; ++i) v |= std::uint32_t{U8()} << (8 * i);
    return v;
  }
  std::uint64_t U64() {
    std::uint64_t v = 0;
    for (unsigned i = 0; i < 8; ++i) v |= std::uint64_t{U8()} << (8 * i);
    return v;
  }
  bool Bool() {
    std::uint8_t v = U8();
    if (v > 1) ok_ = false;
    return v == 1;
  }
  std::string Str() {
    std::uint32_t size = U32();
    if (!ok_ || size > in_.size() - at_) {
      ok_ = false;
      return {};
    }
    std::string s = in_.substr(at_, size);
    at_ += size;
    return s;
  }
  std::optional<std::uint32_t> OptU32() {
    if (!Bool()) return std::nullopt;
    return U32();
  }
  std::optional<unsigned> OptUnsigned() {
    if (!Bool()) return std::nullopt;
    return U32();
  }
  // A list's count: each item takes a byte at least, so a count above what
  // is left is malformed (and allocates nothing).
  std::size_t Count() {
    std::uint32_t n = U32();
    if (!ok_ || n > in_.size() - at_) {
      ok_ = false;
      return 0;
    }
    return n;
  }

 private:
  const std::string& in_;
  std::size_t at_ = 0;
  bool ok_ = true;
};

void PutMode(Writer& w, const AcpiModeRouting& mode) {
  w.Bool(mode.pic_defined);
  w.Str(mode.pic_failure);
  w.U32(static_cast<std::uint32_t>(mode.tables.size()));
  for (const AcpiPrt& prt : mode.tables) {
    w.Str(prt.scope);
    w.OptUnsigned(prt.bus);
    w.Bool(prt.root_bridge);
    w.OptUnsigned(prt.bridge_bus);
    w.OptUnsigned(prt.bridge_device);
    w.OptUnsigned(prt.bridge_function);
    w.Str(prt.failure);
    w.U32(static_cast<std::uint32_t>(prt.entries.size()));
    for (const AcpiPrtEntry& e : prt.entries) {
      w.U32(e.device);
      w.U32(e.function);
      w.U32(e.pin);
      w.Str(e.link);
      w.U32(e.source_index);
    }
  }
  w.U32(static_cast<std::uint32_t>(mode.links.size()));
  for (const AcpiInterruptLink& link : mode.links) {
    w.Str(link.path);
    w.OptU32(link.status);
    w.U32(static_cast<std::uint32_t>(link.possible.size()));
    for (std::uint32_t i : link.possible) w.U32(i);
    w.OptU32(link.current);
    w.Str(link.failure);
  }
}

// The values the program's own evaluation can give: what the section and
// the route lookup take for granted.
bool GetMode(Reader& r, AcpiModeRouting& mode) {
  mode.pic_defined = r.Bool();
  mode.pic_failure = r.Str();
  mode.tables.resize(r.Count());
  for (AcpiPrt& prt : mode.tables) {
    prt.scope = r.Str();
    prt.bus = r.OptUnsigned();
    prt.root_bridge = r.Bool();
    prt.bridge_bus = r.OptUnsigned();
    prt.bridge_device = r.OptUnsigned();
    prt.bridge_function = r.OptUnsigned();
    prt.failure = r.Str();
    if ((prt.bus && *prt.bus > 0xFF) || (prt.bridge_bus && *prt.bridge_bus > 0xFF) ||
        (prt.bridge_device && *prt.bridge_device > 31) || (prt.bridge_function && *prt.bridge_function > 7)) {
      return false;
    }
    prt.entries.resize(r.Count());
    for (AcpiPrtEntry& e : prt.entries) {
      e.device = r.U32();
      e.function = r.U32();
      e.pin = r.U32();
      e.link = r.Str();
      e.source_index = r.U32();
      if (e.device > 0xFFFF || e.function > 0xFFFF || e.pin > 0xFF) return false;
    }
    if (!r.ok()) return false;
  }
  mode.links.resize(r.Count());
  for (AcpiInterruptLink& link : mode.links) {
    link.path = r.Str();
    link.status = r.OptU32();
    link.possible.resize(r.Count());
    for (std::uint32_t& i : link.possible) i = r.U32();
    link.current = r.OptU32();
    link.failure = r.Str();
    if (!r.ok()) return false;
  }
  return r.ok();
}

std::uint64_t DoubleBits(double v) {
  std::uint64_t bits = 0;
  std::memcpy(&bits, &v, sizeof bits);
  return bits;
}

double BitsDouble(std::uint64_t bits) {
  double v = 0;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

ChildHook& TheChildHook() {
  static ChildHook hook;
  return hook;
}

// Requests of the child, six bytes each: kConfigRequest, bus, device,
// function, register (two bytes); answered with the byte. Its result:
// kResult, its size (four bytes), the encoded result.
constexpr std::uint8_t kConfigRequest = 'C';
constexpr std::uint8_t kResult = 'R';
constexpr std::size_t kRequestSize = 6;
constexpr std::size_t kResultHeader = 5;

bool WriteAll(int fd, const void* data, std::size_t size) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  while (size > 0) {
    ssize_t n = write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool ReadAll(int fd, void* data, std::size_t size) {
  auto* p = static_cast<std::uint8_t*>(data);
  while (size > 0) {
    ssize_t n = read(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// The child's filter: what the evaluation needs and nothing else. Reads
// only from the answer pipe and writes only to the request pipe (not even
// to standard error); memory only anonymous and never executable.
bool InstallFilter(int request_fd, int answer_fd) {
  scmp_filter_ctx filter = seccomp_init(SCMP_ACT_KILL_PROCESS);
  if (filter == nullptr) return false;
  bool ok = seccomp_attr_set(filter, SCMP_FLTATR_ACT_BADARCH, SCMP_ACT_KILL_PROCESS) == 0;
  auto allow = [&](int call, std::vector<scmp_arg_cmp> args) {
    ok = ok && seccomp_rule_add_array(filter, SCMP_ACT_ALLOW, call, static_cast<unsigned>(args.size()),
                                      args.empty() ? nullptr : args.data()) == 0;
  };
  auto equal = [](unsigned arg, std::uint64_t value) { return scmp_arg_cmp{arg, SCMP_CMP_EQ, value, 0}; };
  auto masked = [](unsigned arg, std::uint64_t mask, std::uint64_t value) {
    return scmp_arg_cmp{arg, SCMP_CMP_MASKED_EQ, mask, value};
  };
  allow(SCMP_SYS(read), {equal(0, static_cast<std::uint64_t>(answer_fd))});
  allow(SCMP_SYS(write), {equal(0, static_cast<std::uint64_t>(request_fd))});
  allow(SCMP_SYS(mmap), {masked(2, PROT_EXEC, 0), masked(3, MAP_ANONYMOUS, MAP_ANONYMOUS)});
  allow(SCMP_SYS(mprotect), {masked(2, PROT_EXEC, 0)});
  allow(SCMP_SYS(munmap), {});
  allow(SCMP_SYS(mremap), {});
  allow(SCMP_SYS(brk), {});
  allow(SCMP_SYS(madvise), {});
  allow(SCMP_SYS(clock_gettime), {});
  allow(SCMP_SYS(exit), {});
  allow(SCMP_SYS(exit_group), {});
#if VEQ_ADDRESS_SANITIZER
  // The address sanitizer asks for the signal stack before every call that
  // does not return (this process's exit among them).
  allow(SCMP_SYS(sigaltstack), {});
#endif
  ok = ok && seccomp_load(filter) == 0;
  seccomp_release(filter);
  return ok;
}

// Exit codes of a child that could not do its work.
constexpr int kExitNoFilter = 90;
constexpr int kExitParentGone = 91;

// The child's end: the system call itself, past the C library's and the
// sanitizers' exit work (which may call what the filter forbids).
[[noreturn]] void EndChild(int status) {
  for (;;) syscall(SYS_exit_group, status);
}

[[noreturn]] void RunChild(const AcpiTables& tables, bool has_reader, const AcpiLimits& limits, pid_t parent,
                           int request_fd, int answer_fd) {
  // Ended with the program, should the program end first.
  if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) EndChild(kExitParentGone);
  if (!InstallFilter(request_fd, answer_fd)) EndChild(kExitNoFilter);
  if (TheChildHook()) TheChildHook()(request_fd, answer_fd);
  // The evaluation without a reader, as the caller's, where it has none.
  ConfigByteReader ask;
  if (has_reader) ask = [&](unsigned device, unsigned function, unsigned bus, unsigned reg) -> std::uint8_t {
    std::uint8_t request[kRequestSize] = {kConfigRequest,
                                          static_cast<std::uint8_t>(bus),
                                          static_cast<std::uint8_t>(device),
                                          static_cast<std::uint8_t>(function),
                                          static_cast<std::uint8_t>(reg),
                                          static_cast<std::uint8_t>(reg >> 8)};
    std::uint8_t answer = 0xFF;
    if (!WriteAll(request_fd, request, sizeof request) || !ReadAll(answer_fd, &answer, 1)) EndChild(kExitParentGone);
    return answer;
  };
  std::string result = Encode(EvaluateAcpiRouting(tables, ask, limits));
  std::uint8_t header[kResultHeader] = {kResult};
  for (unsigned i = 0; i < 4; ++i) header[1 + i] = static_cast<std::uint8_t>(result.size() >> (8 * i));
  if (!WriteAll(request_fd, header, sizeof header) || !WriteAll(request_fd, result.data(), result.size())) {
    EndChild(kExitParentGone);
  }
  EndChild(0);
}

double Milliseconds(clockid_t clock) {
  std::timespec now{};
  if (clock_gettime(clock, &now) != 0) return 0;
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

std::string SignalName(int signal) {
  const char* name = sigabbrev_np(signal);
  return name != nullptr ? std::string("SIG") + name : std::to_string(signal);
}

// Why a child that gave no answer ended.
std::string ChildEnd(int status) {
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGSYS) {
    return "the evaluating process was ended by its system call filter (a call the evaluation never makes)";
  }
  if (WIFSIGNALED(status)) return "the evaluating process ended on " + SignalName(WTERMSIG(status));
  if (WIFEXITED(status) && WEXITSTATUS(status) == kExitNoFilter) {
    return "the evaluating process could not install its system call filter";
  }
  if (WIFEXITED(status)) {
    return "the evaluating process ended without an answer (exit status " + std::to_string(WEXITSTATUS(status)) + ")";
  }
  return "the evaluating process ended without an answer";
}

int Reap(pid_t child) {
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return status;
}

// The parent's side: answers the child's requests through the reader until
// its result has come, it has ended, it has asked something malformed or it
// has run past its bounds. Empty: the result is in routing.
std::string Serve(pid_t child, int request_fd, int answer_fd, const ConfigByteReader& reader,
                  const AcpiLimits& limits, AcpiRouting& routing) {
  clockid_t child_clock{};
  bool have_clock = clock_getcpuclockid(child, &child_clock) == 0;
  double start = Milliseconds(CLOCK_MONOTONIC);
  std::string in;
  bool killed = false;
  auto stop = [&](std::string why) {
    kill(child, SIGKILL);
    killed = true;
    return why;
  };
  std::string failure;
  while (true) {
    if (have_clock && Milliseconds(child_clock) > ProcessorBoundMs(limits)) {
      failure = stop("the evaluating process ran past " + std::to_string(ProcessorBoundMs(limits)) +
                     " ms of processor time and was ended");
      break;
    }
    if (Milliseconds(CLOCK_MONOTONIC) - start > ElapsedBoundMs(limits)) {
      failure = stop("the evaluating process took more than " + std::to_string(ElapsedBoundMs(limits)) +
                     " ms and was ended");
      break;
    }
    pollfd ready{request_fd, POLLIN, 0};
    int polled = poll(&ready, 1, 20);
    if (polled < 0 && errno != EINTR) {
      failure = stop(std::string("the evaluating process could not be heard (poll: ") + std::strerror(errno) + ")");
      break;
    }
    if (polled <= 0) continue;
    char buffer[4096];
    ssize_t n = read(request_fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      failure = stop(std::string("the evaluating process could not be heard (read: ") + std::strerror(errno) + ")");
      break;
    }
    if (n == 0) {
      // Its end of the pipe is closed: it has ended.
      int status = Reap(child);
      return status < 0 ? "the evaluating process ended without an answer" : ChildEnd(status);
    }
    in.append(buffer, static_cast<std::size_t>(n));
    // Every complete request, then the result once it is all there.
    std::size_t at = 0;
    while (failure.empty() && at < in.size() && static_cast<std::uint8_t>(in[at]) == kConfigRequest &&
           in.size() - at >= kRequestSize) {
      const auto* r = reinterpret_cast<const std::uint8_t*>(in.data() + at);
      unsigned bus = r[1], device = r[2], function = r[3], reg = r[4] | r[5] << 8;
      if (device > 31 || function > 7 || reg > 0xFFF) {
        failure = stop("the evaluating process asked for a configuration register that is none");
        break;
      }
      std::uint8_t answer = reader ? reader(device, function, bus, reg) : 0xFF;
      if (!WriteAll(answer_fd, &answer, 1)) {
        failure = stop("the evaluating process could not be answered");
        break;
      }
      at += kRequestSize;
    }
    if (!failure.empty()) break;
    in.erase(0, at);
    if (in.empty()) continue;
    std::uint8_t tag = static_cast<std::uint8_t>(in[0]);
    if (tag != kConfigRequest && tag != kResult) {
      failure = stop("the evaluating process gave a malformed answer");
      break;
    }
    if (tag == kResult && in.size() >= kResultHeader) {
      std::size_t size = 0;
      for (unsigned i = 0; i < 4; ++i) size |= std::size_t{static_cast<std::uint8_t>(in[1 + i])} << (8 * i);
      if (size > kMaxAnswer || in.size() > kResultHeader + size) {
        failure = stop("the evaluating process gave a malformed answer");
        break;
      }
      if (in.size() == kResultHeader + size) {
        AcpiRouting decoded;
        if (!Decode(in.substr(kResultHeader), decoded)) {
          failure = stop("the evaluating process gave a malformed answer");
          break;
        }
        routing = std::move(decoded);
        stop({});
        break;
      }
    }
  }
  if (killed) Reap(child);
  return failure;
}

}  // namespace

std::string Encode(const AcpiRouting& routing) {
  Writer w;
  w.Str(kMagic);
  w.Bool(routing.evaluated);
  w.Str(routing.failure);
  w.U64(routing.ssdt_count);
  PutMode(w, routing.pic);
  PutMode(w, routing.apic);
  const AcpiSandboxCounts& c = routing.counts;
  for (std::uint64_t v : {c.port_reads, c.port_writes, c.memory_reads, c.memory_writes, c.config_reads,
                          c.config_writes, c.other_reads, c.other_writes, c.deferred, c.refused}) {
    w.U64(v);
  }
  w.U64(DoubleBits(routing.processor_ms));
  w.U32(static_cast<std::uint32_t>(routing.messages.size()));
  for (const std::string& m : routing.messages) w.Str(m);
  return w.Take();
}

bool Decode(const std::string& bytes, AcpiRouting& routing) {
  Reader r(bytes);
  AcpiRouting out;
  if (r.Str() != kMagic) return false;
  out.evaluated = r.Bool();
  out.failure = r.Str();
  out.ssdt_count = r.U64();
  if (!GetMode(r, out.pic) || !GetMode(r, out.apic)) return false;
  AcpiSandboxCounts& c = out.counts;
  for (std::uint64_t* v : {&c.port_reads, &c.port_writes, &c.memory_reads, &c.memory_writes, &c.config_reads,
                           &c.config_writes, &c.other_reads, &c.other_writes, &c.deferred, &c.refused}) {
    *v = r.U64();
  }
  out.processor_ms = BitsDouble(r.U64());
  out.messages.resize(r.Count());
  for (std::string& m : out.messages) m = r.Str();
  if (!r.ok() || !r.AtEnd()) return false;
  // A failed evaluation says why and holds no routing.
  if (!out.evaluated && (out.failure.empty() || !out.pic.tables.empty() || !out.apic.tables.empty())) return false;
  routing = std::move(out);
  return true;
}

unsigned ProcessorBoundMs(const AcpiLimits& limits) {
  return limits.processor_ms + std::max(500u, limits.processor_ms / 4);
}

unsigned ElapsedBoundMs(const AcpiLimits& limits) { return 4 * ProcessorBoundMs(limits); }

void SetChildHookForTesting(ChildHook hook) { TheChildHook() = std::move(hook); }

}  // namespace acpi_isolation

AcpiRouting EvaluateAcpiRoutingIsolated(const AcpiTables& tables, const ConfigByteReader& reader,
                                        const AcpiLimits& limits) {
  AcpiRouting routing;
  routing.ssdt_count = tables.ssdts.size();
  auto failed = [&](std::string why) {
    routing.evaluated = false;
    routing.failure = std::move(why);
    return routing;
  };
  int requests[2], answers[2];
  if (pipe2(requests, O_CLOEXEC) != 0) {
    return failed(std::string("the evaluating process could not be started (pipe: ") + std::strerror(errno) + ")");
  }
  // The answers are written without waiting: a child asks one question
  // at a time and reads its answer, and one that fills the pipe without
  // reading must not stop the program.
  if (pipe2(answers, O_CLOEXEC) != 0) {
    int error = errno;
    close(requests[0]);
    close(requests[1]);
    return failed(std::string("the evaluating process could not be started (pipe: ") + std::strerror(error) + ")");
  }
  if (fcntl(answers[1], F_SETFL, O_NONBLOCK) != 0) {
    int error = errno;
    for (int fd : {requests[0], requests[1], answers[0], answers[1]}) close(fd);
    return failed(std::string("the evaluating process could not be started (fcntl: ") + std::strerror(error) + ")");
  }
  // A child that ends while it is answered must not end the program.
  struct sigaction ignore {};
  struct sigaction previous {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  bool restore = sigaction(SIGPIPE, &ignore, &previous) == 0;
  pid_t parent = getpid();
  pid_t child = fork();
  if (child == 0) {
    close(requests[0]);
    close(answers[1]);
    acpi_isolation::RunChild(tables, static_cast<bool>(reader), limits, parent, requests[1], answers[0]);
  }
  int fork_error = errno;
  close(requests[1]);
  close(answers[0]);
  std::string failure;
  if (child < 0) {
    failure = std::string("the evaluating process could not be started (fork: ") + std::strerror(fork_error) + ")";
  } else {
    failure = acpi_isolation::Serve(child, requests[0], answers[1], reader, limits, routing);
  }
  close(requests[0]);
  close(answers[1]);
  if (restore) sigaction(SIGPIPE, &previous, nullptr);
  if (!failure.empty()) {
    AcpiRouting none;
    none.ssdt_count = tables.ssdts.size();
    routing = std::move(none);
    return failed(failure);
  }
  return routing;
}

}  // namespace veq
