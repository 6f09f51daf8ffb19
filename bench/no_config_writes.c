/* Runs a command, and everything it starts, with the system calls that could
 * write configuration space refused with EPERM: pwrite64, pwritev and
 * pwritev2 (a function's config file is written with pwrite), ioperm and iopl
 * (the ports CF8h-CFFh). The benchmark measures the live report and the
 * capture on the machine it runs on, which it must leave as it found it: a
 * ROM sizing write is then refused, as the kernel refuses it to a process
 * without the right, and the program goes on as it does there. Other output
 * (write, the report and the capture's files) is untouched.
 *
 *   no_config_writes COMMAND [ARG ...]
 */
#include <errno.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#if defined(__x86_64__)
#define ARCH AUDIT_ARCH_X86_64
#elif defined(__i386__)
#define ARCH AUDIT_ARCH_I386
#elif defined(__aarch64__)
#define ARCH AUDIT_ARCH_AARCH64
#else
#error "no seccomp architecture for this machine"
#endif

#define REFUSE(nr) BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, (nr), 0, 1), \
                   BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM)

int main(int argc, char **argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: no_config_writes COMMAND [ARG ...]\n");
    return 2;
  }
  struct sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
      /* Another architecture's calls (a 32-bit program) are refused whole. */
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, ARCH, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
      REFUSE(__NR_pwrite64),
      REFUSE(__NR_pwritev),
#ifdef __NR_pwritev2
      REFUSE(__NR_pwritev2),
#endif
#ifdef __NR_ioperm
      REFUSE(__NR_ioperm),
#endif
#ifdef __NR_iopl
      REFUSE(__NR_iopl),
#endif
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  struct sock_fprog program = {sizeof filter / sizeof filter[0], filter};
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
    fprintf(stderr, "no_config_writes: the filter could not be set: %s\n", strerror(errno));
    return 1;
  }
  execvp(argv[1], argv + 1);
  fprintf(stderr, "no_config_writes: %s: %s\n", argv[1], strerror(errno));
  return 127;
}
