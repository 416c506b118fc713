// The firmware's exception dumps in a log (x86-64, AArch64, RISC-V 64), placed in the images
// of the build: which image the faulting address lies in, and there the function and the
// source line, from the debug companion (<name>.debug) beside each image.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace tav410tool {

// Explains each dump in Lines (a log, one entry a line); Images are extra images to place
// them in (beside the build's). Empty when all went well; else what could not be done, the
// log line named. Found tells whether the log held a dump at all.
std::string ExplainExceptionDumps(std::ostream &Out, const std::vector<std::string> &Lines,
                                  const std::vector<std::string> &Images, bool &Found);

}  // namespace tav410tool
