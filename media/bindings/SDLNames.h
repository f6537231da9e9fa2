// Entry points of SDL2 that the program calls (see AVCodecNames.h).
#pragma once
#define TARVEX_SDL_FUNCTIONS(X) \
  X(SDL_Init)                   \
  X(SDL_InitSubSystem)          \
  X(SDL_QuitSubSystem)          \
  X(SDL_Quit)                   \
  X(SDL_GetError)               \
  X(SDL_GetVersion)             \
  X(SDL_SetHint)
#define TARVEX_SDL_VARIABLES(X)
