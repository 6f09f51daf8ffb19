// Fuzz target: the command line (ReadCommandLine) and the overrides of the
// options (ApplyOptionOverrides), over any bytes.
//
// Input: the arguments, each ended by a NUL byte (as they stand in the
// process's argument block); bytes after the last NUL are one more argument
// when there are any. The empty input is a command line without arguments.
//
// Checked beyond the sanitizers, with the options as they stand after the
// command line is read and after the overrides:
//   - reading the same arguments again gives the same options and result;
//   - the result is false exactly when the help screen is asked for;
//   - the options are those the switch grammar gives: each argument in
//     order, upper-cased; a switch is two characters, "-", "/" or "+" and a
//     letter (H, D, S, T, B, P, I, 5; F takes the next argument, not empty,
//     as the snapshot file); anything else asks for help, and nothing after
//     that argument is read;
//   - a switch spelled with another prefix or in the other case, the whole
//     command line given twice, and arguments after one that asked for help
//     change nothing (but for an -F at the end, which more arguments would
//     give its file);
//   - after the overrides, installer mode behaves as -I alone with only the
//     switches that still act there (-H, -5, -F), and summary mode as the
//     same command line without -D, -P and -T: no hex dumps, no slot
//     routing, no ROM routing table test; the overrides applied again change
//     nothing;
//   - the help screen is the same whatever the arguments that asked for it.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "access/config_access.h"
#include "console/output.h"
#include "driver/command_line.h"
#include "common/options.h"
#include "fuzz_support.h"
#include "support/recording_console.h"

namespace veq::fuzz {
namespace {

using Args = std::vector<std::string>;

struct Options {
  bool help = false, bus_info = false, test_table = true, slot_routing = false, hex_dump = false, summary = false,
       installer = false, mode_switch = false, use_bios = true;
  std::string snapshot;
  bool operator==(const Options&) const = default;
};

Options Current() {
  return {ShowHelp,      ShowBusInfo,   TestRoutingTable, ShowSlotRouting, ShowHexDump,
          SummaryOnly,   InstallerMode, AllowModeSwitch,  UseBios,         SnapshotPath};
}

std::string Describe(const Options& o) {
  std::string s;
  auto flag = [&](const char* name, bool on) { s += std::string(" ") + name + (on ? "+" : "-"); };
  flag("help", o.help);
  flag("B", o.bus_info);
  flag("table-test", o.test_table);
  flag("P", o.slot_routing);
  flag("D", o.hex_dump);
  flag("S", o.summary);
  flag("I", o.installer);
  flag("mode-switch", o.mode_switch);
  flag("bios", o.use_bios);
  return s + " file \"" + o.snapshot + "\"";
}

struct Run {
  bool result = false;
  Options read, overridden;
  bool operator==(const Run&) const = default;
};

Run Read(const Args& args) {
  ResetOptions();
  Run run;
  run.result = ReadCommandLine(args);
  run.read = Current();
  ApplyOptionOverrides();
  run.overridden = Current();
  ApplyOptionOverrides();
  if (!(Current() == run.overridden)) Fail("the overrides applied again changed the options");
  return run;
}

std::string ArgsText(const Args& args) {
  std::string s;
  for (const std::string& a : args) s += " [" + a + "]";
  return s.empty() ? " (none)" : s;
}

void Expect(bool same, const std::string& what, const Args& args, const Options& got, const Options& want) {
  if (!same) Fail(what + "\n  arguments:" + ArgsText(args) + "\n  options:  " + Describe(got) + "\n  expected: " + Describe(want));
}

// The arguments as the grammar reads them: each one's switch letter (upper
// case), 'F' with the file for -F, '\0' for the file itself, '?' for the
// argument that asks for help (the last one read).
struct Reading {
  std::vector<char> kinds;
  Options options;
  // Help was asked for by an -F that is the last argument: more arguments
  // after it would give it its file.
  bool open_file_switch = false;
};

Reading ReadByTheRules(const Args& args) {
  Reading r;
  Options& o = r.options;
  for (std::size_t i = 0; i < args.size() && !o.help; ++i) {
    const std::string& a = args[i];
    char letter = a.size() == 2 && (a[0] == '-' || a[0] == '/' || a[0] == '+') ? a[1] : '?';
    if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
    switch (letter) {
      case 'H': o.use_bios = false; break;
      case 'D': o.hex_dump = true; break;
      case 'S': o.summary = true; break;
      case 'T': o.test_table = false; break;
      case 'P': o.slot_routing = true; break;
      case 'B': o.bus_info = true; break;
      case 'I': o.installer = true; break;
      case '5': o.mode_switch = false; break;
      case 'F':
        if (i + 1 < args.size() && !args[i + 1].empty()) {
          o.snapshot = args[i + 1];
          r.kinds.push_back('F');
          letter = '\0';
          ++i;
        } else {
          r.open_file_switch = i + 1 == args.size();
          letter = '?';
        }
        break;
      default: letter = '?'; break;
    }
    if (letter == '?') o.help = true;
    r.kinds.push_back(letter);
  }
  return r;
}

// The switches read, each spelled with another prefix and in the other case.
Args Respelled(const Args& args, const Reading& reading) {
  Args out = args;
  for (std::size_t i = 0; i < reading.kinds.size(); ++i) {
    const char kind = reading.kinds[i];
    if (kind == '\0' || kind == '?') continue;
    std::string& a = out[i];
    a[0] = a[0] == '-' ? '/' : a[0] == '/' ? '+' : '-';
    if (a[1] >= 'A' && a[1] <= 'Z') a[1] = static_cast<char>(a[1] - 'A' + 'a');
    else if (a[1] >= 'a' && a[1] <= 'z') a[1] = static_cast<char>(a[1] - 'a' + 'A');
  }
  return out;
}

// The switches read, without those of the given letters (and -F's file
// with its -F).
Args Without(const Args& args, const Reading& reading, std::string_view letters) {
  Args out;
  for (std::size_t i = 0; i < reading.kinds.size(); ++i) {
    const char kind = reading.kinds[i];
    if (kind == '\0') {
      if (letters.find('F') == std::string_view::npos) out.push_back(args[i]);
    } else if (letters.find(kind) == std::string_view::npos) {
      out.push_back(args[i]);
    }
  }
  return out;
}

std::string HelpScreen() {
  testing::RecordingConsole console(10000, true);
  StartConsole(&console);
  WriteHelpScreen("");
  StartConsole(nullptr);
  return console.text();
}

Args Split(std::string_view bytes) {
  Args args;
  while (!bytes.empty()) {
    std::size_t end = bytes.find('\0');
    args.emplace_back(bytes.substr(0, end));
    bytes.remove_prefix(end == std::string_view::npos ? bytes.size() : end + 1);
  }
  return args;
}

}  // namespace
}  // namespace veq::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace veq::fuzz;
  const Args args = Split(std::string_view(reinterpret_cast<const char*>(data), size));
  const Run run = Read(args);
  const Run again = Read(args);
  if (!(again == run)) Fail("the same arguments read twice gave different options:" + ArgsText(args));
  if (run.result != !run.read.help) Fail("the result does not say whether help was asked for:" + ArgsText(args));

  const Reading reading = ReadByTheRules(args);
  Expect(run.read == reading.options, "the options are not those of the switch grammar", args, run.read,
         reading.options);

  const Run respelled = Read(Respelled(args, reading));
  Expect(respelled == run, "another prefix or case changed a switch", Respelled(args, reading), respelled.read, run.read);
  if (!reading.open_file_switch) {
    Args twice = args;
    twice.insert(twice.end(), args.begin(), args.end());
    const Run doubled = Read(twice);
    Expect(doubled == run, "the command line given twice reads differently", twice, doubled.read, run.read);
  }

  if (run.read.help) {
    if (!reading.open_file_switch) {
      Args more = args;
      for (const char* extra : {"-I", "-H", "-F", "file"}) more.emplace_back(extra);
      const Run after = Read(more);
      Expect(after == run, "an argument after the one that asked for help was read", more, after.read, run.read);
    }
    static const std::string help = (Read({"-?"}), HelpScreen());
    if (HelpScreen() != help) Fail("the help screen depends on the arguments:" + ArgsText(args));
    return 0;
  }

  const Options& o = run.overridden;
  if (o.installer) {
    if (o.test_table || o.slot_routing || o.hex_dump || o.bus_info || o.summary)
      Fail("installer mode left a section on:" + ArgsText(args));
    Args alone = Without(args, reading, "DSTPBI");
    alone.insert(alone.begin(), "-I");
    const Run installer = Read(alone);
    Expect(installer.overridden == o, "installer mode does not behave as -I alone", args, o, installer.overridden);
  } else if (o.summary) {
    if (o.hex_dump || o.slot_routing || o.test_table) Fail("summary mode left a section on:" + ArgsText(args));
    const Args fewer = Without(args, reading, "DPT");
    const Run summary = Read(fewer);
    Expect(summary.overridden == o, "summary mode does not behave as the command line without -D, -P and -T", args, o,
           summary.overridden);
  } else {
    Expect(o == run.read, "the overrides changed options outside installer and summary mode", args, o, run.read);
  }
  return 0;
}
