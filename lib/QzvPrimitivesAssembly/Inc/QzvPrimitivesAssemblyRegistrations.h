#pragma once
// Registration list of the assembly primitives (sliding searches, peg-in-hole
// check, sleeve, screw fastening, and the vision-guided assembly primitives
// PBVSPIH, MoveTraj and IbvsExp, which live with the visual-servo primitives). The program's main source file (and
// nothing else) includes it exactly once, beside the lists of the other
// primitive libraries.
#include "CPrimitiveIbvsExp.h"
#include "CPrimitiveMoveTraj.h"
#include "CPrimitivePBVSPIH.h"
#include "CPrimitivePihCheckTran.h"
#include "CPrimitiveRegistration.h"
#include "CPrimitiveScrewFasten.h"
#include "CPrimitiveSleeve.h"
#include "CPrimitiveSlideSpiral.h"
#include "CPrimitiveSlideZigzag.h"

QZV_REGISTER_PRIMITIVE("SlideSpiral", ::qzv::CPrimitiveSlideSpiral, PT_CLASS_PRIMITIVE);
QZV_REGISTER_PRIMITIVE("SlideZigzag", ::qzv::CPrimitiveSlideZigzag, PT_CLASS_PRIMITIVE);
QZV_REGISTER_PRIMITIVE("PihCheckTran", ::qzv::CPrimitivePihCheckTran, PT_CLASS_PRIMITIVE);
QZV_REGISTER_PRIMITIVE("Sleeve", ::qzv::CPrimitiveSleeve, PT_CLASS_PRIMITIVE);
QZV_REGISTER_PRIMITIVE("ScrewFasten", ::qzv::CPrimitiveScrewFasten, PT_CLASS_PRIMITIVE);
QZV_REGISTER_PRIMITIVE("PBVSPIH", ::qzv::CPrimitivePBVSPIH, PT_CLASS_PRIMITIVE);
QZV_REGISTER_PRIMITIVE("MoveTraj", ::qzv::CPrimitiveMoveTraj, PT_CLASS_PRIMITIVE);
QZV_REGISTER_PRIMITIVE("IbvsExp", ::qzv::CPrimitiveIbvsExp, PT_CLASS_PRIMITIVE);
