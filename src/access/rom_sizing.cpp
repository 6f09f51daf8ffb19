#include "access/rom_sizing.h"

#include <signal.h>

#include "access/backend.h"
#include "access/config_access.h"
#include "access/config_write.h"
#include "access/sizing_records.h"

namespace veq {
namespace {

std::vector<RomSizingEvent> events;
unsigned wait_ms = kDefaultSizingWaitMs;

constexpr std::uint32_t kSizingValue = 0xFFFFFFFEu;  // all ones, the ROM enable bit clear

// The register's dword, read from the device now (whatever the
// configuration cache holds) along the access path in use, and checked:
// false where the platform refused a byte or no port read of it went
// undisturbed.
bool ReadRegister(unsigned device, unsigned function, unsigned bus, unsigned reg, std::uint32_t* value) {
  std::uint8_t bytes[4];
  const bool read = ReadConfigNow(device, function, bus, reg, 4, bytes) == 4;
  *value = bytes[0] | bytes[1] << 8 | bytes[2] << 16 | std::uint32_t{bytes[3]} << 24;
  return read;
}

bool WriteRegister(unsigned device, unsigned function, unsigned bus, unsigned reg, std::uint32_t value) {
  return WriteConfigDword(device, function, bus, reg, static_cast<std::uint16_t>(value >> 16),
                          static_cast<std::uint16_t>(value & 0xFFFF));
}

// Every signal that can be held off is, while it lives (SIGKILL and
// SIGSTOP cannot be): one that comes meanwhile takes effect once the
// register holds its own value again and the function is given back (so
// that a Ctrl-Z meanwhile does not stop the process holding it). Where the
// writes reach no device (a snapshot's model of one), a run that ends
// meanwhile leaves nothing behind: nothing is held off there.
class SignalsHeldOff {
 public:
  explicit SignalsHeldOff(bool needed) : needed_(needed) {
    if (!needed_) return;
    sigset_t all;
    held_ = sigfillset(&all) == 0 && sigprocmask(SIG_BLOCK, &all, &before_) == 0;
  }
  ~SignalsHeldOff() {
    if (needed_ && held_) sigprocmask(SIG_SETMASK, &before_, nullptr);
  }
  SignalsHeldOff(const SignalsHeldOff&) = delete;
  SignalsHeldOff& operator=(const SignalsHeldOff&) = delete;
  // True where the sizing may go on.
  bool held() const { return !needed_ || held_; }

 private:
  sigset_t before_;
  bool needed_;
  bool held_ = false;
};

// The answer a register decoding a ROM of that many bytes gives to the
// sizing write (0 for no ROM).
std::uint32_t AnswerFor(std::uint32_t bytes) { return bytes == 0 ? 0 : ~(bytes - 1) & 0xFFFFF800u; }

RomSizingEvent Event(RomSizingEvent::Kind kind, unsigned device, unsigned function, unsigned bus,
                     std::uint32_t kept = 0, std::uint32_t value = 0, std::string record = "") {
  RomSizingEvent e;
  e.kind = kind;
  e.bus = bus;
  e.device = device;
  e.function = function;
  e.kept = kept;
  e.value = value;
  e.record = std::move(record);
  return e;
}

// With the function taken and the signals held off: a record left by a run
// that ended inside its sizing. Its value is put back where the register holds a sizing answer;
// a record that does not parse, or whose register holds something else,
// is set aside and nothing written; one whose value the register holds
// already is removed. True when the register was written.
bool PutBackLeftValue(unsigned device, unsigned function, unsigned bus, unsigned reg) {
  const std::string name = sizing_records::RecordName(device, function, bus);
  std::string text;
  bool readable = false;
  if (!sizing_records::FindRecord(name, &text, &readable)) return false;
  sizing_records::Record record;
  if (!readable || !sizing_records::ParseRecord(text, &record) || record.bus != bus || record.device != device ||
      record.function != function || record.reg != reg) {
    RomSizingEvent e = Event(RomSizingEvent::Kind::kSetAsideGarbled, device, function, bus);
    e.record = sizing_records::RecordPath(name);
    if (sizing_records::SetAside(name, &e.set_aside_as)) events.push_back(e);
    return false;
  }
  std::uint32_t now = 0;
  if (!ReadRegister(device, function, bus, reg, &now)) return false;  // nothing to judge by: left as it is
  if (now == record.kept) {
    sizing_records::RemoveRecord(name);  // that run ended before its sizing write, or after its restore
    return false;
  }
  if (!IsSizingAnswer(now)) {
    RomSizingEvent e = Event(RomSizingEvent::Kind::kSetAsideNoAnswer, device, function, bus, record.kept, now,
                             sizing_records::RecordPath(name));
    if (sizing_records::SetAside(name, &e.set_aside_as)) events.push_back(e);
    return false;
  }
  RomSizingEvent e = Event(RomSizingEvent::Kind::kPutBack, device, function, bus, record.kept, now,
                           sizing_records::RecordPath(name));
  std::uint32_t after = now;
  if (!WriteRegister(device, function, bus, reg, record.kept)) {
    e.kind = RomSizingEvent::Kind::kPutBackDiffers;
    events.push_back(e);
    return false;
  }
  if (ReadRegister(device, function, bus, reg, &after) && after == record.kept) {
    sizing_records::RemoveRecord(name);
  } else {
    e.kind = RomSizingEvent::Kind::kPutBackDiffers;
    e.value = after;
  }
  events.push_back(e);
  return true;
}

// The sizing of a function taken for this process, the signals held off.
void SizeTakenFunction(unsigned device, unsigned function, unsigned bus, unsigned reg, RomSizingResult* r) {
  const bool records = ActiveBackEnd().sizing_writes_are_real;
  const std::string name = sizing_records::RecordName(device, function, bus);
  if (records) {
    if (!sizing_records::OpenFolder(true, &r->why)) {
      r->unsized = RomUnsized::kNoRecord;
      return;
    }
    r->written = PutBackLeftValue(device, function, bus, reg);
  }
  if (!ReadRegister(device, function, bus, reg, &r->kept)) {
    r->unsized = RomUnsized::kKeptUnread;
    return;
  }
  if (records && !sizing_records::WriteRecord(name, sizing_records::RecordText({bus, device, function, reg, r->kept}),
                                              &r->why)) {
    r->unsized = RomUnsized::kNoRecord;
    return;
  }
  if (!WriteRegister(device, function, bus, reg, kSizingValue)) {
    if (records) sizing_records::RemoveRecord(name);
    r->unsized = RomUnsized::kWriteRefused;
    return;
  }
  r->written = true;
  std::uint32_t answer = 0;
  const bool answer_read = ReadRegister(device, function, bus, reg, &answer);
  r->restored =
      WriteRegister(device, function, bus, reg, r->kept) || WriteRegister(device, function, bus, reg, r->kept);
  if (!r->restored) {
    RomSizingEvent e = Event(RomSizingEvent::Kind::kNotRestored, device, function, bus, r->kept, answer);
    if (records) e.record = sizing_records::RecordPath(name);  // it stays, for the next run to put back
    events.push_back(e);
  } else {
    std::uint32_t now = 0;
    if (!ReadRegister(device, function, bus, reg, &now)) {
      RomSizingEvent e = Event(RomSizingEvent::Kind::kRestoreUnread, device, function, bus, r->kept);
      if (records) e.record = sizing_records::RecordPath(name);
      events.push_back(e);
    } else if (now != r->kept) {
      RomSizingEvent e = Event(RomSizingEvent::Kind::kRestoreDiffers, device, function, bus, r->kept, now);
      // The record stays only while the register may still hold the
      // sizing answer: then the next run puts the kept value back.
      if (records && IsSizingAnswer(now))
        e.record = sizing_records::RecordPath(name);
      else if (records)
        sizing_records::RemoveRecord(name);
      events.push_back(e);
    } else if (records) {
      sizing_records::RemoveRecord(name);
    }
  }
  if (answer_read) {
    r->answered = true;
    r->answer = answer;
  } else {
    r->unsized = RomUnsized::kAnswerUnread;
  }
}

}  // namespace

const std::vector<RomSizingEvent>& RomSizingEvents() { return events; }
void ForgetRomSizingEvents() { events.clear(); }

void SetSizingWait(unsigned milliseconds) { wait_ms = milliseconds; }
unsigned SizingWaitMs() { return wait_ms; }

bool IsSizingAnswer(std::uint32_t value) {
  const std::uint32_t address = value & 0xFFFFF800u;
  const std::uint32_t below = ~address;  // ones below the size, where an answer has them
  return (value & 1) == 0 && address != 0 && (below & (below + 1)) == 0;
}

RomSizingResult SizeRomRegister(unsigned device, unsigned function, unsigned bus, unsigned reg) {
  const BackEnd& backend = ActiveBackEnd();
  BackEndState& self = ActiveState();
  RomSizingResult r;
  std::uint32_t bytes = 0;
  // Through the kernel, the size it found at boot stands: nothing is
  // written. A record left by a run that died inside a sizing of this
  // register (under -H) is still put back.
  if (AccessPathInUse() == AccessPath::kService && backend.known_rom_size(self, device, function, bus, &bytes)) {
    r.answered = true;
    r.answer = AnswerFor(bytes);
    std::string why, text;
    bool readable = false;
    if (backend.sizing_writes_are_real && backend.config_writable(self, device, function, bus) &&
        sizing_records::OpenFolder(false, &why) &&
        sizing_records::FindRecord(sizing_records::RecordName(device, function, bus), &text, &readable) &&
        backend.hold_function(self, device, function, bus, wait_ms) == HoldOutcome::kTaken) {
      const SignalsHeldOff held(true);
      if (held.held()) r.written = PutBackLeftValue(device, function, bus, reg);
      backend.release_function(self);
    }
    return r;
  }
  if (!backend.config_writable(self, device, function, bus)) {
    r.unsized = RomUnsized::kNeedsWrite;
    return r;
  }
  switch (backend.hold_function(self, device, function, bus, wait_ms)) {
    case HoldOutcome::kHeldElsewhere:
      r.unsized = RomUnsized::kHeldElsewhere;
      return r;
    case HoldOutcome::kNoWay:
      r.unsized = RomUnsized::kNoWay;
      return r;
    case HoldOutcome::kTaken:
      break;
  }
  {
    const SignalsHeldOff held(backend.sizing_writes_are_real);
    if (held.held()) {
      SizeTakenFunction(device, function, bus, reg, &r);
    } else {
      r.unsized = RomUnsized::kNoRecord;
      r.why = "the signals could not be held off";
    }
    backend.release_function(self);
  }
  return r;
}

}  // namespace veq
