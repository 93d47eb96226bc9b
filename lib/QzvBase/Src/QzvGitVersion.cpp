/*
 * Holds the version strings that the build may supply as macros and logs them through
 * _QzvInfoHandler as one framed block. A macro the build leaves undefined falls back to "unknown",
 * so the code compiles without git data.
 */
#include "QzvGitVersion.h"
#include "QzvStatus.h"

#ifndef QZV_GIT_TAG
// A value given by the build must include its own quotes, since it initialises a C string below.
#define QZV_GIT_TAG "unknown"
#endif
#ifndef QZV_GIT_BRANCH
#define QZV_GIT_BRANCH "unknown"
#endif
#ifndef QZV_GIT_VERSION
#define QZV_GIT_VERSION "unknown"
#endif
#ifndef QZV_GIT_TS
#define QZV_GIT_TS "unknown"
#endif
#ifndef QZV_BUILD_TS
#define QZV_BUILD_TS "unknown"
#endif

const char* const k_gitTag = QZV_GIT_TAG;
const char* const k_gitBranch = QZV_GIT_BRANCH;
const char* const k_gitVersion = QZV_GIT_VERSION;
const char* const k_gitVersionTimestamp = QZV_GIT_TS;
const char* const k_buildTimestamp = QZV_BUILD_TS;

void _QZV_VERSION_INFO() {
  _QzvInfoHandler("==========================================================");
  _QzvInfoHandler("    Version Info");
  _QzvInfoHandler("        tag       : {:s}", k_gitTag);
  _QzvInfoHandler("        branch    : {:s}", k_gitBranch);
  _QzvInfoHandler("        commit ver: {:s}", k_gitVersion);
  _QzvInfoHandler("        commit ts : {:s}", k_gitVersionTimestamp);
  _QzvInfoHandler("        build ts  : {:s}", k_buildTimestamp);
  _QzvInfoHandler("==========================================================");
}
