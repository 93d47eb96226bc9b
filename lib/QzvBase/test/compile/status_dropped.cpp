// Must not compile: the status of an operation is dropped.
#include "QzvStatus.h"

QzvSt operation();

void caller() { operation(); }
