#pragma once
// Registration list of the mating primitives. The program's main source file
// (and nothing else) includes it exactly once, beside the lists of the other
// primitive libraries.
#include "CPrimitiveRasterSlideMating.h"
#include "CPrimitiveRegistration.h"
#include "CPrimitiveRubMating.h"
#include "CPrimitiveSlideMating.h"

QZV_REGISTER_PRIMITIVE("RubMating", ::qzv::CPrimitiveRubMating, PT_CLASS_PRIMITIVE);
QZV_REGISTER_PRIMITIVE("SlideMating", ::qzv::CPrimitiveSlideMating, PT_CLASS_PRIMITIVE);
QZV_REGISTER_PRIMITIVE("RasterSlideMating", ::qzv::CPrimitiveRasterSlideMating, PT_CLASS_PRIMITIVE);
