#pragma once
// Registration list of the test, identification and calibration primitives.
// The program's main source file (and nothing else) includes it exactly once,
// beside the lists of the other primitive libraries.
#include "CPrimitiveRegistration.h"

// -- performance tests and system identification

// -- tool identification and dynamics excitation

// -- camera, pin-locator and sensor offset calibrations
