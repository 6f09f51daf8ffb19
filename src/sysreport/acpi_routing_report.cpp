#include "sysreport/acpi_routing_report.h"
