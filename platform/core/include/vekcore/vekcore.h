// Everything the inference core offers.
#pragma once

#include "vekcore/vekcore_context.h"
#include "vekcore/vekcore_defs.h"
#include "vekcore/vekcore_devinfo.h"
#include "vekcore/vekcore_engine.h"
#include "vekcore/vekcore_enhance.h"
#include "vekcore/vekcore_file.h"
#include "vekcore/vekcore_log.h"
#include "vekcore/vekcore_lua.h"
#include "vekcore/vekcore_media.h"
#include "vekcore/vekcore_remotecalc.h"
#include "vekcore/vekcore_report.h"
#include "vekcore/vekcore_seal.h"
#include "vekcore/vekcore_thread.h"

