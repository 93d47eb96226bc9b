#pragma once
// Registration list of the semantic-planning primitive. The program's main
// source file (and nothing else) includes it exactly once, beside the lists of
// the other primitive libraries.
#include "CPrimitiveRegistration.h"
#include "CPrimitiveSemanticPlanning.h"

QZV_REGISTER_PRIMITIVE("MACRO-semanticplanning", ::qzv::CPrimitiveSemanticPlanning, PT_CLASS_MACRO);
