// An annotated trace as a bring-up engineer reads it: each line with the numbers of its
// accesses and its BAR offset, the driver's phases as headers, and the differences between
// two listings with their positions.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "TraceAnnotator.h"

namespace tav410tool {

// The name of one of the driver's phases ("power-down"); "" for 0 (no phase yet).
std::string PhaseName(uint8_t Phase);

// "  1290-1293  0x0800C0  HDMI[0x45 REG_45] => 0x06  Bit1 Bit2": the accesses the line
// stands for, the offset of the first in its BAR, the annotation. A delay leaves the first two
// columns blank.
std::string ListingLine(const TraceLine &Line);

// "# Title", then the lines, each phase opened by "## <phase>".
void WriteListing(std::ostream &Out, const std::string &Title, const std::vector<TraceLine> &Lines);

// Where listings A and B differ, as hunks: "@@ -<access in A> +<access in B> @@ <phase>", the
// lines only in A ("- ") and only in B ("+ ") in trace order, and a line on each side that
// both share ("  ", as A has it). Lines are compared by their annotation, not their numbers.
// Empty when the annotations are alike.
std::vector<std::string> DiffListings(const std::vector<TraceLine> &A, const std::vector<TraceLine> &B);

}  // namespace tav410tool
