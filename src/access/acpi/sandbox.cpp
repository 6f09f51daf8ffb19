// The acpi_os_* services ACPICA calls, answered inside the sandbox. None of
// them opens a file, maps physical memory, touches an I/O port or installs
// a handler with the system: what the AML reads comes from the caller's
// configuration reader or from private memory of this session.
#include "access/acpi/sandbox.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <unordered_map>
#include <utility>

#include "access/acpi/acpica.h"

namespace veq::acpi_sandbox {
namespace {

// Every allocation of a session carries this header, so that End frees
// whatever ACPICA did not (after a failed load, a bound that cut it short).
struct Block {
  Block* prev;
  Block* next;
  std::size_t size;
  std::size_t reserved;  // keeps the memory after the header 16-byte aligned
};
static_assert(sizeof(Block) % 16 == 0);

struct Cache {
  std::size_t object_size;
  bool parse_ops;  // the parser's: refused once the time is up
};

struct Semaphore {
  std::uint32_t max_units;
  std::uint32_t units;
};

// A region handler's context. ACPICA takes the context of a GPIO or
// generic serial bus handler for its connection information and writes
// into it, so it begins with one; the space is the sandbox's own.
struct SpaceContext {
  acpi_connection_info connection;
  unsigned space;
};

constexpr std::uint64_t kPageSize = 4096;
// Private memory beyond this many written pages is not kept (reads give
// zeros, writes are dropped): the AML cannot make the sandbox grow without
// end.
constexpr std::size_t kMaxPages = 4096;
constexpr std::size_t kMaxMessages = 64;
// The processor clock is read once every so many parse objects.
constexpr unsigned kClockInterval = 64;

using Page = std::array<std::uint8_t, kPageSize>;

struct Session {
  ConfigByteReader reader;
  AcpiLimits limits;
  AcpiSandboxCounts counts;
  Block head{&head, &head, 0, 0};
  std::size_t allocated = 0;
  std::vector<std::pair<const std::uint8_t*, std::size_t>> tables;
  const void* rsdp = nullptr;
  // Written configuration bytes: key (bus << 20 | device << 15 | function
  // << 12 | register).
  std::unordered_map<std::uint32_t, std::uint8_t> config_writes;
  // Written private memory: key (space, page number).
  std::map<std::pair<unsigned, std::uint64_t>, std::unique_ptr<Page>> pages;
  std::timespec start{};
  std::uint64_t slept_ns = 0;  // the sleeps and stalls the AML asked for
  unsigned clock_countdown = kClockInterval;
  bool expired = false;
  std::vector<std::string> messages;
  std::string message_line;
  std::vector<std::unique_ptr<SpaceContext>> space_contexts;
};

Session* active = nullptr;

std::uint64_t ProcessorNanoseconds() {
  std::timespec now{};
  if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now) != 0) return 0;
  return static_cast<std::uint64_t>(now.tv_sec - active->start.tv_sec) * 1000000000u +
         static_cast<std::uint64_t>(now.tv_nsec) - static_cast<std::uint64_t>(active->start.tv_nsec);
}

void CheckClock() {
  if (active->expired) return;
  if (ProcessorNanoseconds() > std::uint64_t{active->limits.processor_ms} * 1000000u) active->expired = true;
}

// Whether the session's processor time is up, the clock read once every
// kClockInterval calls. Past it, every access of the AML fails: a field of
// tens of megabytes is read a byte at a time, and nothing else stops it.
bool TimeUp() {
  if (--active->clock_countdown == 0) {
    active->clock_countdown = kClockInterval;
    CheckClock();
  }
  return active->expired;
}

void* Allocate(std::size_t size) {
  if (active == nullptr) return nullptr;
  if (size > active->limits.memory_bytes || active->allocated > active->limits.memory_bytes - size) {
    ++active->counts.refused;
    return nullptr;
  }
  auto* block = static_cast<Block*>(std::malloc(sizeof(Block) + size));
  if (block == nullptr) return nullptr;
  block->size = size;
  block->prev = active->head.prev;
  block->next = &active->head;
  active->head.prev->next = block;
  active->head.prev = block;
  active->allocated += size;
  return block + 1;
}

void Free(void* memory) {
  if (memory == nullptr || active == nullptr) return;
  Block* block = static_cast<Block*>(memory) - 1;
  block->prev->next = block->next;
  block->next->prev = block->prev;
  active->allocated -= block->size;
  std::free(block);
}

std::uint8_t* PageFor(unsigned space, std::uint64_t address, bool create) {
  auto key = std::make_pair(space, address / kPageSize);
  auto it = active->pages.find(key);
  if (it != active->pages.end()) return it->second->data();
  if (!create || active->pages.size() >= kMaxPages) return nullptr;
  auto page = std::make_unique<Page>();
  page->fill(0);
  std::uint8_t* data = page->data();
  active->pages.emplace(key, std::move(page));
  return data;
}

// Private memory of a space: bytes little-endian, zeros until written.
std::uint64_t ReadPrivate(unsigned space, std::uint64_t address, unsigned bytes) {
  std::uint64_t value = 0;
  for (unsigned i = 0; i < bytes; ++i) {
    const std::uint8_t* page = PageFor(space, address + i, false);
    if (page != nullptr) value |= std::uint64_t{page[(address + i) % kPageSize]} << (8 * i);
  }
  return value;
}

void WritePrivate(unsigned space, std::uint64_t address, unsigned bytes, std::uint64_t value) {
  for (unsigned i = 0; i < bytes; ++i) {
    std::uint8_t* page = PageFor(space, address + i, true);
    if (page == nullptr) {
      ++active->counts.refused;
      return;
    }
    page[(address + i) % kPageSize] = static_cast<std::uint8_t>(value >> (8 * i));
  }
}

unsigned WidthBytes(std::uint32_t bit_width) {
  unsigned bytes = (bit_width + 7) / 8;
  return bytes > 8 ? 8 : bytes;
}

bool IsMemoryLike(unsigned space) {
  // The spaces whose handler is given an integer (at most 64 bits) to read
  // or write. The serial buses, IPMI, platform runtime and GPIO are given
  // a buffer that ACPICA has zeroed, and it stays so.
  switch (space) {
    case ACPI_ADR_SPACE_SMBUS:
    case ACPI_ADR_SPACE_IPMI:
    case ACPI_ADR_SPACE_GPIO:
    case ACPI_ADR_SPACE_GSBUS:
    case ACPI_ADR_SPACE_PLATFORM_RT:
      return false;
    default:
      return true;
  }
}

acpi_status RegionHandler(u32 function, acpi_physical_address address, u32 bit_width, u64* value,
                          void* handler_context, void* /*region_context*/) {
  if (active == nullptr) return AE_NOT_EXIST;
  if (handler_context == nullptr) return AE_NOT_EXIST;
  if (TimeUp()) return AE_TIME;
  unsigned space = static_cast<const SpaceContext*>(handler_context)->space;
  bool write = (function & ACPI_IO_MASK) == ACPI_WRITE;
  bool memory = space == ACPI_ADR_SPACE_SYSTEM_MEMORY;
  if (write) {
    ++(memory ? active->counts.memory_writes : active->counts.other_writes);
  } else {
    ++(memory ? active->counts.memory_reads : active->counts.other_reads);
  }
  if (!IsMemoryLike(space) || value == nullptr) return AE_OK;
  unsigned bytes = WidthBytes(bit_width);
  if (write) {
    WritePrivate(space, address, bytes, *value);
  } else {
    *value = ReadPrivate(space, address, bytes);
  }
  return AE_OK;
}

acpi_status RegionSetup(acpi_handle /*region*/, u32 function, void* handler_context, void** region_context) {
  *region_context = function == ACPI_REGION_DEACTIVATE ? nullptr : handler_context;
  return AE_OK;
}

void AddMessageText(const char* text) {
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p == '\n') {
      if (active->messages.size() < kMaxMessages) active->messages.push_back(active->message_line);
      active->message_line.clear();
    } else if (active->message_line.size() < 200) {
      active->message_line += *p;
    }
  }
}

std::uint8_t ConfigByte(const acpi_pci_id& id, std::uint32_t reg) {
  std::uint32_t key = std::uint32_t{id.bus} << 20 | std::uint32_t{id.device} << 15 |
                      std::uint32_t{id.function} << 12 | reg;
  auto it = active->config_writes.find(key);
  if (it != active->config_writes.end()) return it->second;
  if (!active->reader) return 0xFF;
  return active->reader(id.device, id.function, id.bus, reg);
}

bool ConfigAddressValid(const acpi_pci_id* id, std::uint32_t reg, unsigned bytes) {
  return id != nullptr && id->segment == 0 && id->bus <= 255 && id->device <= 31 && id->function <= 7 &&
         reg + bytes <= 4096;
}

}  // namespace

bool Begin(const ConfigByteReader& reader, const AcpiLimits& limits) {
  if (active != nullptr) return false;
  active = new Session;
  active->reader = reader;
  active->limits = limits;
  if (active->limits.loop_ms == 0) active->limits.loop_ms = 1;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &active->start);
  return true;
}

void AddTableMemory(const void* start, std::size_t size) {
  active->tables.emplace_back(static_cast<const std::uint8_t*>(start), size);
}

void SetRootPointer(const void* rsdp) { active->rsdp = rsdp; }

bool InstallRegionHandlers() {
  // The spaces ACPICA knows by number, the fixed hardware space and the
  // OEM-defined ones. PCI configuration and system I/O are left to
  // ACPICA's own handlers, which find a region's bus, device and function
  // and check the ports; they end in the services below. The platform
  // communication channel has none: ACPICA takes a PCC handler's context
  // for its own structure and writes into it, and its fields fail.
  std::vector<unsigned> spaces = {ACPI_ADR_SPACE_SYSTEM_MEMORY, ACPI_ADR_SPACE_EC,
                                  ACPI_ADR_SPACE_SMBUS,         ACPI_ADR_SPACE_CMOS,
                                  ACPI_ADR_SPACE_PCI_BAR_TARGET, ACPI_ADR_SPACE_IPMI,
                                  ACPI_ADR_SPACE_GPIO,          ACPI_ADR_SPACE_GSBUS,
                                  ACPI_ADR_SPACE_PLATFORM_RT};
  for (unsigned space = 0x80; space <= 0xFF; ++space) spaces.push_back(space);
  for (unsigned space : spaces) {
    auto context = std::make_unique<SpaceContext>();
    context->connection = {};
    context->space = space;
    SpaceContext* handler_context = context.get();
    active->space_contexts.push_back(std::move(context));
    acpi_status status = acpi_install_address_space_handler(
        ACPI_ROOT_OBJECT, static_cast<acpi_adr_space_type>(space), RegionHandler, RegionSetup, handler_context);
    if (ACPI_FAILURE(status)) return false;
  }
  return true;
}

bool Expired() { return active != nullptr && active->expired; }

double ProcessorMilliseconds() { return active == nullptr ? 0 : ProcessorNanoseconds() / 1e6; }

const std::vector<std::string>& Messages() { return active->messages; }

AcpiSandboxCounts End() {
  AcpiSandboxCounts counts = active->counts;
  Block* block = active->head.next;
  while (block != &active->head) {
    Block* next = block->next;
    std::free(block);
    block = next;
  }
  delete active;
  active = nullptr;
  return counts;
}

}  // namespace veq::acpi_sandbox

using veq::acpi_sandbox::active;

// The services, with ACPICA's names and types.
extern "C" {

acpi_status acpi_os_initialize(void) { return AE_OK; }

acpi_status acpi_os_terminate(void) { return AE_OK; }

acpi_physical_address acpi_os_get_root_pointer(void) {
  return active == nullptr ? 0 : reinterpret_cast<acpi_physical_address>(active->rsdp);
}

acpi_status acpi_os_predefined_override(const struct acpi_predefined_names* /*init_val*/, acpi_string* new_val) {
  *new_val = nullptr;
  return AE_OK;
}

acpi_status acpi_os_table_override(struct acpi_table_header* /*existing_table*/,
                                   struct acpi_table_header** new_table) {
  *new_table = nullptr;
  return AE_OK;
}

acpi_status acpi_os_physical_table_override(struct acpi_table_header* /*existing_table*/,
                                            acpi_physical_address* new_address, u32* new_table_length) {
  *new_address = 0;
  *new_table_length = 0;
  return AE_OK;
}

// Only the tables of the session are mapped; the table manager is the
// only one that asks, since the sandbox's own handler serves system
// memory regions.
void* acpi_os_map_memory(acpi_physical_address where, acpi_size length) {
  if (active == nullptr) return nullptr;
  for (const auto& [start, size] : active->tables) {
    auto first = reinterpret_cast<acpi_physical_address>(start);
    if (where >= first && length <= size && where - first <= size - length) {
      return const_cast<std::uint8_t*>(start) + (where - first);
    }
  }
  ++active->counts.refused;
  return nullptr;
}

void acpi_os_unmap_memory(void* /*logical_address*/, acpi_size /*size*/) {}

void* acpi_os_allocate(acpi_size size) { return veq::acpi_sandbox::Allocate(size); }

void acpi_os_free(void* memory) { veq::acpi_sandbox::Free(memory); }

acpi_status acpi_os_create_cache(char* cache_name, u16 object_size, u16 /*max_depth*/,
                                 acpi_cache_t** return_cache) {
  auto* cache = static_cast<veq::acpi_sandbox::Cache*>(veq::acpi_sandbox::Allocate(sizeof(veq::acpi_sandbox::Cache)));
  if (cache == nullptr) return AE_NO_MEMORY;
  cache->object_size = object_size;
  // The parser's two caches: every AML opcode parsed or run takes an
  // object of one of them.
  cache->parse_ops = cache_name != nullptr &&
                     (std::strcmp(cache_name, "Acpi-Parse") == 0 || std::strcmp(cache_name, "Acpi-ParseExt") == 0);
  *return_cache = reinterpret_cast<acpi_cache_t*>(cache);
  return AE_OK;
}

acpi_status acpi_os_delete_cache(acpi_cache_t* cache) {
  veq::acpi_sandbox::Free(cache);
  return AE_OK;
}

acpi_status acpi_os_purge_cache(acpi_cache_t* /*cache*/) { return AE_OK; }

void* acpi_os_acquire_object(acpi_cache_t* cache) {
  if (active == nullptr || cache == nullptr) return nullptr;
  auto* c = reinterpret_cast<veq::acpi_sandbox::Cache*>(cache);
  if (veq::acpi_sandbox::TimeUp() && c->parse_ops) return nullptr;
  void* object = veq::acpi_sandbox::Allocate(c->object_size);
  if (object != nullptr) std::memset(object, 0, c->object_size);
  return object;
}

acpi_status acpi_os_release_object(acpi_cache_t* /*cache*/, void* object) {
  veq::acpi_sandbox::Free(object);
  return AE_OK;
}

acpi_status acpi_os_create_lock(acpi_spinlock* out_handle) {
  void* lock = veq::acpi_sandbox::Allocate(1);
  if (lock == nullptr) return AE_NO_MEMORY;
  *out_handle = lock;
  return AE_OK;
}

void acpi_os_delete_lock(acpi_spinlock handle) { veq::acpi_sandbox::Free(handle); }

acpi_cpu_flags acpi_os_acquire_lock(acpi_spinlock /*handle*/) { return 0; }

void acpi_os_release_lock(acpi_spinlock /*handle*/, acpi_cpu_flags /*flags*/) {}

// One thread: a semaphore that has not the units asked for will never get
// them, so a wait ends at once (AML's Acquire times out).
acpi_status acpi_os_create_semaphore(u32 max_units, u32 initial_units, acpi_semaphore* out_handle) {
  auto* semaphore =
      static_cast<veq::acpi_sandbox::Semaphore*>(veq::acpi_sandbox::Allocate(sizeof(veq::acpi_sandbox::Semaphore)));
  if (semaphore == nullptr) return AE_NO_MEMORY;
  semaphore->max_units = max_units;
  semaphore->units = initial_units;
  *out_handle = semaphore;
  return AE_OK;
}

acpi_status acpi_os_delete_semaphore(acpi_semaphore handle) {
  veq::acpi_sandbox::Free(handle);
  return AE_OK;
}

acpi_status acpi_os_wait_semaphore(acpi_semaphore handle, u32 units, u16 /*timeout*/) {
  auto* semaphore = static_cast<veq::acpi_sandbox::Semaphore*>(handle);
  if (semaphore == nullptr) return AE_BAD_PARAMETER;
  if (semaphore->units < units) return AE_TIME;
  semaphore->units -= units;
  return AE_OK;
}

acpi_status acpi_os_signal_semaphore(acpi_semaphore handle, u32 units) {
  auto* semaphore = static_cast<veq::acpi_sandbox::Semaphore*>(handle);
  if (semaphore == nullptr) return AE_BAD_PARAMETER;
  if (semaphore->units + units > semaphore->max_units) return AE_LIMIT;
  semaphore->units += units;
  return AE_OK;
}

acpi_status acpi_os_install_interrupt_handler(u32 /*interrupt_number*/, acpi_osd_handler /*service_routine*/,
                                              void* /*context*/) {
  if (active != nullptr) ++active->counts.refused;
  return AE_NOT_ACQUIRED;
}

acpi_status acpi_os_remove_interrupt_handler(u32 /*interrupt_number*/, acpi_osd_handler /*service_routine*/) {
  return AE_NOT_EXIST;
}

acpi_thread_id acpi_os_get_thread_id(void) { return 1; }

// Work to run later (a Notify's handlers, above all) is dropped: nothing
// of the sandbox runs once the evaluation has returned.
acpi_status acpi_os_execute(acpi_execute_type /*type*/, acpi_osd_exec_callback /*function*/, void* /*context*/) {
  if (active != nullptr) ++active->counts.deferred;
  return AE_OK;
}

void acpi_os_wait_events_complete(void) {}

void acpi_os_sleep(u64 milliseconds) {
  if (active != nullptr && milliseconds < (1ull << 40)) active->slept_ns += milliseconds * 1000000u;
}

void acpi_os_stall(u32 microseconds) {
  if (active != nullptr) active->slept_ns += std::uint64_t{microseconds} * 1000u;
}

// The sandbox's time in ACPICA's units of 100 ns, scaled so that ACPICA's
// loop bound (acpi_gbl_max_loop_iterations seconds, set to 1) is the
// session's loop bound. Once the processor time is up it is far in the
// future, so that every loop ends at its next test.
u64 acpi_os_get_timer(void) {
  if (active == nullptr) return 0;
  veq::acpi_sandbox::CheckClock();
  if (active->expired) return 1ull << 62;
  std::uint64_t ns = veq::acpi_sandbox::ProcessorNanoseconds() + active->slept_ns;
  return ns / 100 * 1000 / active->limits.loop_ms;
}

acpi_status acpi_os_read_port(acpi_io_address /*address*/, u32* value, u32 width) {
  if (active != nullptr && veq::acpi_sandbox::TimeUp()) return AE_TIME;
  if (active != nullptr) ++active->counts.port_reads;
  *value = width >= 32 ? 0xFFFFFFFFu : (1u << width) - 1;
  return AE_OK;
}

acpi_status acpi_os_write_port(acpi_io_address /*address*/, u32 /*value*/, u32 /*width*/) {
  if (active != nullptr && veq::acpi_sandbox::TimeUp()) return AE_TIME;
  if (active != nullptr) ++active->counts.port_writes;
  return AE_OK;
}

// Hardware registers the FADT would name (there are none in the sandbox's
// FADT): private memory as the AML's.
acpi_status acpi_os_read_memory(acpi_physical_address address, u64* value, u32 width) {
  if (active == nullptr) return AE_NOT_EXIST;
  if (veq::acpi_sandbox::TimeUp()) return AE_TIME;
  ++active->counts.memory_reads;
  *value = veq::acpi_sandbox::ReadPrivate(ACPI_ADR_SPACE_SYSTEM_MEMORY, address, veq::acpi_sandbox::WidthBytes(width));
  return AE_OK;
}

acpi_status acpi_os_write_memory(acpi_physical_address address, u64 value, u32 width) {
  if (active == nullptr) return AE_NOT_EXIST;
  if (veq::acpi_sandbox::TimeUp()) return AE_TIME;
  ++active->counts.memory_writes;
  veq::acpi_sandbox::WritePrivate(ACPI_ADR_SPACE_SYSTEM_MEMORY, address, veq::acpi_sandbox::WidthBytes(width), value);
  return AE_OK;
}

acpi_status acpi_os_read_pci_configuration(struct acpi_pci_id* pci_id, u32 reg, u64* value, u32 width) {
  if (active == nullptr) return AE_NOT_EXIST;
  if (veq::acpi_sandbox::TimeUp()) return AE_TIME;
  ++active->counts.config_reads;
  unsigned bytes = veq::acpi_sandbox::WidthBytes(width);
  if (!veq::acpi_sandbox::ConfigAddressValid(pci_id, reg, bytes)) {
    *value = bytes >= 8 ? ~0ull : (1ull << (8 * bytes)) - 1;
    return AE_OK;
  }
  std::uint64_t result = 0;
  for (unsigned i = 0; i < bytes; ++i) {
    result |= std::uint64_t{veq::acpi_sandbox::ConfigByte(*pci_id, reg + i)} << (8 * i);
  }
  *value = result;
  return AE_OK;
}

acpi_status acpi_os_write_pci_configuration(struct acpi_pci_id* pci_id, u32 reg, u64 value, u32 width) {
  if (active == nullptr) return AE_NOT_EXIST;
  if (veq::acpi_sandbox::TimeUp()) return AE_TIME;
  ++active->counts.config_writes;
  unsigned bytes = veq::acpi_sandbox::WidthBytes(width);
  if (!veq::acpi_sandbox::ConfigAddressValid(pci_id, reg, bytes)) return AE_OK;
  for (unsigned i = 0; i < bytes; ++i) {
    std::uint32_t key = std::uint32_t{pci_id->bus} << 20 | std::uint32_t{pci_id->device} << 15 |
                        std::uint32_t{pci_id->function} << 12 | (reg + i);
    active->config_writes[key] = static_cast<std::uint8_t>(value >> (8 * i));
  }
  return AE_OK;
}

// Fatal and Breakpoint opcodes: noted, and the AML goes on.
acpi_status acpi_os_signal(u32 /*function*/, void* /*info*/) { return AE_OK; }

acpi_status acpi_os_enter_sleep(u8 /*sleep_state*/, u32 /*rega_value*/, u32 /*regb_value*/) {
  if (active != nullptr) ++active->counts.refused;
  return AE_OK;
}

void acpi_os_vprintf(const char* format, va_list args) {
  // Past the messages kept, none is formatted: malformed AML can have
  // ACPICA warn on every reference count update, millions of times.
  if (active == nullptr || active->messages.size() >= veq::acpi_sandbox::kMaxMessages) return;
  char text[512];
  std::vsnprintf(text, sizeof text, format, args);
  veq::acpi_sandbox::AddMessageText(text);
}

void ACPI_INTERNAL_VAR_XFACE acpi_os_printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  acpi_os_vprintf(format, args);
  va_end(args);
}

}  // extern "C"
