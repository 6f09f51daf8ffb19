/* The least a program can cost: a static "Hello, world!", the yardstick of
 * the report's time. */
#include <stdio.h>

int main(void) {
  puts("Hello, world!");
  return 0;
}
