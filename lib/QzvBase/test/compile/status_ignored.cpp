// Compiles: the same call with its status checked, and ignored on purpose.
#include "QzvStatus.h"

QzvSt operation();

bool caller() {
  (void)operation();  // best effort; the caller does not depend on it
  return operation() == QZV_OK;
}
