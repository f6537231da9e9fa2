#include "DeviceSafePicture.h"

#include "Bindings.h"

namespace tarvex {

namespace {

std::string Number(int value) { return std::to_string(value); }

// A known colour value, else the one an HDR source has when its tags are missing. In each of
// FFmpeg's colour enums 2 is "unspecified" and 3 "reserved".
int KnownOr(int value, int fallback) { return value > 0 && value != 2 && value != 3 ? value : fallback; }

// Linear light, BT.709 primaries, Hable's curve, then BT.709 transfer and matrix in limited
// range. The source's own tags are given to the first zscale so that a frame that lost them on
// the way still converts from the right colours.
std::string ToneMapChain(const TPictureColour& source, const std::string& target) {
  const std::string inputRange = IsFullRange(source) ? "pc" : "tv";
  return "zscale=tin=" + Number(source.Transfer) + ":pin=" + Number(KnownOr(source.Primaries, AVCOL_PRI_BT2020)) +
         ":min=" + Number(KnownOr(source.Matrix, AVCOL_SPC_BT2020_NCL)) + ":rin=" + inputRange +
         ":t=linear:npl=100,format=gbrpf32le,zscale=p=bt709,tonemap=tonemap=hable:desat=0,"
         "zscale=t=bt709:m=bt709:r=tv,format=" +
         target;
}

}  // namespace

bool IsHdrTransfer(int transfer) { return transfer == AVCOL_TRC_SMPTE2084 || transfer == AVCOL_TRC_ARIB_STD_B67; }

bool IsFullRange(const TPictureColour& colour) {
  if (colour.Range == AVCOL_RANGE_JPEG) return true;
  switch (colour.PixelFormat) {
    case AV_PIX_FMT_YUVJ420P:
    case AV_PIX_FMT_YUVJ422P:
    case AV_PIX_FMT_YUVJ444P:
    case AV_PIX_FMT_YUVJ440P:
    case AV_PIX_FMT_YUVJ411P:
      return true;
    default:
      return false;
  }
}

TDeviceSafePicture DeviceSafePicture(const TPictureColour& source, bool dvNtsc, bool toneMapFilters) {
  const AVPixelFormat target = dvNtsc ? AV_PIX_FMT_YUV411P : AV_PIX_FMT_YUV420P;
  const std::string targetPixelFormat = dvNtsc ? "yuv411p" : "yuv420p";
  TDeviceSafePicture result;
  // The encoder works in the target format and says which range its pictures have.
  result.ExtOptions = "pix_fmt=" + targetPixelFormat + "\ncolor_range=tv";
  if (IsHdrTransfer(source.Transfer)) {
    if (toneMapFilters) {
      result.Filters = ToneMapChain(source, targetPixelFormat);
      // The filters change the pictures, not the encoder's tags.
      result.ExtOptions += "\ncolor_primaries=bt709\ncolor_trc=bt709\ncolorspace=bt709";
      result.ToneMapped = true;
      return result;
    }
    result.Note = "The media libraries have no zscale and tonemap filters: the HDR picture is converted "
                  "to " + targetPixelFormat + " without tone mapping";
  }
  if (IsFullRange(source))
    result.Filters = "scale=out_range=tv,format=" + targetPixelFormat;
  else if (source.PixelFormat != target)
    result.Filters = "format=" + targetPixelFormat;
  return result;
}

bool ToneMapFiltersLoaded() {
  if (!lib::avfilter.avfilter_get_by_name) return false;
  return lib::avfilter.avfilter_get_by_name("zscale") && lib::avfilter.avfilter_get_by_name("tonemap");
}

}  // namespace tarvex
