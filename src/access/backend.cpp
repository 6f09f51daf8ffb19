/*
 * Keeps the one active back end: a table of function pointers and the state object handed to each
 * of its calls. SetBackEnd replaces both, putting a default in place of each optional member left
 * null, so that callers need no null test before a read or a query. The two write pointers are
 * taken out of the shared table, and writes go through the two functions at the end. Until a table
 * has been accepted, defaults answer as a machine without devices. No lock guards these globals.
 */
#include "access/backend.h"

#include "access/config_write.h"

namespace veq {
namespace {

// The behaviour of every optional member a table leaves out.
void Nothing(BackEndState&) {}
// Writes through why without a null test, so the caller must pass a string.
bool NoPorts(BackEndState&, std::string* why) {
  *why = "this machine has no configuration ports to use";
  return false;
}
// All ones, as a PCI configuration read gives where no device answers.
std::uint32_t FloatingPort(BackEndState&, std::uint16_t) { return 0xFFFFFFFFu; }
void DroppedPortWrite(BackEndState&, std::uint16_t, std::uint32_t) {}
unsigned AllReadable(BackEndState&, unsigned, unsigned, unsigned, AccessPath, unsigned) { return kConfigSpaceSize; }
const char* NoNotice(BackEndState&, AccessPath) { return nullptr; }
bool NoKnownRomSize(BackEndState&, unsigned, unsigned, unsigned, std::uint32_t*) { return false; }
unsigned NoOtherDomains(BackEndState&) { return 0; }
bool Writable(BackEndState&, unsigned, unsigned, unsigned) { return true; }
HoldOutcome TakenAtOnce(BackEndState&, unsigned, unsigned, unsigned, unsigned) { return HoldOutcome::kTaken; }
bool NoRecordedRouting(BackEndState&, PciRoutingOptions*) { return false; }
PortFacts NobodyElse(BackEndState&) { return {}; }
AcpiTablesFound NoAcpiTables(BackEndState&, AcpiTables*, std::string*) { return AcpiTablesFound::kNotKept; }

const char* NoService(BackEndState&) { return "nothing"; }
bool NoBios(BackEndState&, PciBiosFacts*) { return false; }
unsigned NoRead(BackEndState&, unsigned, unsigned, unsigned, unsigned, unsigned, std::uint8_t*) { return 0; }
bool NoWrite(BackEndState&, unsigned, unsigned, unsigned, unsigned, std::uint32_t) { return false; }
FirstMibRead NoMemory(BackEndState&, std::uint8_t*) { return {}; }

}  // namespace

// Before any table is set: no machine at all, and no state.
BackEndState detail::no_state;
BackEndState* detail::active_state = &detail::no_state;
// The write slots are null here too, as SetBackEnd leaves them: a write before any table is set
// ends in NoWrite or DroppedPortWrite.
BackEnd detail::active_backend = {
    .service_name = NoService,
    .query_pci_bios = NoBios,
    .read_config = NoRead,
    .write_config_dword = nullptr,
    .load_first_mib = NoMemory,
    .open = Nothing,
    .close = Nothing,
    .open_ports = NoPorts,
    .port_read_dword = FloatingPort,
    .port_write_dword = nullptr,
    .port_facts = NobodyElse,
    .readable_length = AllReadable,
    .read_limit_notice = NoNotice,
    .known_rom_size = NoKnownRomSize,
    .other_domain_functions = NoOtherDomains,
    .config_writable = Writable,
    .hold_function = TakenAtOnce,
    .release_function = Nothing,
    .recorded_routing_options = NoRecordedRouting,
    .acpi_tables = NoAcpiTables,
};

namespace {

// The writes of the active back end, out of the table that every caller
// sees.
bool (*active_write)(BackEndState&, unsigned, unsigned, unsigned, unsigned, std::uint32_t) = NoWrite;
void (*active_port_write)(BackEndState&, std::uint16_t, std::uint32_t) = DroppedPortWrite;
std::unique_ptr<BackEndState> owned_state;

// T is deduced from both arguments, so a default whose signature differs from the member's does
// not compile.
template <typename T>
void Fill(T*& member, T* fallback) {
  if (member == nullptr) member = fallback;
}

}  // namespace

const char* KernelReadLimitNotice(const KernelReadLimits& limits) {
  // The combined case comes first: with both flags set, either test below would match and report
  // only half.
  if (limits.header_only && limits.bios_segment_denied)
    return "Only the first 64 bytes of each function's configuration space could be read"
           " (run as root for the rest): capabilities and hex dump rows past 3Fh are left out,"
           " and the BIOS segment in /dev/mem could not be read, so its tables are not found.";
  if (limits.header_only)
    return "Only the first 64 bytes of each function's configuration space could be read"
           " (run as root for the rest): capabilities and hex dump rows past 3Fh are left out.";
  if (limits.bios_segment_denied)
    return "The BIOS segment in /dev/mem could not be read (run as root): its tables are not found.";
  return nullptr;
}

bool SetBackEnd(const BackEnd* table, std::unique_ptr<BackEndState> state) {
  // Checked before anything changes, so a refused table leaves the former back end active; the
  // state passed in is destroyed on return.
  if (table == nullptr || table->service_name == nullptr || table->query_pci_bios == nullptr ||
      table->read_config == nullptr || table->write_config_dword == nullptr ||
      table->load_first_mib == nullptr)
    return false;
  BackEnd b = *table;
  Fill(b.open, Nothing);
  Fill(b.close, Nothing);
  // Ports come as a whole: a table without both port accesses has none.
  if (b.open_ports == nullptr || b.port_read_dword == nullptr || b.port_write_dword == nullptr) {
    // All three are replaced even if two were given: a table with open_ports and port_read_dword
    // but no port_write_dword gets NoPorts, so opening fails instead of writes vanishing later.
    b.open_ports = NoPorts;
    b.port_read_dword = FloatingPort;
    b.port_write_dword = DroppedPortWrite;
  }
  Fill(b.port_facts, NobodyElse);
  Fill(b.readable_length, AllReadable);
  Fill(b.read_limit_notice, NoNotice);
  Fill(b.known_rom_size, NoKnownRomSize);
  Fill(b.other_domain_functions, NoOtherDomains);
  Fill(b.config_writable, Writable);
  Fill(b.hold_function, TakenAtOnce);
  Fill(b.release_function, Nothing);
  Fill(b.recorded_routing_options, NoRecordedRouting);
  Fill(b.acpi_tables, NoAcpiTables);
  // Saved before the slots are cleared below; in the other order both writes would call a null
  // pointer.
  active_write = b.write_config_dword;
  active_port_write = b.port_write_dword;
  b.write_config_dword = nullptr;
  b.port_write_dword = nullptr;
  detail::active_backend = b;
  // Destroys the former state, so no reference to it may be kept across this call.
  owned_state = std::move(state);
  // A back end without state gets no_state, so its functions still receive a valid reference.
  detail::active_state = owned_state != nullptr ? owned_state.get() : &detail::no_state;
  return true;
}

bool BackEndWriteConfigDword(unsigned device, unsigned function, unsigned bus, unsigned reg, std::uint32_t value) {
  // Bus comes third, after device and function; all are unsigned, so swapped arguments compile
  // unnoticed.
  return active_write(ActiveState(), device, function, bus, reg, value);
}

void BackEndPortWriteDword(std::uint16_t port, std::uint32_t value) { active_port_write(ActiveState(), port, value); }

}  // namespace veq
