// What host programs (the tav410 tool) may use of the driver, and all they include of it: the
// entry, the binding and the version text, the modes and timings it offers, the synthesizer
// search, the phases it marks in the trace and its diagnostic sites. Never the device context
// and the operations on it (Tav410Private.h), which stay the module's own.
#pragma once

#include "Tav410.h"
#include "Tav410DiagnosticTable.h"
#include "Tav410Phases.h"
#include "Tav410Pll.h"
#include "Tav410Timings.h"
#include "Tav410VideoModes.h"
