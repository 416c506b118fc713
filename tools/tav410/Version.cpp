/*
 * Writes the driver's version, then the tool's build, one line each.
 */
#include "Version.h"

#include "Tav410BuildId.h"
#include "Tav410Host.h"

namespace tav410tool {

void PrintVersion(std::ostream &Out) {
  Out << "Tav410Dxe " << TAV410_VERSION_TEXT << "\n";
  Out << "tav410 " << TAV410_TOOL_BUILD << "\n";
}

}  // namespace tav410tool
