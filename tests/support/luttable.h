// Colour look-up tables for the face-beauty tests (identity and warm whitening, as bytes or
// files): the generator in tools/luttable, shared with vekcli and the benchmarks.
//   vek::luttable::Write(dir.File("warm.lut"), vek::luttable::WarmWhitening());
#pragma once

#include "tools/luttable/luttable.h"
