#pragma once
// Version texts fixed when the program is built, from version control.
#include "QzvLogger.h"  // _QZV_VERSION_INFO

extern const char* const k_gitTag;               // newest tag, commits since it, "g" and the abbreviated hash
extern const char* const k_gitBranch;            // branch name
extern const char* const k_gitVersion;           // full commit hash
extern const char* const k_gitVersionTimestamp;  // commit time, ISO 8601 with zone offset
extern const char* const k_buildTimestamp;       // when the build folder first built these texts, ISO 8601 local time
