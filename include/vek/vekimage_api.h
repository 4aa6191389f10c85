// Image flat API.
#pragma once

#include "vek/vekimgdef.h"

extern "C" {
}
