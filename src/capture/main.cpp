#include <string>
#include <vector>

#include "capture/capture.h"
#include "common/file.h"

int main(int argc, char** argv) {
  veq::SecureStandardDescriptors(false);
  return veq::capture::RunCapture(std::vector<std::string>(argv + 1, argv + argc));
}
