/*
 * Turns a ParamType tag into a newly allocated, default-constructed object of the matching
 * parameter class. Callers go through the one shared factory object and receive a raw pointer that
 * the factory does not keep, so releasing it is their job. A tag without a case is reported as an
 * error and yields nullptr.
 */
#include "ParamFactory.h"

#include "ParamArray.h"
#include "ParamArrayCoord.h"
#include "ParamArrayPose.h"
#include "ParamArrayVec.h"
#include "ParamCoord.h"
#include "ParamPose.h"

namespace qzv {

// The function-local static is built on the first call, and the language makes that construction
// happen once even when several threads arrive together.
ParamFactory& ParamFactory::getInstance() {
  static ParamFactory s_instance;
  return s_instance;
}

// The switch has no default, so a value without a case leaves it and reaches the error below. A
// new ParamType therefore needs its own case here before objects of it can be created.
ParamBase* ParamFactory::createParam(ParamType type) const {
  switch (type) {
    case ParamType::VEC_3d: return new ParamVec3d();
    case ParamType::VEC_4d: return new ParamVec4d();
    case ParamType::VEC_6d: return new ParamVec6d();
    case ParamType::VEC_6i: return new ParamVec6i();
    case ParamType::VEC_2i: return new ParamVec2i();
    case ParamType::VEC_7d: return new ParamVec7d();
    case ParamType::POSE: return new ParamPose();
    case ParamType::BOOL: return new ParamBool();
    case ParamType::DOUBLE: return new ParamDouble();
    case ParamType::INT: return new ParamInt();
    case ParamType::STRING: return new ParamString();
    case ParamType::OBJNAME: return new ParamObjName();
    case ParamType::COORD: return new ParamCoord();
    case ParamType::TYPE: return new ParamStringType();
    case ParamType::FILE: return new ParamFile();
    case ParamType::MSG: return new ParamMsg();
    case ParamType::ARRAY_VEC_3d: return new ParamArrayVec3d();
    case ParamType::ARRAY_VEC_4d: return new ParamArrayVec4d();
    case ParamType::ARRAY_VEC_6d: return new ParamArrayVec6d();
    case ParamType::ARRAY_VEC_6i: return new ParamArrayVec6i();
    case ParamType::ARRAY_VEC_2i: return new ParamArrayVec2i();
    case ParamType::ARRAY_VEC_7d: return new ParamArrayVec7d();
    case ParamType::ARRAY_POSE: return new ParamArrayPose();
    case ParamType::ARRAY_BOOL: return new ParamArrayBool();
    case ParamType::ARRAY_DOUBLE: return new ParamArrayDouble();
    case ParamType::ARRAY_INT: return new ParamArrayInt();
    case ParamType::ARRAY_STRING: return new ParamArrayString();
    case ParamType::ARRAY_COORD: return new ParamArrayCoord();
    case ParamType::ARRAY_TYPE: return new ParamArrayType();
  }
  // The status of the report is dropped because the return type is a pointer; nullptr is what
  // tells the caller about the failure.
  _QZV_ERROR(QZV_FAULT, "cannot create parameter type {:s}", paramTypeText(type));
  return nullptr;
}

}  // namespace qzv
