// What the fuzz targets share: a private folder for the files a target
// hands to the program, the repository's own files, and report outputs
// that print nothing.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "console/console.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace veq::fuzz {

// A folder of the target's own under $TMPDIR (or /tmp), made at the first
// call and removed with everything in it when the process exits.
const std::string& PrivateFolder();
// The path of a file of the repository, from the top of the checkout.
std::string SourcePath(std::string_view relative);
// The whole file, or an empty text when it cannot be read.
std::string ReadWholeFile(const std::string& path);
// Writes the bytes as the whole file; aborts when that fails, because the
// target could then not do its job.
void WriteWholeFile(const std::string& path, std::string_view bytes);
// Loads the device database the build generated, or the end-to-end cases'
// small one when there is none; aborts when neither loads.
void LoadSomeDatabase();
// Aborts with the message on standard error: a broken invariant.
[[noreturn]] void Fail(const std::string& message);

// The report's console, paged like a screen of the given height, that
// shows nothing and never waits for a key.
class SilentConsole final : public Console {
 public:
  explicit SilentConsole(int rows) : rows_(rows) {}
  int Write(std::string_view text, Attribute) override {
    // A CR returns to the first column, an LF keeps the column.
    std::size_t cr = text.rfind('\r');
    if (cr != std::string_view::npos) column_ = 0, text.remove_prefix(cr + 1);
    column_ += static_cast<int>(text.size()) - static_cast<int>(std::count(text.begin(), text.end(), '\n'));
    return 0;
  }
  int Clear(Attribute) override {
    column_ = 0;
    return 0;
  }
  void WaitKey() override {}
  int Rows() override { return rows_; }
  int CursorColumn() override { return column_ + 1; }
  Attribute StartAttribute() override { return kDefaultForeground | kDefaultBackground | 7; }
  bool SetTextMode(TextMode) override { return false; }

 private:
  int rows_;
  int column_ = 0;
};

}  // namespace veq::fuzz
