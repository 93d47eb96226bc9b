#pragma once
// Registration list of the visual-servo primitives. The program's main source
// file (and nothing else) includes it exactly once, beside the lists of the
// other primitive libraries.
#include "CPrimitiveIBVSBase.h"
#include "CPrimitivePBVS.h"
#include "CPrimitivePBVSBase.h"
#include "CPrimitivePartitionedIBVS.h"
#include "CPrimitiveRegistration.h"

QZV_REGISTER_PRIMITIVE("PointIBVS", ::qzv::CPrimitivePointIBVS, PT_CLASS_PRIMITIVE);
QZV_REGISTER_PRIMITIVE("LineIBVS", ::qzv::CPrimitiveLineIBVS, PT_CLASS_PRIMITIVE);
QZV_REGISTER_PRIMITIVE("DynaPointIBVS", ::qzv::CPrimitiveDynaPointIBVS, PT_CLASS_PRIMITIVE);
QZV_REGISTER_PRIMITIVE("VisualTrack", ::qzv::CPrimitiveVisualTrack, PT_CLASS_PRIMITIVE);
QZV_REGISTER_PRIMITIVE("PBVSEIH", ::qzv::CPrimitivePBVSEIH, PT_CLASS_PRIMITIVE);
QZV_REGISTER_PRIMITIVE("PNPVS", ::qzv::CPrimitivePNPVS, PT_CLASS_PRIMITIVE);
QZV_REGISTER_PRIMITIVE("pbvs", ::qzv::CPrimitivePBVS, PT_CLASS_PRIMITIVE);
QZV_REGISTER_PRIMITIVE("ibvsPartitioned", ::qzv::CPrimitivePartitionedIBVS, PT_CLASS_PRIMITIVE);
