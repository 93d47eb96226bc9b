#pragma once
// The semantic-planning macro. It takes the primitive parameter set (the
// primitive specifications and plans it would plan with), so specifications
// and plan nodes of its type load; this system does not provide the planning
// itself, so entering it refuses (see CPrimitiveUnavailable.h).
#include "CPrimitiveMacro.h"
#include "CPrimitiveUnavailable.h"
#include "PtConfigParams.h"

namespace qzv {

class CPrimitiveSemanticPlanning : public CPrimitiveUnavailable<CPrimitiveMacro> {
public:
  CPrimitiveSemanticPlanning() { m_typeName = "SEMANTICPLANNING"; }
  /// Keeps the set (owned by the caller, which outlives the primitive); QZV_OK.
  QzvSt setPrimitiveParameterSet(const PtParamsSet& params) override;
  const PtParamsSet* primitiveParameterSet() const { return m_ptParamsSet; }

private:
  const PtParamsSet* m_ptParamsSet = nullptr;
};

}  // namespace qzv
