/*
 * Works out how a job's output pictures become 8-bit, limited range, in yuv420p or yuv411p.
 * IsFullRange reads the range tag and the "yuvj" pixel formats. DeviceSafePicture builds the
 * filter chain and the encoder's option lines from these facts, tone-mapping an HDR source only
 * when the filters exist.
 */
#include "DeviceSafePicture.h"

#include "Bindings.h"

namespace tarvex {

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
      result.Filters = ToneMapChain(source.Transfer, source.Primaries, source.Matrix, IsFullRange(source),
                                    targetPixelFormat);
      // The filters change the pictures, not the encoder's tags.
      result.ExtOptions += "\ncolor_primaries=bt709\ncolor_trc=bt709\ncolorspace=bt709";
      result.ToneMapped = true;
      return result;
    }
    result.Note = "The media libraries have no zscale and tonemap filters: the HDR picture is converted "
                  "to " + targetPixelFormat + " without tone mapping";
  }
  // A full-range source is squeezed to tv range and then converted: yuvj420p gives
  // "scale=out_range=tv,format=yuv420p". A limited-range source gets only a format filter when its
  // format differs, and one already in the target leaves Filters empty.
  if (IsFullRange(source))
    result.Filters = "scale=out_range=tv,format=" + targetPixelFormat;
  else if (source.PixelFormat != target)
    result.Filters = "format=" + targetPixelFormat;
  return result;
}

}  // namespace tarvex
