// The test of the BIOS's ROM IRQ routing table ($PIR).
#pragma once

namespace veq {

void CheckRomRoutingTable();

}  // namespace veq
