#pragma once
// Registration list of the polishing primitives. The program's main source
// file (and nothing else) includes it exactly once, beside the lists of the
// other primitive libraries.
#include "CPrimitiveCOPAdmit.h"
#include "CPrimitiveCoordinateLearning.h"
#include "CPrimitiveEdgeLearning.h"
#include "CPrimitiveMovePolish.h"
#include "CPrimitivePolish.h"
#include "CPrimitivePolishEdge.h"
#include "CPrimitivePolishILC.h"
#include "CPrimitivePolishStiff.h"
#include "CPrimitivePolishStiffILC.h"
#include "CPrimitivePolishStiffer.h"
#include "CPrimitivePolishStifferILC.h"
#include "CPrimitivePolishSurfaceInternal.h"
#include "CPrimitiveSurfaceLearning.h"
#include "CPrimitiveRegistration.h"

QZV_REGISTER_PRIMITIVE("Polish", ::qzv::CPrimitivePolish, PT_CLASS_PRIMITIVE);
QZV_REGISTER_PRIMITIVE("PolishILC", ::qzv::CPrimitivePolishILC, PT_CLASS_PRIMITIVE);
QZV_REGISTER_PRIMITIVE("PolishStiff", ::qzv::CPrimitivePolishStiff, PT_CLASS_PRIMITIVE);
QZV_REGISTER_PRIMITIVE("PolishStiffILC", ::qzv::CPrimitivePolishStiffILC, PT_CLASS_PRIMITIVE);
QZV_REGISTER_PRIMITIVE("PolishStiffer", ::qzv::CPrimitivePolishStiffer, PT_CLASS_PRIMITIVE);
QZV_REGISTER_PRIMITIVE("PolishStifferILC", ::qzv::CPrimitivePolishStifferILC, PT_CLASS_PRIMITIVE);
QZV_REGISTER_PRIMITIVE("PolishSurfaceIn", ::qzv::CPrimitivePolishSurfaceInternal, PT_CLASS_PRIMITIVE);
QZV_REGISTER_PRIMITIVE("EdgeLearning", ::qzv::CPrimitiveEdgeLearning, PT_CLASS_PRIMITIVE);
QZV_REGISTER_PRIMITIVE("CoordinateLearning", ::qzv::CPrimitiveCoordinateLearning, PT_CLASS_PRIMITIVE);
QZV_REGISTER_PRIMITIVE("SurfaceLearning", ::qzv::CPrimitiveSurfaceLearning, PT_CLASS_PRIMITIVE);
QZV_REGISTER_PRIMITIVE("COPAdmit", ::qzv::CPrimitiveCOPAdmit, PT_CLASS_PRIMITIVE);
QZV_REGISTER_PRIMITIVE("COPAdmitGainCap", ::qzv::CPrimitiveCOPAdmit, PT_CLASS_PRIMITIVE);
QZV_REGISTER_PRIMITIVE("PolishEdge", ::qzv::CPrimitivePolishEdge, PT_CLASS_PRIMITIVE);
QZV_REGISTER_PRIMITIVE("PolishEdgeGainCap", ::qzv::CPrimitivePolishEdge, PT_CLASS_PRIMITIVE);
QZV_REGISTER_PRIMITIVE("MovePolishCOP", ::qzv::CPrimitiveMovePolishCOP, PT_CLASS_PRIMITIVE);
QZV_REGISTER_PRIMITIVE("MovePolish", ::qzv::CPrimitiveMovePolish, PT_CLASS_PRIMITIVE);
