// The operator service itself: construction, the reply handler of the shared
// return value, and the hand-over helpers every domain uses. The rpcs are
// defined by domain, one file each: OperatorModes (modes, confirmations,
// servo), OperatorPlans, OperatorVariables (with the user units),
// OperatorTeach (teach, hand-guiding, polishing, user joints), OperatorSafety,
// OperatorToolsGpio, OperatorConfigSync (gravity, configuration and torque
// channel results) and OperatorInfoHistory (robot information, time, history).
#include "CommUISyncgRPCServiceImpl.h"

#include "OperatorShared.h"
#include "QzvExcerpt.h"

namespace qzv {

// ---- reply helpers of the shared return value ---------------------------------------------------

grpc::Status _QzvGrpcServerErrorHandler(proto::ReturnValue* reply, const char* file, int line, QzvSt st) {
  reply->set_error_code(static_cast<std::int32_t>(st));
  // The text is for the operator: no source places in it.
  (void)file;
  (void)line;
  reply->set_error_msg(fmt::format("failed ({})", static_cast<int>(st)));
  return grpc::Status::OK;
}

grpc::Status _QzvGrpcServerErrorHandler(proto::ReturnValue* reply, const char* file, int line, QzvSt st,
                                        const char* format, const std::string& arg) {
  reply->set_error_code(static_cast<std::int32_t>(st));
  std::string text;
  if (format != nullptr) text = fmt::format(fmt::runtime(format), excerpt(arg));  // arg: the request's text
  (void)file;  // the text is for the operator: no source places in it
  (void)line;
  reply->set_error_msg(text);
  return grpc::Status::OK;
}

// ---- the service --------------------------------------------------------------------------------

CommUISyncgRPCServiceImpl::CommUISyncgRPCServiceImpl(CRobot* robot) : m_robot(robot) {
  if (m_robot == nullptr) _QzvAssertHandler("m_robot != nullptr", __FILE__, __func__, __LINE__);
  m_db = CQzvDatabase::getInstance();
  m_dof = static_cast<std::uint32_t>(m_db->m_robotData.dof);
}

CommUISyncgRPCServiceImpl::~CommUISyncgRPCServiceImpl() = default;

bool CommUISyncgRPCServiceImpl::setUiState(const std::string& name, const void* value) {
  // Made here and swapped in by the cycle; the old value is freed here.
  operator_service::PreparedValue prepared;
  if (!prepared.prepare(m_db->m_uiStateParams, name, value)) return false;
  return underCycleLock([&] { return prepared.swapIn(); });
}

PtReply CommUISyncgRPCServiceImpl::requestOnCycle(PtRequest kind, std::string_view text) {
  CPtSystem* pts = m_robot->getPtSystem();
  return pts != nullptr ? pts->request(kind, text) : PtReply{QZV_FAULT, "no primitive system"};
}

std::string CommUISyncgRPCServiceImpl::currentPrimitiveName() {
  CPtSystem* pts = m_robot->getPtSystem();
  if (pts == nullptr) return {};
  std::string name;
  pts->readStatus([&name](const PtSystemStatus& st) {
    if (st.valid) name = st.plan.curPtName;
  });
  return name;
}

}  // namespace qzv
