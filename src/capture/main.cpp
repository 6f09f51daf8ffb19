#include <string>
#include <vector>

#include "capture/capture.h"
#include "common/cp437.h"
#include "common/file.h"

int main(int argc, char** argv) {
  veq::SecureStandardDescriptors(false);
  veq::Utf8Output = veq::LocaleIsUtf8();  // the names in messages are shown in the locale's character set
  return veq::capture::RunCapture(std::vector<std::string>(argv + 1, argv + argc));
}
