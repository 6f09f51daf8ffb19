/* The least a report that reads the whole database into memory of its own
 * can cost: the file read as veq reads it (its status, memory in 2 MiB pages
 * put in place at once where the kernel has them, one read), and nothing
 * else. Built static, it is the floor of the dump report's time against the
 * static hello-world; built with -DTHEN_REPLAY beside a replay of the live
 * report's configuration reads (bench/replay.py, its main renamed
 * replay_main), the floor of the live report's time against that replay.
 *
 *   database_floor FILE
 */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#ifdef THEN_REPLAY
int replay_main(void);
#endif

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

int main(int argc, char **argv) {
  if (argc != 2) return 2;
  int fd = open(argv[1], O_RDONLY | O_CLOEXEC);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) return 1;
  const size_t size = (size_t)st.st_size, huge = (size_t)2 << 20, span = (size + huge - 1) / huge * huge;
  char *reserved = mmap(NULL, span + huge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (reserved == MAP_FAILED) return 1;
  char *bytes = reserved + (huge - (uintptr_t)reserved % huge) % huge;
  madvise(bytes, span, MADV_HUGEPAGE);
  madvise(bytes, span, MADV_POPULATE_WRITE);
  for (size_t done = 0; done < size;) {
    ssize_t n = read(fd, bytes + done, size - done);
    if (n <= 0) return 1;
    done += (size_t)n;
  }
  close(fd);
#ifdef THEN_REPLAY
  return replay_main();
#else
  puts("Hello, world!");
  return 0;
#endif
}
