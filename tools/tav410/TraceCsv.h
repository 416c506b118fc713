// A trace as comma-separated values, one BAR access per row, to compare with a bus capture
// from a board: the access's number, the driver's phase, what it did where, and the names the
// chip's map gives it. Delays and phase markers are not accesses and have no row.
#pragma once

#include <ostream>
#include <vector>

#include "Tx410Device.h"

namespace tav410tool {

// The first row: the columns' names.
constexpr const char *kTraceCsvHeader = "access,phase,kind,bar,offset,width,count,value,register,fields,hdmi";

// The rows of Trace[From, To), numbered as accesses of the whole Trace.
void WriteTraceCsv(std::ostream &Out, const std::vector<tx410::Tx410TraceRecord> &Trace, size_t From,
                   size_t To);

}  // namespace tav410tool
