/* A module that lacks "Process"; it must be refused before it is configured. */
#include "FrameHookModule.h"

int noprocess_configure_calls = 0;
int noprocess_release_calls = 0;

int Configure(void** ctxp, int argc, char* argv[]) {
  (void)ctxp;
  (void)argc;
  (void)argv;
  ++noprocess_configure_calls;
  return 0;
}

void Release(void* ctx) {
  (void)ctx;
  ++noprocess_release_calls;
}
