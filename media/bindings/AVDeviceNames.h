// libavdevice is known to the loader but never loaded; its table stays empty.
#pragma once
#define TARVEX_AVDEVICE_FUNCTIONS(X)
#define TARVEX_AVDEVICE_VARIABLES(X)
