// One typed table of entry points per media library. The tables are filled by the loader
// (TMediaLoader) with dlsym and read without locking by every media thread; each member has the
// exact type of the real declaration, so the compiler checks every call made through it.
#pragma once

#include <SDL2/SDL.h>
#include <malloc.h>

#include <cstdio>
#include <cstdlib>

#include "FFmpeg.h"
#include "bindings/AVCodecNames.h"
#include "bindings/AVDeviceNames.h"
#include "bindings/AVFilterNames.h"
#include "bindings/AVFormatNames.h"
#include "bindings/AVUtilNames.h"
#include "bindings/CRuntimeNames.h"
#include "bindings/SDLNames.h"
#include "bindings/SwResampleNames.h"
#include "bindings/SwScaleNames.h"

namespace tarvex {

#define TARVEX_BINDING_MEMBER(name) decltype(&::name) name = nullptr;

struct AVCodecTable {
  TARVEX_AVCODEC_FUNCTIONS(TARVEX_BINDING_MEMBER)
  TARVEX_AVCODEC_VARIABLES(TARVEX_BINDING_MEMBER)
};
struct AVDeviceTable {
  TARVEX_AVDEVICE_FUNCTIONS(TARVEX_BINDING_MEMBER)
  TARVEX_AVDEVICE_VARIABLES(TARVEX_BINDING_MEMBER)
};
struct AVFilterTable {
  TARVEX_AVFILTER_FUNCTIONS(TARVEX_BINDING_MEMBER)
  TARVEX_AVFILTER_VARIABLES(TARVEX_BINDING_MEMBER)
};
struct AVFormatTable {
  TARVEX_AVFORMAT_FUNCTIONS(TARVEX_BINDING_MEMBER)
  TARVEX_AVFORMAT_VARIABLES(TARVEX_BINDING_MEMBER)
};
struct AVUtilTable {
  TARVEX_AVUTIL_FUNCTIONS(TARVEX_BINDING_MEMBER)
  TARVEX_AVUTIL_VARIABLES(TARVEX_BINDING_MEMBER)
};
struct SwScaleTable {
  TARVEX_SWSCALE_FUNCTIONS(TARVEX_BINDING_MEMBER)
  TARVEX_SWSCALE_VARIABLES(TARVEX_BINDING_MEMBER)
};
struct SwResampleTable {
  TARVEX_SWRESAMPLE_FUNCTIONS(TARVEX_BINDING_MEMBER)
  TARVEX_SWRESAMPLE_VARIABLES(TARVEX_BINDING_MEMBER)
};
struct CRuntimeTable {
  TARVEX_CRUNTIME_FUNCTIONS(TARVEX_BINDING_MEMBER)
  TARVEX_CRUNTIME_VARIABLES(TARVEX_BINDING_MEMBER)
};
struct SDLTable {
  TARVEX_SDL_FUNCTIONS(TARVEX_BINDING_MEMBER)
  TARVEX_SDL_VARIABLES(TARVEX_BINDING_MEMBER)
};

#undef TARVEX_BINDING_MEMBER

// The process-wide tables. Calls read e.g. `lib::avformat.avformat_open_input(...)`.
namespace lib {
extern AVCodecTable avcodec;
extern AVDeviceTable avdevice;
extern AVFilterTable avfilter;
extern AVFormatTable avformat;
extern AVUtilTable avutil;
extern SwScaleTable swscale;
extern SwResampleTable swresample;
extern CRuntimeTable crt;
extern SDLTable sdl;
}  // namespace lib

// One entry of a library's binding descriptor: the exported name, where its address goes and
// whether it is a data symbol (the failure text differs).
struct BindingEntry {
  const char* name;
  void* slot;  // address of the table member (a pointer-sized slot)
  bool isVariable;
};

struct BindingDescriptor {
  const BindingEntry* entries;
  int count;
};

}  // namespace tarvex
