// What the firmware made of the TX410 beside another display adapter: every GOP it holds for
// a device, whether its graphics console draws there, and the TX410's own state (GOP, the
// drivers that hold its PCI I/O, its attributes, and whether our driver would take it).
// Facts only, one "ADAPTER" line each; the run that boots the pair decides what is right.
#pragma once

#include "Tx410PciFunction.h"

void ReportAdapters(const TX410_PCI_FUNCTION &Tx410);
