// The rows of a dump are read the quick way (in runs, each row's body
// checked 16 or 32 bytes at a time) or the long way (word by word): both
// must take exactly the same snapshots, with the same bytes, and refuse
// exactly the same ones with the same message, whatever a row holds.
#include <gtest/gtest.h>

#include <random>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "access/snapshot/snapshot.h"
#include "support/temp_dir.h"

namespace veq {
namespace {

// Rows of every offset width and line end, a row past FFh, detail and
// extension lines between them, and a last row without a line end.
std::string Dump() {
  std::string text = "00:00.0 Host bridge: one\n";
  for (int row = 0; row < 16; ++row) {
    char line[64];
    std::snprintf(line, sizeof line, "%x0:", row);
    text += line;
    for (int i = 0; i < 16; ++i) {
      std::snprintf(line, sizeof line, " %02x", (row * 16 + i) * 7 % 256);
      text += line;
    }
    text += row % 5 == 3 ? "\r\n" : row % 7 == 4 ? "\r" : "\n";
  }
  text += "\tExpansion ROM at fe000000 [disabled] [size=64K]\n";
  text += "0000:00:01.0 Bridge: two\n";
  for (int row = 0; row < 20; ++row) {
    char line[64];
    std::snprintf(line, sizeof line, "%x0:", row);
    text += line;
    for (int i = 0; i < 16; ++i) {
      std::snprintf(line, sizeof line, " %02X", (row * 31 + i * 3) % 256);
      text += line;
    }
    text += "\n";
  }
  text += "# a comment\n";
  text += "01:00.0 Last: three\n";
  text += "00: 86 80 37 12 06 00 80 02 02 00 00 06 00 00 00 00\n";
  text += "10: 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00\n";
  text += "20: 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00\n";
  text += "30: 3a 3B 3c 3D 3e 3F 40 41 42 43 44 45 46 47 48 49";
  return text;
}

// What a load gave: its outcome, and every byte it holds of every function.
std::string Loaded(const std::string& path) {
  std::string error;
  const std::unique_ptr<BackEndState> state = snapshot::LoadSnapshot(path, &error);
  if (!state) return "refused: " + error;
  const BackEnd* backend = snapshot::SnapshotBackEnd();
  std::string held = "taken";
  for (unsigned bus = 0; bus < 256; ++bus) {
    const std::uint8_t* functions = backend->functions_on_bus(*state, bus);
    for (unsigned device = 0; device < 32; ++device) {
      for (unsigned function = 0; function < 8; ++function) {
        if ((functions[device] & (1u << function)) == 0) continue;
        std::uint8_t bytes[kConfigSpaceSize];
        std::fill_n(bytes, kConfigSpaceSize, 0xFF);
        const unsigned readable = backend->read_config(*state, device, function, bus, 0, kConfigSpaceSize, bytes);
        held += "\n" + std::to_string(bus) + ":" + std::to_string(device) + "." + std::to_string(function) + " " +
                std::to_string(readable) + ":";
        held.append(reinterpret_cast<const char*>(bytes), readable);
      }
    }
  }
  return held;
}

struct Ways {
  // The program's own piece size, put back after each test.
  static inline const std::size_t kPieceSize = snapshot::SnapshotPieceSize;
  Ways() = default;
  Ways(const Ways&) = delete;
  Ways& operator=(const Ways&) = delete;
  ~Ways() {
    snapshot::UseQuickRows = true;
    snapshot::UseWidestRowCompares = true;
    snapshot::SnapshotPieceSize = kPieceSize;
  }
  // The text loaded the long way, and the quick way with each width:
  // all three must agree.
  void ExpectAlike(const std::string& text, const std::string& what) {
    const std::string path = files.Write("dump.snap", text);
    snapshot::UseQuickRows = false;
    const std::string long_way = Loaded(path);
    snapshot::UseQuickRows = true;
    for (bool widest : {true, false}) {
      snapshot::UseWidestRowCompares = widest;
      ASSERT_EQ(Loaded(path), long_way) << what << (widest ? ", 32 bytes at a time" : ", 16 bytes at a time");
    }
    ++(long_way.rfind("taken", 0) == 0 ? taken : refused);
  }
  testing::TempDir files;
  int taken = 0, refused = 0;
};

TEST(SnapshotRows, TheQuickWayReadsWhatTheLongWayReads) {
  Ways ways;
  const std::string dump = Dump();
  ways.ExpectAlike(dump, "the dump as it is");
  ASSERT_EQ(ways.taken, 1);
  // Each change of one byte, at places spread over the whole dump, to each
  // of the bytes that matter to a row (and a few that do not), then bytes
  // taken out and put in.
  const std::string values = std::string(" \t\r\n:0fFgG9aA@`/") + '\0' + "\x7f\x80\xff";
  std::mt19937 random(30);
  for (int round = 0; round < 1500; ++round) {
    std::string text = dump;
    const std::size_t at = random() % text.size();
    const int kind = round % 10;
    if (kind < 7)
      text[at] = values[random() % values.size()];
    else if (kind < 9)
      text.erase(at, 1 + random() % 3);
    else
      text.insert(at, 1, values[random() % values.size()]);
    ways.ExpectAlike(text, "round " + std::to_string(round) + ", byte " + std::to_string(at));
  }
  // Rows given twice, the last row cut short, blanks after a row.
  ways.ExpectAlike(dump + "\n30: 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00\n", "a row given twice");
  ways.ExpectAlike(dump.substr(0, dump.size() - 3), "the last row cut short");
  ways.ExpectAlike(dump + " \t", "blanks after the last row");
  // Rows in other orders than lspci's: each offset a row of its own bytes,
  // past FFh too, some given twice.
  auto rows = [](std::initializer_list<unsigned> offsets) {
    std::string text = "00:00.0 Bridge: ordered\n";
    for (unsigned offset : offsets) {
      char line[64];
      std::snprintf(line, sizeof line, "%02x:", offset);
      text += line;
      for (unsigned i = 0; i < 16; ++i) {
        std::snprintf(line, sizeof line, " %02x", (offset + i * 5) % 256);
        text += line;
      }
      text += "\n";
    }
    return text;
  };
  for (const auto& [text, what] : std::initializer_list<std::pair<std::string, const char*>>{
           {rows({0x00, 0x10, 0x20, 0x30}), "in order"},
           {rows({0x00, 0x20, 0x10, 0x30}), "two rows swapped"},
           {rows({0x30, 0x20, 0x10, 0x00}), "backwards"},
           {rows({0x00, 0x10, 0x20, 0x30, 0x10}), "an earlier row again"},
           {rows({0x00, 0x10, 0x10, 0x20, 0x30}), "a row twice in a row"},
           {rows({0x00, 0x10, 0x30, 0x20, 0x30}), "a later row again after a gap"},
           {rows({0x00, 0x10, 0x20, 0x30, 0x100, 0x110, 0x100}), "a row past FFh again"},
           {rows({0x00, 0x10, 0x20, 0x30, 0x110, 0x100, 0xff0}), "rows past FFh out of order"},
       })
    ways.ExpectAlike(text, what);
  EXPECT_GT(ways.taken, 100) << "changes that leave a well-formed dump";
  EXPECT_GT(ways.refused, 100) << "changes that make it malformed";
}

// The file is read a piece at a time, each piece's whole lines parsed:
// wherever the pieces end (inside a row, between the CR and LF of a line
// end, inside a line longer than a piece), the snapshot read is the one
// read whole, and so are the errors with their line numbers.
TEST(SnapshotRows, ReadInPiecesAsReadWhole) {
  Ways ways;
  std::string dump = Dump() + "\r\n";
  // A line far longer than the pieces: the recorded routing answer.
  std::string routing = "veq-pcibios 2.10 01 1\nveq-pcibios-routing 0E20 1600";
  for (int entry = 0; entry < 100; ++entry) routing += " " + std::string(32, "0123456789abcdef"[entry % 16]);
  const std::string bad = Dump().substr(0, 300) + "zz" + Dump().substr(302);
  for (const std::string& text : {dump, dump + routing + "\r", routing + "\n" + dump, bad, std::string("\r\n\r\n")}) {
    const std::string path = ways.files.Write("pieces.snap", text);
    snapshot::SnapshotPieceSize = std::size_t{1} << 16;
    const std::string whole = Loaded(path);
    for (std::size_t piece : {1, 2, 3, 7, 16, 50, 51, 52, 53, 54, 55, 100, 333}) {
      snapshot::SnapshotPieceSize = piece;
      ASSERT_EQ(Loaded(path), whole) << "pieces of " << piece << " bytes";
    }
  }
}

}  // namespace
}  // namespace veq
