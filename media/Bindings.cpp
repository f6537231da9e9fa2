/*
 * Defines the process-wide binding tables. From the same name lists that declare their members, it
 * builds one static entry array per library, pairing each exported name with the address of its
 * table member. DescriptorOf hands one of these arrays, with its count, to whoever fills or clears
 * the slots.
 */
#include "Bindings.h"

#include <iterator>

#include "BindingDescriptors.h"

namespace tarvex {
namespace lib {
AVCodecTable avcodec;
AVDeviceTable avdevice;
AVFilterTable avfilter;
AVFormatTable avformat;
AVUtilTable avutil;
SwScaleTable swscale;
SwResampleTable swresample;
CRuntimeTable crt;
SDLTable sdl;
}  // namespace lib

namespace {

// Token pasting picks the table's one-argument adapter, because the name lists pass only a name;
// the null entry is appended after both lists.
#define TARVEX_DESCRIBE(TABLE, FUNCTIONS, VARIABLES)                       \
  const BindingEntry k_##TABLE[] = {                                       \
      FUNCTIONS(TARVEX_ENTRY_F_##TABLE) VARIABLES(TARVEX_ENTRY_V_##TABLE){ \
          nullptr, nullptr, false}};

// #name makes the member's own name the symbol to look up, and the slot is that member's address;
// V marks data symbols.
#define TARVEX_F(table, name) {#name, &lib::table.name, false},
#define TARVEX_V(table, name) {#name, &lib::table.name, true},

// These adapters bind each table into the one-argument form that the name lists call.
#define TARVEX_ENTRY_F_avcodec(name) TARVEX_F(avcodec, name)
#define TARVEX_ENTRY_V_avcodec(name) TARVEX_V(avcodec, name)
#define TARVEX_ENTRY_F_avdevice(name) TARVEX_F(avdevice, name)
#define TARVEX_ENTRY_V_avdevice(name) TARVEX_V(avdevice, name)
#define TARVEX_ENTRY_F_avfilter(name) TARVEX_F(avfilter, name)
#define TARVEX_ENTRY_V_avfilter(name) TARVEX_V(avfilter, name)
#define TARVEX_ENTRY_F_avformat(name) TARVEX_F(avformat, name)
#define TARVEX_ENTRY_V_avformat(name) TARVEX_V(avformat, name)
#define TARVEX_ENTRY_F_avutil(name) TARVEX_F(avutil, name)
#define TARVEX_ENTRY_V_avutil(name) TARVEX_V(avutil, name)
#define TARVEX_ENTRY_F_swscale(name) TARVEX_F(swscale, name)
#define TARVEX_ENTRY_V_swscale(name) TARVEX_V(swscale, name)
#define TARVEX_ENTRY_F_swresample(name) TARVEX_F(swresample, name)
#define TARVEX_ENTRY_V_swresample(name) TARVEX_V(swresample, name)
#define TARVEX_ENTRY_F_crt(name) TARVEX_F(crt, name)
#define TARVEX_ENTRY_V_crt(name) TARVEX_V(crt, name)
#define TARVEX_ENTRY_F_sdl(name) TARVEX_F(sdl, name)
#define TARVEX_ENTRY_V_sdl(name) TARVEX_V(sdl, name)

// Each list ends with a null sentinel so that an empty list (libavdevice) is still a valid array.
TARVEX_DESCRIBE(avcodec, TARVEX_AVCODEC_FUNCTIONS, TARVEX_AVCODEC_VARIABLES)
TARVEX_DESCRIBE(avdevice, TARVEX_AVDEVICE_FUNCTIONS, TARVEX_AVDEVICE_VARIABLES)
TARVEX_DESCRIBE(avfilter, TARVEX_AVFILTER_FUNCTIONS, TARVEX_AVFILTER_VARIABLES)
TARVEX_DESCRIBE(avformat, TARVEX_AVFORMAT_FUNCTIONS, TARVEX_AVFORMAT_VARIABLES)
TARVEX_DESCRIBE(avutil, TARVEX_AVUTIL_FUNCTIONS, TARVEX_AVUTIL_VARIABLES)
TARVEX_DESCRIBE(swscale, TARVEX_SWSCALE_FUNCTIONS, TARVEX_SWSCALE_VARIABLES)
TARVEX_DESCRIBE(swresample, TARVEX_SWRESAMPLE_FUNCTIONS, TARVEX_SWRESAMPLE_VARIABLES)
TARVEX_DESCRIBE(crt, TARVEX_CRUNTIME_FUNCTIONS, TARVEX_CRUNTIME_VARIABLES)
TARVEX_DESCRIBE(sdl, TARVEX_SDL_FUNCTIONS, TARVEX_SDL_VARIABLES)

template <std::size_t N>
BindingDescriptor Describe(const BindingEntry (&entries)[N]) {
  // N includes the sentinel, so the count excludes it: an array holding only the sentinel yields 0
  // entries.
  return {entries, static_cast<int>(N) - 1};
}

}  // namespace

BindingDescriptor DescriptorOf(TLibraryKind kind) {
  switch (kind) {
    case lkAVCodec: return Describe(k_avcodec);
    case lkAVDevice: return Describe(k_avdevice);
    case lkAVFilter: return Describe(k_avfilter);
    case lkAVFormat: return Describe(k_avformat);
    case lkAVUtil: return Describe(k_avutil);
    case lkSwScale: return Describe(k_swscale);
    case lkSwResample: return Describe(k_swresample);
    // lkMSVCRT is served by the crt table.
    case lkMSVCRT: return Describe(k_crt);
    case lkSDL: return Describe(k_sdl);
  }
  // Reached when kind matches none of the cases above; the result is a descriptor with no entries.
  return {nullptr, 0};
}

}  // namespace tarvex
