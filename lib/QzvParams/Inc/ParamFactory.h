#pragma once
// The process-wide factory that turns a parameter kind into a new, empty
// parameter object of that kind.
#include "ParamData.h"

namespace qzv {

class ParamFactory {
public:
  // The process-wide factory, constructed on the first call.
  static ParamFactory& getInstance();

  virtual ~ParamFactory() = default;

  // A new heap parameter of the kind in its initial state, owned by the caller;
  // null (after a report) for a value outside the 29 kinds.
  ParamBase* createParam(ParamType type) const;

protected:
  ParamFactory() = default;
  ParamFactory(const ParamFactory&) = delete;
  ParamFactory& operator=(const ParamFactory&) = delete;
};

}  // namespace qzv
