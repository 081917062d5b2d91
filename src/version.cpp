// Anchors the core library so that it always has at least one translation unit.
#include "version.h"
