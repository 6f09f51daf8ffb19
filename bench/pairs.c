/* Paired timings of two commands: A and B run in turn, A B B A A B ..., each
 * pair's ratio A/B taken from its two wall times, so that a change in the
 * machine's speed while they run moves both sides of a pair alike.
 *
 *   pairs PAIRS WARMUP 'COMMAND A' 'COMMAND B' [FILE]
 *
 * Each command is one string split at blanks (no shell), started with
 * posix_spawn with standard input from /dev/null and both outputs to
 * /dev/null; a run is timed from just before its start to just after it is
 * reaped (CLOCK_MONOTONIC). WARMUP pairs run first, uncounted. A command
 * that exits other than with 0 ends the measurement (exit 1). The runs are
 * held to one processor, the one the other work of the machine left idlest
 * over a tenth of a second before they start, so that no run is moved
 * between processors, or finds the caches of another. Prints one
 * line: the median of the pairs' ratios, the medians of A's and of B's times
 * in microseconds, and the ratios' first and third quartiles. With FILE, each
 * pair's two times in seconds are appended to it too, a pair a line.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char **environ;

struct command {
  char *text;
  char *argv[64];
};

static int split(char *text, struct command *c) {
  int n = 0;
  c->text = strdup(text);
  for (char *word = strtok(text, " "); word != NULL; word = strtok(NULL, " ")) {
    if (n == 63) return -1;
    c->argv[n++] = word;
  }
  c->argv[n] = NULL;
  return n > 0 ? 0 : -1;
}

static posix_spawn_file_actions_t quiet;

/* The idle time of each processor so far, from /proc/stat (in ticks; -1
 * where a processor is not listed). */
static void idle_ticks(long long *idle, int n) {
  for (int i = 0; i < n; ++i) idle[i] = -1;
  FILE *f = fopen("/proc/stat", "r");
  if (f == NULL) return;
  char line[512];
  while (fgets(line, sizeof line, f) != NULL) {
    int cpu;
    long long user, nice, system, idle_time;
    if (sscanf(line, "cpu%d %lld %lld %lld %lld", &cpu, &user, &nice, &system, &idle_time) == 5 && cpu >= 0 && cpu < n)
      idle[cpu] = idle_time;
  }
  fclose(f);
}

/* The processor, among those this program may use, that was idle longest
 * over the last tenth of a second; the current one where that is unknown. */
static int idlest_processor(void) {
  cpu_set_t allowed;
  int best = sched_getcpu();
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return best;
  long long before[CPU_SETSIZE], after[CPU_SETSIZE], most = -1;
  idle_ticks(before, CPU_SETSIZE);
  struct timespec tenth = {0, 100000000};
  nanosleep(&tenth, NULL);
  idle_ticks(after, CPU_SETSIZE);
  for (int i = 0; i < CPU_SETSIZE; ++i)
    if (CPU_ISSET(i, &allowed) && before[i] >= 0 && after[i] >= before[i] && after[i] - before[i] > most) {
      most = after[i] - before[i];
      best = i;
    }
  return best;
}

/* One run's wall time in seconds; -1 when it did not exit with 0. */
static double run(const struct command *c) {
  struct timespec start, end;
  pid_t pid;
  int status;
  clock_gettime(CLOCK_MONOTONIC, &start);
  int e = posix_spawnp(&pid, c->argv[0], &quiet, NULL, c->argv, environ);
  if (e != 0) {
    fprintf(stderr, "pairs: %s: %s\n", c->argv[0], strerror(e));
    return -1;
  }
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  clock_gettime(CLOCK_MONOTONIC, &end);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    fprintf(stderr, "pairs: %s: exit status %d\n", c->text, WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    return -1;
  }
  return (double)(end.tv_sec - start.tv_sec) + (double)(end.tv_nsec - start.tv_nsec) / 1e9;
}

static int by_value(const void *a, const void *b) {
  double x = *(const double *)a, y = *(const double *)b;
  return x < y ? -1 : x > y;
}

/* The value at fraction q of the sorted values, between neighbours. */
static double quantile(double *v, int n, double q) {
  qsort(v, (size_t)n, sizeof *v, by_value);
  double at = q * (n - 1);
  int i = (int)at;
  return i + 1 < n ? v[i] + (at - i) * (v[i + 1] - v[i]) : v[i];
}

int main(int argc, char **argv) {
  struct command a, b;
  int pairs = argc == 5 || argc == 6 ? atoi(argv[1]) : 0, warmup = pairs > 0 ? atoi(argv[2]) : -1;
  if (pairs < 1 || warmup < 0 || split(argv[3], &a) != 0 || split(argv[4], &b) != 0) {
    fprintf(stderr, "usage: pairs PAIRS WARMUP 'COMMAND A' 'COMMAND B' [FILE]\n");
    return 2;
  }
  FILE *record = argc == 6 ? fopen(argv[5], "a") : NULL;
  if (argc == 6 && record == NULL) {
    fprintf(stderr, "pairs: %s: %s\n", argv[5], strerror(errno));
    return 1;
  }
  cpu_set_t one;
  CPU_ZERO(&one);
  int cpu = idlest_processor();
  if (cpu >= 0) {
    CPU_SET(cpu, &one);
    (void)sched_setaffinity(0, sizeof one, &one);  /* unpinned where refused */
  }
  posix_spawn_file_actions_init(&quiet);
  posix_spawn_file_actions_addopen(&quiet, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
  double *ta = malloc(sizeof(double) * (size_t)pairs), *tb = malloc(sizeof(double) * (size_t)pairs),
         *ratio = malloc(sizeof(double) * (size_t)pairs);
  for (int i = -warmup; i < pairs; ++i) {
    double x, y;
    /* Which runs first alternates, so that neither always runs in what the
     * other left in the caches. */
    if (i % 2 == 0) {
      x = run(&a);
      y = x < 0 ? -1 : run(&b);
    } else {
      y = run(&b);
      x = y < 0 ? -1 : run(&a);
    }
    if (x < 0 || y < 0) return 1;
    if (i < 0) continue;
    ta[i] = x;
    tb[i] = y;
    ratio[i] = x / y;
  }
  if (record != NULL) {
    for (int i = 0; i < pairs; ++i) fprintf(record, "%.9f %.9f\n", ta[i], tb[i]);
    if (fclose(record) != 0) return 1;
  }
  double r = quantile(ratio, pairs, 0.5), q1 = quantile(ratio, pairs, 0.25), q3 = quantile(ratio, pairs, 0.75);
  printf("%.4f %.1f %.1f %.4f %.4f\n", r, quantile(ta, pairs, 0.5) * 1e6, quantile(tb, pairs, 0.5) * 1e6, q1, q3);
  return 0;
}
