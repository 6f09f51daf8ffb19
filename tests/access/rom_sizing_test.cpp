// The ROM sizing primitive on a test back end: one function whose ROM base
// register behaves as hardware's (address bits above the ROM's size and the
// enable bit take what is written, the rest reads zero), with refusals,
// disturbed port reads and a register that will not take a value, and a
// record folder of the test's own.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "access/config_access.h"
#include "access/direct.h"
#include "access/rom_sizing.h"
#include "access/sizing_records.h"
#include "support/test_backend.h"
#include "support/temp_dir.h"
#include "support/run_state.h"

namespace veq {
namespace {

namespace fs = std::filesystem;

// Where in the sizing a read is made: before any write (the value to
// keep), after the sizing write (its answer), after the restore.
enum Phase { kKeep, kAnswer, kRestored, kNoPhase };

struct Rig {
  std::array<std::uint8_t, 256> bytes{};  // 00:03.0
  std::uint32_t rom_mask = 0xFFFC0000u;   // the ROM decodes 256 KiB
  std::uint32_t stuck = 0;                // bits that read as ones whatever is written
  std::uint32_t stuck_after_sizing = 0;   // bits that stick from the sizing write on
  bool frozen_after_sizing = false;       // the register takes no write after the sizing write
  Phase refuse_reads = kNoPhase;          // the ROM register's reads refused (or disturbed through the ports) then
  std::vector<int> refused_writes;        // writes refused, counted from 1
  HoldOutcome hold = HoldOutcome::kTaken;
  bool writable = true;
  bool known = false;
  std::uint32_t known_bytes = 0;
  // What the test saw.
  std::vector<std::string> log;
  int writes = 0;  // writes that reached the register
  int write_calls = 0;
  std::string record_at_sizing_write;  // the record file's text when the sizing write came
  bool signals_held_at_sizing_write = false;
  std::uint32_t address_port = 0;
};
Rig rig;

constexpr unsigned kDevice = 3;
bool Ours(unsigned device, unsigned function, unsigned bus) { return device == kDevice && function == 0 && bus == 0; }
Phase PhaseNow() { return rig.writes == 0 ? kKeep : rig.writes == 1 ? kAnswer : kRestored; }
std::uint32_t Rom() {
  return rig.bytes[0x30] | rig.bytes[0x31] << 8 | rig.bytes[0x32] << 16 | std::uint32_t{rig.bytes[0x33]} << 24;
}
void PutRom(std::uint32_t v) {
  v |= rig.stuck;
  for (unsigned i = 0; i < 4; ++i) rig.bytes[0x30 + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
std::string Hex(std::uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "%08X", v);
  return text;
}

const char* Name(BackEndState&) { return "the sizing rig"; }
bool Facts(BackEndState&, PciBiosFacts* facts) {
  *facts = {2, 0x10, 0x01, 0, true, ""};
  return true;
}
unsigned Read(BackEndState&, unsigned device, unsigned function, unsigned bus, unsigned offset, unsigned length,
              std::uint8_t* into) {
  if (!Ours(device, function, bus)) return length;
  const bool rom = offset <= 0x30 && offset + length > 0x30;
  if (rom) rig.log.push_back("read " + Hex(Rom()));
  // A refused ROM register: the bytes before it are read, the rest not.
  const unsigned given = rom && PhaseNow() == rig.refuse_reads ? 0x30 - offset : length;
  std::copy_n(rig.bytes.begin() + offset, given, into);
  return given;
}
bool Write(BackEndState&, unsigned device, unsigned function, unsigned bus, unsigned reg, std::uint32_t value) {
  if (!Ours(device, function, bus) || reg != 0x30) return false;
  ++rig.write_calls;
  for (int refused : rig.refused_writes)
    if (refused == rig.write_calls) {
      rig.log.push_back("refused " + Hex(value));
      return false;
    }
  if (value == 0xFFFFFFFEu) {
    std::ifstream record(sizing_records::RecordPath("0000:00:03.0"));
    std::stringstream text;
    text << record.rdbuf();
    rig.record_at_sizing_write = text.str();
    sigset_t now;
    sigprocmask(SIG_BLOCK, nullptr, &now);
    rig.signals_held_at_sizing_write = true;
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP, SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU, SIGXFSZ, SIGVTALRM,
                    SIGPROF, SIGPWR, SIGABRT, SIGPIPE})
      rig.signals_held_at_sizing_write = rig.signals_held_at_sizing_write && sigismember(&now, sig);
  }
  rig.log.push_back("write " + Hex(value));
  ++rig.writes;
  if (rig.frozen_after_sizing && rig.writes > 1) return true;
  if (value == 0xFFFFFFFEu) rig.stuck |= rig.stuck_after_sizing;
  PutRom(value & (rig.rom_mask | 1));
  return true;
}
FirstMibRead NoMemory(BackEndState&, std::uint8_t*) { return {}; }
bool Known(BackEndState&, unsigned, unsigned, unsigned, std::uint32_t* bytes) {
  *bytes = rig.known_bytes;
  return rig.known;
}
bool Writable(BackEndState&, unsigned, unsigned, unsigned) { return rig.writable; }
HoldOutcome Hold(BackEndState&, unsigned, unsigned, unsigned, unsigned) {
  rig.log.push_back("hold");
  return rig.hold;
}
void Release(BackEndState&) { rig.log.push_back("release"); }
bool OpenPorts(BackEndState&, std::string*) { return true; }
// Configuration Mechanism 1 over the function; while its ROM register's
// reads are to fail, another user of the ports moves the address port
// between every read and its check.
std::uint32_t PortRead(BackEndState&, std::uint16_t port) {
  const ConfigRegister r = SelectedRegister(rig.address_port);
  const bool rom = Ours(r.device, r.function, r.bus) && r.reg == 0x30;
  if (port == kConfigAddressPort)
    return rom && PhaseNow() == rig.refuse_reads ? rig.address_port ^ 4 : rig.address_port;
  if (!Ours(r.device, r.function, r.bus)) return 0xFFFFFFFFu;
  const bool disturbed = PhaseNow() == rig.refuse_reads;
  if (rom && !disturbed) rig.log.push_back("port read " + Hex(Rom()));
  return rig.bytes[r.reg] | rig.bytes[r.reg + 1] << 8 | rig.bytes[r.reg + 2] << 16 |
         std::uint32_t{rig.bytes[r.reg + 3]} << 24;
}
void PortWrite(BackEndState&, std::uint16_t port, std::uint32_t value) {
  if (port == kConfigAddressPort) rig.address_port = value;
}

const BackEnd kRig = {.service_name = Name, .query_pci_bios = Facts, .read_config = Read,
                      .write_config_dword = Write, .load_first_mib = NoMemory,
                      .open_ports = OpenPorts, .port_read_dword = PortRead, .port_write_dword = PortWrite,
                      .ports_shared = true, .known_rom_size = Known, .config_writable = Writable,
                      .hold_function = Hold, .release_function = Release, .sizing_writes_are_real = true};

class RomSizingPrimitive : public testing::RunStateTest {
 protected:
  void SetUp() override {
    RunStateTest::SetUp();
    rig = Rig{};
    PutRom(0xFEA00000u);
    SetBackEnd(&kRig);
    records_ = dir_ / "run/veq";
    std::error_code ignored;
    fs::remove_all(dir_ / "run", ignored);
    fs::remove_all(dir_ / "elsewhere", ignored);
    fs::create_directories(dir_ / "run");  // as /run is there
    if (outer_records_.empty()) outer_records_ = sizing_records::Folder();
    sizing_records::SetFolder(records_);
  }
  void TearDown() override {
    sizing_records::SetFolder(outer_records_);  // the test process's own, for the tests after
    RunStateTest::TearDown();
  }
  RomSizingResult Size() { return SizeRomRegister(kDevice, 0, 0, 0x30); }
  // A record in the folder, as a run that died left it.
  void LeaveRecord(const std::string& text, const std::string& name = "0000:00:03.0") {
    fs::create_directories(records_);
    fs::permissions(records_, fs::perms::owner_all, fs::perm_options::replace);
    std::ofstream(records_ + "/" + name) << text;
    fs::permissions(records_ + "/" + name, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
  }
  std::vector<std::string> Records() {
    std::vector<std::string> names;
    if (fs::exists(records_))
      for (const auto& e : fs::directory_iterator(records_)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  testing::TempDir dir_;
  std::string records_;
  std::string outer_records_;
};

using Log = std::vector<std::string>;

// The whole sizing: taken, the value kept read, recorded before the write
// with every signal that would end the run held off, the answer read, the
// kept value written back and read again, the record removed, released.
TEST_F(RomSizingPrimitive, SizesRecordsRestoresAndVerifies) {
  sigset_t before, after;
  sigprocmask(SIG_BLOCK, nullptr, &before);
  const RomSizingResult r = Size();
  sigprocmask(SIG_BLOCK, nullptr, &after);
  EXPECT_TRUE(r.answered);
  EXPECT_EQ(r.answer, 0xFFFC0000u);
  EXPECT_EQ(r.kept, 0xFEA00000u);
  EXPECT_TRUE(r.written);
  EXPECT_EQ(r.unsized, RomUnsized::kNone) << r.why;
  EXPECT_EQ(rig.log, (Log{"hold", "read FEA00000", "write FFFFFFFE", "read FFFC0000", "write FEA00000",
                          "read FEA00000", "release"}));
  EXPECT_EQ(rig.record_at_sizing_write, "function 0000:00:03.0 register 30h kept FEA00000h\n");
  EXPECT_TRUE(rig.signals_held_at_sizing_write);
  for (int sig : {SIGINT, SIGTERM, SIGUSR1}) EXPECT_EQ(sigismember(&after, sig), sigismember(&before, sig));
  EXPECT_TRUE(Records().empty());
  struct stat st {};
  ASSERT_EQ(stat(records_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_TRUE(RomSizingEvents().empty());
}

// Each step's failure, and what is left: nothing written where the value
// to keep could not be read; the kept value written back where the answer
// could not be read; a restore the register does not take noted with both
// values; one refused noted, its record kept for the next run.
TEST_F(RomSizingPrimitive, FailedStepsLeaveTheRegisterAsItWas) {
  const struct Case {
    const char* name;
    bool ports;  // -H: reads through the ports, disturbed rather than refused
    Phase refuse_reads;
    std::vector<int> refused_writes;
    std::uint32_t stuck_after_sizing;
    bool frozen_after_sizing;
    RomUnsized unsized;
    bool answered;
    Log log;
    std::vector<RomSizingEvent::Kind> events;
    std::vector<std::string> records;  // left in the folder
    std::uint32_t register_after;
  } cases[] = {
      {"kept read refused", false, kKeep, {}, 0, false, RomUnsized::kKeptUnread, false,
       {"hold", "read FEA00000", "release"}, {}, {}, 0xFEA00000u},
      {"kept read disturbed at every attempt", true, kKeep, {}, 0, false, RomUnsized::kKeptUnread, false,
       {"hold", "release"}, {}, {}, 0xFEA00000u},
      {"answer refused", false, kAnswer, {}, 0, false, RomUnsized::kAnswerUnread, false,
       {"hold", "read FEA00000", "write FFFFFFFE", "read FFFC0000", "write FEA00000", "read FEA00000", "release"}, {},
       {}, 0xFEA00000u},
      {"answer disturbed at every attempt", true, kAnswer, {}, 0, false, RomUnsized::kAnswerUnread, false,
       {"hold", "port read FEA00000", "write FFFFFFFE", "write FEA00000", "port read FEA00000", "release"}, {}, {},
       0xFEA00000u},
      {"sizing write refused", false, kNoPhase, {1}, 0, false, RomUnsized::kWriteRefused, false,
       {"hold", "read FEA00000", "refused FFFFFFFE", "release"}, {}, {}, 0xFEA00000u},
      // A bit that will not clear again: the register holds neither its
      // value nor a sizing answer, and the record goes.
      {"restore does not read back", false, kNoPhase, {}, 0x00040000u, false, RomUnsized::kNone, true,
       {"hold", "read FEA00000", "write FFFFFFFE", "read FFFC0000", "write FEA00000", "read FEA40000", "release"},
       {RomSizingEvent::Kind::kRestoreDiffers}, {}, 0xFEA40000u},
      // The restore did not take: the sizing answer is still there, and the
      // record stays for the next run.
      {"restore not taken", false, kNoPhase, {}, 0, true, RomUnsized::kNone, true,
       {"hold", "read FEA00000", "write FFFFFFFE", "read FFFC0000", "write FEA00000", "read FFFC0000", "release"},
       {RomSizingEvent::Kind::kRestoreDiffers}, {"0000:00:03.0"}, 0xFFFC0000u},
      {"restored value unread", false, kRestored, {}, 0, false, RomUnsized::kNone, true,
       {"hold", "read FEA00000", "write FFFFFFFE", "read FFFC0000", "write FEA00000", "read FEA00000", "release"},
       {RomSizingEvent::Kind::kRestoreUnread}, {"0000:00:03.0"}, 0xFEA00000u},
      {"restore refused twice", false, kNoPhase, {2, 3}, 0, false, RomUnsized::kNone, true,
       {"hold", "read FEA00000", "write FFFFFFFE", "read FFFC0000", "refused FEA00000", "refused FEA00000",
        "release"},
       {RomSizingEvent::Kind::kNotRestored}, {"0000:00:03.0"}, 0xFFFC0000u},
  };
  for (const Case& c : cases) {
    SetUp();
    rig.refuse_reads = c.refuse_reads;
    rig.refused_writes = c.refused_writes;
    rig.stuck_after_sizing = c.stuck_after_sizing;
    rig.frozen_after_sizing = c.frozen_after_sizing;
    SetAccessPath(c.ports ? AccessPath::kPorts : AccessPath::kService);
    const RomSizingResult r = Size();
    EXPECT_EQ(r.unsized, c.unsized) << c.name;
    EXPECT_EQ(r.answered, c.answered) << c.name;
    EXPECT_EQ(rig.log, c.log) << c.name;
    std::vector<RomSizingEvent::Kind> kinds;
    for (const auto& e : RomSizingEvents()) kinds.push_back(e.kind);
    EXPECT_EQ(kinds, c.events) << c.name;
    EXPECT_EQ(Records(), c.records) << c.name;
    EXPECT_EQ(Rom(), c.register_after) << c.name;
    for (const auto& e : RomSizingEvents()) {
      if (e.kind != RomSizingEvent::Kind::kRestoreDiffers) continue;
      EXPECT_EQ(e.kept, 0xFEA00000u) << c.name << ": the note names both values";
      EXPECT_EQ(e.value, c.register_after) << c.name;
      EXPECT_EQ(e.device, kDevice) << c.name;
      EXPECT_EQ(e.record.empty(), c.records.empty()) << c.name;
    }
    TearDown();
  }
}

// Records left behind, met when the function is taken next.
TEST_F(RomSizingPrimitive, LeftRecordsArePutBackOrSetAside) {
  const struct Case {
    const char* name;
    std::string record;
    std::uint32_t register_before;
    Log log;  // until the sizing's own kept read
    std::vector<RomSizingEvent::Kind> events;
    std::uint32_t kept;  // the value the sizing then keeps
    bool set_aside;
  } cases[] = {
      {"sizing answer left: put back", "function 0000:00:03.0 register 30h kept FEA00000h\n", 0xFFFC0000u,
       {"hold", "read FFFC0000", "write FEA00000", "read FEA00000", "read FEA00000"},
       {RomSizingEvent::Kind::kPutBack}, 0xFEA00000u, false},
      {"value already back: removed", "function 0000:00:03.0 register 30h kept FEA00000h\n", 0xFEA00000u,
       {"hold", "read FEA00000", "read FEA00000"}, {}, 0xFEA00000u, false},
      {"garbled", "function 0000:00:03.0 register 30h kept FEA0\n", 0xFFFC0000u, {"hold", "read FFFC0000"},
       {RomSizingEvent::Kind::kSetAsideGarbled}, 0xFFFC0000u, true},
      {"another function's", "function 0000:00:05.0 register 30h kept FEA00000h\n", 0xFFFC0000u,
       {"hold", "read FFFC0000"}, {RomSizingEvent::Kind::kSetAsideGarbled}, 0xFFFC0000u, true},
      {"empty", "", 0xFFFC0000u, {"hold", "read FFFC0000"}, {RomSizingEvent::Kind::kSetAsideGarbled}, 0xFFFC0000u,
       true},
      {"register holds no sizing answer", "function 0000:00:03.0 register 30h kept FEA00000h\n", 0xFE900000u,
       {"hold", "read FE900000", "read FE900000"}, {RomSizingEvent::Kind::kSetAsideNoAnswer}, 0xFE900000u, true},
  };
  for (const Case& c : cases) {
    SetUp();
    LeaveRecord(c.record);
    PutRom(c.register_before);
    const RomSizingResult r = Size();
    EXPECT_TRUE(r.answered) << c.name;
    EXPECT_EQ(r.kept, c.kept) << c.name;
    EXPECT_EQ(Rom(), c.kept) << c.name;
    const Log start(rig.log.begin(), rig.log.begin() + std::min(rig.log.size(), c.log.size()));
    EXPECT_EQ(start, c.log) << c.name;
    std::vector<RomSizingEvent::Kind> kinds;
    for (const auto& e : RomSizingEvents()) kinds.push_back(e.kind);
    EXPECT_EQ(kinds, c.events) << c.name;
    const auto left = Records();
    if (c.set_aside) {
      ASSERT_EQ(left.size(), 1u) << c.name;
      EXPECT_EQ(left[0].rfind("0000:00:03.0.set-aside-", 0), 0u) << left[0];
      std::ifstream kept(records_ + "/" + left[0]);
      std::stringstream text;
      text << kept.rdbuf();
      EXPECT_EQ(text.str(), c.record) << c.name << ": kept for the user as it was";
      ASSERT_FALSE(RomSizingEvents().empty());
      EXPECT_EQ(RomSizingEvents()[0].set_aside_as, records_ + "/" + left[0]);
    } else {
      EXPECT_TRUE(left.empty()) << c.name;
    }
    if (!c.events.empty() && c.events[0] == RomSizingEvent::Kind::kSetAsideNoAnswer) {
      EXPECT_EQ(RomSizingEvents()[0].value, 0xFE900000u);
      EXPECT_EQ(RomSizingEvents()[0].kept, 0xFEA00000u);
    }
    TearDown();
  }
}

// Where the platform knows the size, nothing is taken or written; a record
// left by a run that died (under -H) is still put back. Where it does not
// and this process may not write, or another holds the function past the
// wait, or the platform cannot write it, the ROM is left unsized untouched.
TEST_F(RomSizingPrimitive, NoWriteWhereTheSizeIsKnownOrNoWriteIsPossible) {
  const struct Case {
    const char* name;
    bool known, writable, record;
    HoldOutcome hold;
    RomUnsized unsized;
    Log log;
    bool written;
  } cases[] = {
      {"known", true, true, false, HoldOutcome::kTaken, RomUnsized::kNone, {}, false},
      {"known, a record left", true, true, true, HoldOutcome::kTaken, RomUnsized::kNone,
       {"hold", "read FFFC0000", "write FEA00000", "read FEA00000", "release"}, true},
      // The holder is alive (stopped, say): it puts its own value back.
      {"known, a record left, held elsewhere", true, true, true, HoldOutcome::kHeldElsewhere, RomUnsized::kNone,
       {"hold"}, false},
      {"not writable", false, false, false, HoldOutcome::kTaken, RomUnsized::kNeedsWrite, {}, false},
      {"held elsewhere", false, true, false, HoldOutcome::kHeldElsewhere, RomUnsized::kHeldElsewhere, {"hold"}, false},
      {"no way to write", false, true, false, HoldOutcome::kNoWay, RomUnsized::kNoWay, {"hold"}, false},
  };
  for (const Case& c : cases) {
    SetUp();
    rig.known = c.known;
    rig.known_bytes = 64 << 10;
    rig.writable = c.writable;
    rig.hold = c.hold;
    if (c.record) {
      LeaveRecord("function 0000:00:03.0 register 30h kept FEA00000h\n");
      PutRom(0xFFFC0000u);
    }
    const RomSizingResult r = Size();
    EXPECT_EQ(r.unsized, c.unsized) << c.name;
    EXPECT_EQ(r.answered, c.known) << c.name;
    if (c.known) {
      EXPECT_EQ(r.answer, 0xFFFF0000u) << c.name << ": the rules of a 64 KiB ROM's answer";
    }
    EXPECT_EQ(rig.log, c.log) << c.name;
    EXPECT_EQ(r.written, c.written) << c.name;
    if (!c.record) {
      EXPECT_FALSE(fs::exists(records_)) << c.name << ": no folder made where nothing is written";
    }
    TearDown();
  }
}

// The record folder is used only where every folder on its path is safe: a
// symbolic link, a folder others may write, or a record folder of another
// mode stops the sizing before any write.
TEST_F(RomSizingPrimitive, UnsafeRecordFolderStopsTheWrite) {
  const struct Case {
    const char* name;
    void (*make)(const std::string& base);
    const char* why;  // part of the reason given
  } cases[] = {
      {"a link", [](const std::string& base) {
         fs::create_directories(base + "/elsewhere");
         fs::create_symlink(base + "/elsewhere", base + "/run/veq");
       }, "a symbolic link or not a folder"},
      {"a folder others may write on the way", [](const std::string& base) {
         fs::permissions(base + "/run", fs::perms::all, fs::perm_options::replace);
       }, "others than root can change"},
      {"the record folder open to others", [](const std::string& base) {
         fs::create_directories(base + "/run/veq");
         fs::permissions(base + "/run/veq", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec,
                         fs::perm_options::replace);
       }, "not a folder of mode 0700"},
      {"a file in its place", [](const std::string& base) {
         std::ofstream(base + "/run/veq") << "x";
       }, "a symbolic link or not a folder"},
  };
  for (const Case& c : cases) {
    SetUp();
    c.make(dir_.path());
    const RomSizingResult r = Size();
    EXPECT_EQ(r.unsized, RomUnsized::kNoRecord) << c.name;
    EXPECT_NE(r.why.find(c.why), std::string::npos) << c.name << ": " << r.why;
    EXPECT_EQ(rig.log, (Log{"hold", "release"})) << c.name;
    EXPECT_EQ(Rom(), 0xFEA00000u);
    TearDown();
  }
}

// Where the writes reach no device (a snapshot), no record is kept and no
// signal held off.
TEST_F(RomSizingPrimitive, NoRecordsWhereNothingRealIsWritten) {
  BackEnd dump = kRig;
  dump.sizing_writes_are_real = false;
  SetBackEnd(&dump);
  const RomSizingResult r = Size();
  EXPECT_TRUE(r.answered);
  EXPECT_TRUE(r.written);
  EXPECT_FALSE(rig.signals_held_at_sizing_write);
  EXPECT_EQ(rig.record_at_sizing_write, "");
  EXPECT_FALSE(fs::exists(records_));
}

TEST(SizingAnswer, OnlyAnAnswerShapedValue) {
  for (std::uint32_t v : {0xFFFC0000u, 0xFFFFF800u, 0x80000000u, 0xFFFF0000u, 0xFFFF07FEu})
    EXPECT_TRUE(IsSizingAnswer(v)) << std::hex << v;
  for (std::uint32_t v : {0u, 0xFEA00000u, 0xFFFC0001u, 0x7FFF0000u, 0x000007FEu, 0xFFFD0000u})
    EXPECT_FALSE(IsSizingAnswer(v)) << std::hex << v;
}

TEST(SizingRecord, TextRoundTripsAndNothingElseParses) {
  const sizing_records::Record r{0x1A, 0x1F, 7, 0x38, 0xFEA00001u};
  const std::string text = sizing_records::RecordText(r);
  EXPECT_EQ(text, "function 0000:1a:1f.7 register 38h kept FEA00001h\n");
  sizing_records::Record back;
  ASSERT_TRUE(sizing_records::ParseRecord(text, &back));
  EXPECT_EQ(back.bus, 0x1Au);
  EXPECT_EQ(back.device, 0x1Fu);
  EXPECT_EQ(back.function, 7u);
  EXPECT_EQ(back.reg, 0x38u);
  EXPECT_EQ(back.kept, 0xFEA00001u);
  const std::string bad_texts[] = {text + "x", text.substr(0, text.size() - 1),
                                   "function 0000:1a:20.7 register 38h kept FEA00001h\n",
                                   "function 0000:1a:1f.7 register 38h kept fea00001h\n", ""};
  for (const std::string& bad : bad_texts)
    EXPECT_FALSE(sizing_records::ParseRecord(bad, &back)) << bad;
}

}  // namespace
}  // namespace veq
