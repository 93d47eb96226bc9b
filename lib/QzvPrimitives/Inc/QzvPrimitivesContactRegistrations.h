#pragma once
// Registration list of the contact and force primitives of this library
// (contact, touch, grasp and grips, twist, alignment, contour following). The
// program's main source file (and nothing else) includes it exactly once,
// beside the lists of the other primitive libraries.
#include "CPrimitiveContact.h"
#include "CPrimitiveRegistration.h"
#include "CPrimitiveTouch.h"

QZV_REGISTER_PRIMITIVE("Contact", ::qzv::CPrimitiveContact, PT_CLASS_PRIMITIVE);
QZV_REGISTER_PRIMITIVE("Touch", ::qzv::CPrimitiveTouch, PT_CLASS_PRIMITIVE);
