// The task's library object holders live with the media layer's (MediaResources.h), so the probe
// and the engine share one set.
#pragma once

#include "MediaResources.h"
