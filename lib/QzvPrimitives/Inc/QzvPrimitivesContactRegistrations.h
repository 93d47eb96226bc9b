#pragma once
// Registration list of the contact and force primitives of this library
// (contact, touch, grasp and grips, twist, alignment, contour following). The
// program's main source file (and nothing else) includes it exactly once,
// beside the lists of the other primitive libraries.
#include "CPrimitiveAlignContact.h"
#include "CPrimitiveContact.h"
#include "CPrimitiveEdgeAlignContact.h"
#include "CPrimitiveGrasp.h"
#include "CPrimitiveGrip.h"
#include "CPrimitiveObjContour.h"
#include "CPrimitiveRegistration.h"
#include "CPrimitiveTouch.h"
#include "CPrimitiveTwist.h"

QZV_REGISTER_PRIMITIVE("Contact", ::qzv::CPrimitiveContact, PT_CLASS_PRIMITIVE);
QZV_REGISTER_PRIMITIVE("Touch", ::qzv::CPrimitiveTouch, PT_CLASS_PRIMITIVE);
QZV_REGISTER_PRIMITIVE("Grasp", ::qzv::CPrimitiveGrasp, PT_CLASS_PRIMITIVE);
QZV_REGISTER_PRIMITIVE("CompliantGripInt", ::qzv::CPrimitiveCompliantGrip, PT_CLASS_PRIMITIVE);
QZV_REGISTER_PRIMITIVE("CompliantGripExt", ::qzv::CPrimitiveCompliantGrip, PT_CLASS_PRIMITIVE);
QZV_REGISTER_PRIMITIVE("ContactGripExt", ::qzv::CPrimitiveContactGrip, PT_CLASS_PRIMITIVE);
QZV_REGISTER_PRIMITIVE("ContactGripInt", ::qzv::CPrimitiveContactGrip, PT_CLASS_PRIMITIVE);
QZV_REGISTER_PRIMITIVE("twist", ::qzv::CPrimitiveTwist, PT_CLASS_PRIMITIVE);
QZV_REGISTER_PRIMITIVE("AlignContact", ::qzv::CPrimitiveAlignContact, PT_CLASS_PRIMITIVE);
QZV_REGISTER_PRIMITIVE("EdgeAlignContact", ::qzv::CPrimitiveEdgeAlignContact, PT_CLASS_PRIMITIVE);
QZV_REGISTER_PRIMITIVE("objcontour", ::qzv::CPrimitiveObjContour, PT_CLASS_PRIMITIVE);
QZV_REGISTER_PRIMITIVE("objcontourILC", ::qzv::CPrimitiveObjContourILC, PT_CLASS_PRIMITIVE);
QZV_REGISTER_PRIMITIVE("objcontourfixed", ::qzv::CPrimitiveObjContourFixed, PT_CLASS_PRIMITIVE);
