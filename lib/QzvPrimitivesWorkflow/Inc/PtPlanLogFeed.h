#pragma once
// The primitive system's feed of the plan log: the head record when a root
// plan enters, a body row of the running plan at its log interval (copied into
// storage reserved once, formatted by the logger's writer off the cycle), and
// the end record when the plan leaves. Control thread only.
#include <memory>
#include <string>

#include "ArmControllerBase.h"
#include "CPrimitivePlan.h"
#include "CPrimitiveRootPlan.h"
#include "QzvPlanLogger.h"
#include "QzvPtSets.h"

namespace qzv {

class PtPlanLogFeed {
public:
  PtPlanLogFeed();
  QzvSt init(std::size_t ringSize) { return m_logger.init(ringSize); }
  /// Ends the logger's writer.
  void stop() { m_logger.stop(); }
  QzvPlanLogger& logger() { return m_logger; }
  /// The end record of the running plan's log.
  QzvSt end();
  /// A root plan enters: its log is enabled as the plan asks and opened with its head record.
  QzvSt head(const CPrimitiveRootPlan& plan, const ArmControllerBase& controller);
  /// One row of the running plan.
  QzvSt body(const QzvStateSet& states, const QzvCmdSet& cmds, const ArmControllerBase& controller,
             CPrimitivePlan& plan, const std::string& nodePath);

private:
  QzvPlanLogger m_logger;
  std::unique_ptr<QzvPlanBodyData> m_body;  // reused every logging cycle
};

}  // namespace qzv
