#include "ToneMap.h"

#include "Bindings.h"

namespace tarvex {

namespace {

std::string Number(int value) {
  return std::to_string(value);
}

// A known colour value, else the one an HDR source has when its tags are missing. In each of
// FFmpeg's colour enums 2 is "unspecified" and 3 "reserved".
int KnownOr(int value, int fallback) {
  return value > 0 && value != 2 && value != 3 ? value : fallback;
}

}  // namespace

bool IsHdrTransfer(int transfer) {
  return transfer == AVCOL_TRC_SMPTE2084 || transfer == AVCOL_TRC_ARIB_STD_B67;
}

std::string ToneMapChain(int transfer, int primaries, int matrix, bool fullRange,
                         const std::string& targetFormat) {
  return "zscale=tin=" + Number(transfer) + ":pin=" + Number(KnownOr(primaries, AVCOL_PRI_BT2020)) +
         ":min=" + Number(KnownOr(matrix, AVCOL_SPC_BT2020_NCL)) + ":rin=" + (fullRange ? "pc" : "tv") +
         ":t=linear:npl=100,format=gbrpf32le,zscale=p=bt709,tonemap=tonemap=hable:desat=0,"
         "zscale=t=bt709:m=bt709:r=tv,format=" +
         targetFormat;
}

bool ToneMapFiltersLoaded() {
  if (!lib::avfilter.avfilter_get_by_name) return false;
  return lib::avfilter.avfilter_get_by_name("zscale") && lib::avfilter.avfilter_get_by_name("tonemap");
}

}  // namespace tarvex
