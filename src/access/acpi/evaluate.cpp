// The evaluation of the tables' PCI interrupt routing through ACPICA, in
// the sandbox. ACPICA finds its tables as on a machine: a root pointer, an
// XSDT and a FADT made here (hardware-reduced, so that ACPICA keeps away
// from fixed hardware and events), pointing at copies of the caller's
// DSDT and SSDTs.
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "access/acpi/acpi_routing.h"
#include "access/acpi/acpica.h"
#include "access/acpi/sandbox.h"

namespace veq {
namespace {

constexpr std::size_t kHeaderSize = 36;
constexpr std::size_t kFadtSize = 276;  // revision 6
constexpr std::uint32_t kFadtHardwareReduced = 1u << 20;
constexpr unsigned kMaxBridgeDepth = 64;

void PutU32(std::vector<std::uint8_t>& t, std::size_t at, std::uint32_t v) {
  for (unsigned i = 0; i < 4; ++i) t[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

void PutU64(std::vector<std::uint8_t>& t, std::size_t at, std::uint64_t v) {
  for (unsigned i = 0; i < 8; ++i) t[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::uint8_t Checksum(const std::uint8_t* data, std::size_t size) {
  std::uint8_t sum = 0;
  for (std::size_t i = 0; i < size; ++i) sum = static_cast<std::uint8_t>(sum + data[i]);
  return static_cast<std::uint8_t>(-sum);
}

// A table header of the sandbox's own tables, checksum left to Seal.
std::vector<std::uint8_t> NewTable(const char* signature, std::size_t size, std::uint8_t revision) {
  std::vector<std::uint8_t> t(size, 0);
  std::memcpy(t.data(), signature, 4);
  PutU32(t, 4, static_cast<std::uint32_t>(size));
  t[8] = revision;
  std::memcpy(t.data() + 10, "VEQ   ", 6);
  std::memcpy(t.data() + 16, "SANDBOX ", 8);
  PutU32(t, 24, 1);
  return t;
}

void Seal(std::vector<std::uint8_t>& t) {
  t[9] = 0;
  t[9] = Checksum(t.data(), t.size());
}

// The caller's definition block, or why it is none.
std::string CheckDefinitionBlock(const std::vector<std::uint8_t>& table, const char* signature,
                                 const std::string& name) {
  if (table.size() < kHeaderSize) return "the " + name + " is shorter than a table header";
  if (std::memcmp(table.data(), signature, 4) != 0) return "the " + name + " does not begin with " + signature;
  std::uint32_t length = table[4] | table[5] << 8 | table[6] << 16 | static_cast<std::uint32_t>(table[7]) << 24;
  if (length < kHeaderSize || length > table.size()) return "the " + name + " is not as long as its header says";
  return {};
}

// The tables ACPICA reads, alive until it has ended.
struct TableSet {
  std::vector<std::uint8_t> rsdp, xsdt, fadt, dsdt;
  std::vector<std::vector<std::uint8_t>> ssdts;
};

void BuildTables(TableSet& set) {
  set.fadt = NewTable("FACP", kFadtSize, 6);
  PutU32(set.fadt, 112, kFadtHardwareReduced);
  set.fadt[131] = 4;  // minor version
  PutU64(set.fadt, 140, reinterpret_cast<std::uintptr_t>(set.dsdt.data()));
  Seal(set.fadt);

  set.xsdt = NewTable("XSDT", kHeaderSize + 8 * (1 + set.ssdts.size()), 1);
  PutU64(set.xsdt, kHeaderSize, reinterpret_cast<std::uintptr_t>(set.fadt.data()));
  for (std::size_t i = 0; i < set.ssdts.size(); ++i) {
    PutU64(set.xsdt, kHeaderSize + 8 * (i + 1), reinterpret_cast<std::uintptr_t>(set.ssdts[i].data()));
  }
  Seal(set.xsdt);

  set.rsdp.assign(36, 0);
  std::memcpy(set.rsdp.data(), "RSD PTR ", 8);
  std::memcpy(set.rsdp.data() + 9, "VEQ   ", 6);
  set.rsdp[15] = 2;
  PutU32(set.rsdp, 20, 36);
  PutU64(set.rsdp, 24, reinterpret_cast<std::uintptr_t>(set.xsdt.data()));
  set.rsdp[8] = Checksum(set.rsdp.data(), 20);
  set.rsdp[32] = Checksum(set.rsdp.data(), 36);

  for (auto* t : {&set.rsdp, &set.xsdt, &set.fadt, &set.dsdt}) acpi_sandbox::AddTableMemory(t->data(), t->size());
  for (auto& t : set.ssdts) acpi_sandbox::AddTableMemory(t.data(), t.size());
  acpi_sandbox::SetRootPointer(set.rsdp.data());
}

std::string Exception(acpi_status status) { return acpi_format_exception(status); }

std::string FullPath(acpi_handle handle) {
  acpi_buffer buffer{ACPI_ALLOCATE_BUFFER, nullptr};
  if (ACPI_FAILURE(acpi_get_name(handle, ACPI_FULL_PATHNAME_NO_TRAILING, &buffer))) return "?";
  std::string path(static_cast<const char*>(buffer.pointer));
  ACPI_FREE(buffer.pointer);
  return path;
}

acpi_status EvaluateInteger(acpi_handle handle, const char* name, std::uint64_t& value) {
  acpi_object object{};
  acpi_buffer buffer{sizeof object, &object};
  acpi_status status = acpi_evaluate_object_typed(handle, const_cast<char*>(name), nullptr, &buffer, ACPI_TYPE_INTEGER);
  if (ACPI_SUCCESS(status)) value = object.integer.value;
  return status;
}

bool HasChild(acpi_handle handle, const char* name) {
  acpi_handle child = nullptr;
  return ACPI_SUCCESS(acpi_get_handle(handle, const_cast<char*>(name), &child));
}

// The interrupts of a resource list (_PRS, _CRS): IRQ and Extended IRQ
// descriptors, in order.
acpi_status ResourceInterrupts(acpi_handle handle, bool current, std::vector<std::uint32_t>& interrupts) {
  acpi_buffer buffer{ACPI_ALLOCATE_BUFFER, nullptr};
  acpi_status status = current ? acpi_get_current_resources(handle, &buffer) : acpi_get_possible_resources(handle, &buffer);
  if (ACPI_FAILURE(status)) return status;
  auto collect = [](acpi_resource* resource, void* context) -> acpi_status {
    auto* out = static_cast<std::vector<std::uint32_t>*>(context);
    if (resource->type == ACPI_RESOURCE_TYPE_IRQ) {
      for (unsigned i = 0; i < resource->data.irq.interrupt_count; ++i) out->push_back(resource->data.irq.interrupts[i]);
    } else if (resource->type == ACPI_RESOURCE_TYPE_EXTENDED_IRQ) {
      for (unsigned i = 0; i < resource->data.extended_irq.interrupt_count; ++i) {
        out->push_back(resource->data.extended_irq.interrupts[i]);
      }
    }
    return AE_OK;
  };
  status = acpi_walk_resource_buffer(&buffer, collect, &interrupts);
  ACPI_FREE(buffer.pointer);
  return status;
}

AcpiInterruptLink EvaluateLink(acpi_handle handle, const std::string& path) {
  AcpiInterruptLink link;
  link.path = path;
  std::uint64_t status = 0;
  if (HasChild(handle, "_STA")) {
    acpi_status s = EvaluateInteger(handle, "_STA", status);
    if (ACPI_SUCCESS(s)) {
      link.status = static_cast<std::uint32_t>(status);
    } else {
      link.failure = "_STA: " + Exception(s);
    }
  }
  acpi_status s = ResourceInterrupts(handle, false, link.possible);
  if (ACPI_FAILURE(s) && link.failure.empty()) link.failure = "_PRS: " + Exception(s);
  std::vector<std::uint32_t> current;
  s = ResourceInterrupts(handle, true, current);
  if (ACPI_FAILURE(s)) {
    if (link.failure.empty()) link.failure = "_CRS: " + Exception(s);
  } else if (!current.empty() && current.front() != 0) {
    link.current = current.front();
  }
  return link;
}

// The bus a device's _PRT describes: a host bridge's from _BBN (0 without
// one), a bridge's from its secondary bus register, read at the place its
// _ADR gives on its parent's bus.
struct BusFinder {
  const ConfigByteReader& reader;
  std::map<acpi_handle, std::optional<unsigned>> known;

  bool IsRootBridge(acpi_handle handle) {
    acpi_device_info* info = nullptr;
    if (ACPI_FAILURE(acpi_get_object_info(handle, &info))) return false;
    bool root = (info->flags & ACPI_PCI_ROOT_BRIDGE) != 0;
    ACPI_FREE(info);
    return root;
  }

  std::optional<unsigned> Bus(acpi_handle handle, AcpiPrt* prt, unsigned depth) {
    auto it = known.find(handle);
    if (it != known.end() && prt == nullptr) return it->second;
    std::optional<unsigned> bus = Find(handle, prt, depth);
    known[handle] = bus;
    return bus;
  }

  std::optional<unsigned> Find(acpi_handle handle, AcpiPrt* prt, unsigned depth) {
    if (IsRootBridge(handle)) {
      if (prt != nullptr) prt->root_bridge = true;
      std::uint64_t bbn = 0;
      if (HasChild(handle, "_BBN") && ACPI_FAILURE(EvaluateInteger(handle, "_BBN", bbn))) return std::nullopt;
      return static_cast<unsigned>(bbn & 0xFF);
    }
    if (depth >= kMaxBridgeDepth) return std::nullopt;
    std::uint64_t adr = 0;
    if (!HasChild(handle, "_ADR") || ACPI_FAILURE(EvaluateInteger(handle, "_ADR", adr))) return std::nullopt;
    unsigned device = static_cast<unsigned>(adr >> 16 & 0xFFFF);
    unsigned function = static_cast<unsigned>(adr & 0xFFFF);
    if (device > 31 || function > 7) return std::nullopt;
    acpi_handle parent = nullptr;
    acpi_object_type type = ACPI_TYPE_ANY;
    if (ACPI_FAILURE(acpi_get_parent(handle, &parent)) || ACPI_FAILURE(acpi_get_type(parent, &type)) ||
        type != ACPI_TYPE_DEVICE) {
      return std::nullopt;
    }
    std::optional<unsigned> parent_bus = Bus(parent, nullptr, depth + 1);
    if (!parent_bus) return std::nullopt;
    if (prt != nullptr) {
      prt->bridge_bus = *parent_bus;
      prt->bridge_device = device;
      prt->bridge_function = function;
    }
    if (!reader) return std::nullopt;
    unsigned vendor = reader(device, function, *parent_bus, 0x00) | reader(device, function, *parent_bus, 0x01) << 8;
    unsigned header = reader(device, function, *parent_bus, 0x0E) & 0x7F;
    if (vendor == 0xFFFF || (header != 1 && header != 2)) return std::nullopt;
    return reader(device, function, *parent_bus, 0x19);
  }
};

acpi_status CollectPrtDevice(acpi_handle handle, u32 /*level*/, void* context, void** /*return_value*/) {
  if (HasChild(handle, "_PRT")) static_cast<std::vector<acpi_handle>*>(context)->push_back(handle);
  return AE_OK;
}

void EvaluatePrt(acpi_handle device, AcpiPrt& prt) {
  acpi_buffer buffer{ACPI_ALLOCATE_BUFFER, nullptr};
  acpi_status status = acpi_get_irq_routing_table(device, &buffer);
  if (ACPI_FAILURE(status)) {
    prt.failure = Exception(status);
    return;
  }
  const auto* bytes = static_cast<const std::uint8_t*>(buffer.pointer);
  std::size_t offset = 0;
  while (offset + sizeof(acpi_pci_routing_table) <= buffer.length) {
    acpi_pci_routing_table entry;
    std::memcpy(&entry, bytes + offset, sizeof entry);
    if (entry.length == 0) break;
    AcpiPrtEntry e;
    e.device = static_cast<unsigned>(entry.address >> 16 & 0xFFFF);
    e.function = static_cast<unsigned>(entry.address & 0xFFFF);
    e.pin = entry.pin;
    e.source_index = entry.source_index;
    const char* source = reinterpret_cast<const char*>(bytes + offset + offsetof(acpi_pci_routing_table, source));
    std::size_t source_room = entry.length - offsetof(acpi_pci_routing_table, source);
    std::string name(source, strnlen(source, source_room));
    if (!name.empty()) {
      acpi_handle link = nullptr;
      if (ACPI_SUCCESS(acpi_get_handle(device, const_cast<char*>(name.c_str()), &link))) {
        e.link = FullPath(link);
      } else {
        e.link = name;
        if (prt.failure.empty()) prt.failure = "link " + name + " not found";
      }
    }
    prt.entries.push_back(e);
    offset += entry.length;
  }
  ACPI_FREE(buffer.pointer);
}

void EvaluateMode(unsigned mode, const ConfigByteReader& reader, AcpiModeRouting& result) {
  acpi_handle pic = nullptr;
  if (ACPI_SUCCESS(acpi_get_handle(nullptr, const_cast<char*>("\\_PIC"), &pic))) {
    result.pic_defined = true;
    acpi_object argument{};
    argument.integer.type = ACPI_TYPE_INTEGER;
    argument.integer.value = mode;
    acpi_object_list arguments{1, &argument};
    acpi_status status = acpi_evaluate_object(pic, nullptr, &arguments, nullptr);
    if (ACPI_FAILURE(status)) result.pic_failure = Exception(status);
  }
  std::vector<acpi_handle> devices;
  acpi_walk_namespace(ACPI_TYPE_DEVICE, ACPI_ROOT_OBJECT, ACPI_UINT32_MAX, CollectPrtDevice, nullptr, &devices,
                      nullptr);
  BusFinder buses{reader, {}};
  std::map<std::string, acpi_handle> link_handles;
  for (acpi_handle device : devices) {
    if (acpi_sandbox::Expired()) return;
    AcpiPrt prt;
    prt.scope = FullPath(device);
    prt.bus = buses.Bus(device, &prt, 0);
    EvaluatePrt(device, prt);
    for (const AcpiPrtEntry& e : prt.entries) {
      if (e.link.empty() || link_handles.count(e.link) != 0) continue;
      acpi_handle link = nullptr;
      if (ACPI_SUCCESS(acpi_get_handle(nullptr, const_cast<char*>(e.link.c_str()), &link))) {
        link_handles[e.link] = link;
        result.links.push_back(EvaluateLink(link, e.link));
      }
    }
    result.tables.push_back(std::move(prt));
  }
}

}  // namespace

AcpiRouting EvaluateAcpiRouting(const AcpiTables& tables, const ConfigByteReader& reader, const AcpiLimits& limits) {
  AcpiRouting result;
  result.ssdt_count = tables.ssdts.size();
  std::string invalid = CheckDefinitionBlock(tables.dsdt, "DSDT", "DSDT");
  for (std::size_t i = 0; i < tables.ssdts.size() && invalid.empty(); ++i) {
    invalid = CheckDefinitionBlock(tables.ssdts[i], "SSDT", "SSDT number " + std::to_string(i + 1));
  }
  if (!invalid.empty()) {
    result.failure = invalid;
    return result;
  }
  if (!acpi_sandbox::Begin(reader, limits)) {
    result.failure = "another evaluation of ACPI tables is running";
    return result;
  }
  TableSet set;
  set.dsdt = tables.dsdt;
  set.ssdts = tables.ssdts;
  BuildTables(set);

  // ACPICA's While bound, in its seconds; the sandbox's timer makes one of
  // them the session's loop bound.
  acpi_gbl_max_loop_iterations = 1;
  // ACPICA's repair of predefined names' return values is off: it rewrites
  // in place objects the namespace shares (a named package a _PRT returns),
  // and malformed tables then make its reference counts free an element
  // the namespace still holds. The readers here check every type they take
  // (the routing table's packages, the resource buffers, the integers).
  acpi_gbl_disable_auto_repair = TRUE;
  // The AML's stores to the Debug object are not formatted: nothing shows
  // them, and malformed tables store packages that hold one package many
  // times over, whose output grows exponentially with their depth.
  acpi_dbg_level &= ~ACPI_LV_DEBUG_OBJECT;
  std::string failure;
  acpi_status status = acpi_initialize_subsystem();
  if (ACPI_FAILURE(status)) failure = "ACPICA could not be started (" + Exception(status) + ")";
  if (failure.empty()) {
    status = acpi_initialize_tables(nullptr, static_cast<u32>(tables.ssdts.size() + 4), TRUE);
    if (ACPI_FAILURE(status)) failure = "the tables could not be installed (" + Exception(status) + ")";
  }
  if (failure.empty() && !acpi_sandbox::InstallRegionHandlers()) failure = "the sandbox's region handlers could not be installed";
  if (failure.empty()) {
    status = acpi_load_tables();
    if (ACPI_FAILURE(status)) failure = "the tables could not be loaded (" + Exception(status) + ")";
  }
  if (failure.empty()) {
    // Out of the early stage only: no ACPI mode, no FACS, no events, no
    // SCI or global lock handlers.
    acpi_enable_subsystem(ACPI_NO_ACPI_ENABLE | ACPI_NO_FACS_INIT | ACPI_NO_EVENT_INIT | ACPI_NO_HANDLER_INIT);
    // _REG and the devices' _STA and _INI, as an operating system runs them
    // before it asks for the routing.
    status = acpi_initialize_objects(ACPI_FULL_INITIALIZATION);
    if (ACPI_FAILURE(status)) failure = "the namespace could not be initialised (" + Exception(status) + ")";
  }
  if (failure.empty() && !acpi_sandbox::Expired()) EvaluateMode(0, reader, result.pic);
  if (failure.empty() && !acpi_sandbox::Expired()) EvaluateMode(1, reader, result.apic);
  if (acpi_sandbox::Expired()) {
    failure = "the AML ran past " + std::to_string(limits.processor_ms) + " ms of processor time";
  }
  result.processor_ms = acpi_sandbox::ProcessorMilliseconds();
  result.messages = acpi_sandbox::Messages();
  acpi_terminate();
  result.counts = acpi_sandbox::End();
  if (!failure.empty()) {
    result.failure = failure;
    result.pic = {};
    result.apic = {};
    return result;
  }
  result.evaluated = true;
  return result;
}

}  // namespace veq
