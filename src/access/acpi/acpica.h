// ACPICA's headers for the program's own code: the C library's headers
// first, since ACPICA's environment header defines __init (a name glibc
// uses as a structure member) and then includes them.
#pragma once

#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

extern "C" {
#include <acpi/acpi.h>
}

#if ACPI_CA_VERSION < 0x20220331
#error "ACPICA 20220331 or later is needed (the kernel source of linux-source-6.1)"
#endif
