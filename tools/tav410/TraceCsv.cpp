/*
 * Walks the records once, carrying the current phase and a running access number, and writes each
 * access as eight plain columns followed by three decoded ones.
 */
#include "TraceCsv.h"

#include <algorithm>
#include <cstdio>

#include "TraceAnnotator.h"
#include "TraceListing.h"
#include "Tx410Registers.h"

namespace tav410tool {

using namespace tx410;

void WriteTraceCsv(std::ostream &Out, const std::vector<Tx410TraceRecord> &Trace, size_t From, size_t To) {
  // A To past the end stops at the last record; a From at or beyond it gives no rows.
  To = std::min(To, Trace.size());
  uint64_t Access = AccessNumberAt(Trace, From);
  uint8_t Phase = 0;
  for (size_t I = From; I < To; I++) {
    const Tx410TraceRecord &R = Trace[I];
    if (R.Kind == TraceKind::Phase) Phase = (uint8_t)R.Value;
    if (!R.IsAccess()) continue;
    const EFI_PCI_IO_PROTOCOL_WIDTH Width = (EFI_PCI_IO_PROTOCOL_WIDTH)R.Width;
    // Only a write can be a "fill"; a read stays "read" whatever its width.
    const char *Kind = R.Kind == TraceKind::Read ? "read" : IsFillWidth(Width) ? "fill" : "write";
    char Numbers[128];
    std::snprintf(Numbers, sizeof(Numbers), "%llu,%s,%s,%u,0x%06llX,%llu,%llu,0x%08llX,",
                  (unsigned long long)Access++, PhaseName(Phase).c_str(), Kind, (unsigned)R.Bar,
                  (unsigned long long)R.Offset, (unsigned long long)WidthBytes(Width),
                  (unsigned long long)R.Count, (unsigned long long)R.Value);
    Out << Numbers;
    if (R.Bar == 1) {
      Out << RegisterName(R.Offset) << "," << DecodeFields(R.Offset, (uint32_t)R.Value) << ",";
      if (R.Offset == HDMI_PORT::Offset)
        Out << HdmiRegisterText((uint8_t)HDMI_PORT::Index::Get((uint32_t)R.Value));
    } else {
      // Other BARs leave the last three columns empty: eight commas above plus these two still
      // make eleven columns.
      Out << ",,";
    }
    Out << "\n";
  }
}

}  // namespace tav410tool
