#include "common/mapping_guard.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>

namespace veq {
namespace {

struct Guard {
  const char* volatile begin = nullptr;  // null: the place is free
  std::size_t size = 0;
  char message[512] = {};
  std::size_t length = 0;
  int exit_code = 0;
};
Guard guards[2];
void (*volatile fault_clean_up)() = nullptr;

void OnBusError(int, siginfo_t* info, void*) {
  const char* at = static_cast<const char*>(info->si_addr);
  for (const Guard& guard : guards) {
    const char* begin = guard.begin;
    if (begin == nullptr || at < begin || at >= begin + guard.size) continue;
    if (fault_clean_up != nullptr) fault_clean_up();
    ssize_t written = ::write(2, guard.message, guard.length);
    (void)written;  // nothing more can be done about a failed message
    _exit(guard.exit_code);
  }
  // Not a guarded mapping: the signal's own effect once the access is made
  // again on return.
  signal(SIGBUS, SIG_DFL);
}

bool handler_installed = false;

}  // namespace

bool GuardMapping(const void* begin, std::size_t size, std::string_view message, int exit_code) {
  if (!handler_installed) {
    struct sigaction action {};
    action.sa_sigaction = OnBusError;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    if (sigaction(SIGBUS, &action, nullptr) != 0) return false;
    handler_installed = true;
  }
  for (Guard& guard : guards) {
    if (guard.begin != nullptr) continue;
    guard.size = size;
    guard.length = std::min(message.size(), sizeof guard.message);
    std::copy_n(message.data(), guard.length, guard.message);
    if (guard.length < message.size()) guard.message[guard.length - 1] = '\n';  // cut short, still a line
    guard.exit_code = exit_code;
    guard.begin = static_cast<const char*>(begin);  // last: the guard holds from here on
    return true;
  }
  return false;
}

void UnguardMapping(const void* begin) {
  for (Guard& guard : guards)
    if (guard.begin == begin) guard.begin = nullptr;
}

void SetMappingFaultCleanUp(void (*clean_up)()) { fault_clean_up = clean_up; }

}  // namespace veq
