/* Read before each of ACPICA's files: offsets and pointer values as the
 * kernel's own build of it takes them (its user-space forms subtract from
 * a null pointer, which C leaves undefined). */
#pragma once
#define ACPI_OFFSET(d, f) __builtin_offsetof(d, f)
#define ACPI_TO_INTEGER(p) ((__UINTPTR_TYPE__)(p))
