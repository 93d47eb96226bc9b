#include "PtExternalControl.h"

#include <algorithm>
#include <sstream>

#include "CPrimitiveMacro.h"
#include "CPtSystem.h"
#include "GeneralPtInputParamParser.h"
#include "QzvSingleton.h"
#include "QzvTaskPool.h"

namespace qzv {
namespace {

bool isPlanPt(const CPrimitiveBase* pt) { return pt != nullptr && pt->getTypeName() == k_planPtType; }

}  // namespace

PtExternalControl::PtExternalControl(CPtSystem& sys) : m_sys(sys) {
  // The texts of the primitive states are written into storage made here, so
  // that the cycle only copies characters (see getCurPtStateString).
  m_spareTexts.reserve(k_stateTextSlots);
  for (std::size_t i = 0; i < k_stateTextSlots; ++i) {
    m_spareTexts.emplace_back();
    m_spareTexts.back().reserve(k_stateTextReserve);
  }
  m_valueText.reserve(k_stateTextReserve);
  m_streamFlags = m_valueStream.flags();
}

std::string& PtExternalControl::stateText(std::vector<std::string>& texts, std::size_t i) {
  while (texts.size() <= i) {
    if (m_spareTexts.empty()) {
      texts.emplace_back();  // more states than were provided for: this text grows once
    } else {
      texts.push_back(std::move(m_spareTexts.back()));
      m_spareTexts.pop_back();
    }
  }
  return texts[i];
}

void PtExternalControl::keepStateTexts(std::vector<std::string>& texts, std::size_t n) {
  while (texts.size() > n) {
    if (m_spareTexts.size() < m_spareTexts.capacity()) m_spareTexts.push_back(std::move(texts.back()));
    texts.pop_back();
  }
}

PtExternalControl::PtCmdMailbox::PtCmdMailbox() {
  for (CmdText& t : texts) t.text.reserve(k_maxPrimitiveCommandLength);
}

class PtExternalControl::ParseCmdJob {
public:
  ParseCmdJob(std::shared_ptr<PtCmdMailbox> mailbox, std::size_t text) noexcept
      : m_mailbox(std::move(mailbox)), m_text(text) {}
  ParseCmdJob(ParseCmdJob&& other) noexcept
      : m_mailbox(std::move(other.m_mailbox)), m_text(other.m_text), m_ran(other.m_ran) {}
  ParseCmdJob(const ParseCmdJob&) = delete;
  ParseCmdJob& operator=(const ParseCmdJob&) = delete;
  ParseCmdJob& operator=(ParseCmdJob&&) = delete;
  ~ParseCmdJob() {
    if (!m_mailbox) return;
    // A command that was never parsed (the pool dropped or refused the job) is handled
    // all the same: the cycle learns it, as it does from a parsed one, and takes nothing.
    if (!m_ran) m_mailbox->ready.store(true, std::memory_order_release);
    m_mailbox->texts[m_text].busy.store(false, std::memory_order_release);
  }
  QzvSt operator()() {
    m_ran = true;
    const CmdText& t = m_mailbox->texts[m_text];
    return postPtCmd(*m_mailbox, t.text, t.tcpIndex);
  }

private:
  std::shared_ptr<PtCmdMailbox> m_mailbox;  // copied on the cycle: a count, no allocation
  std::size_t m_text;
  bool m_ran = false;
};

bool PtExternalControl::hasPendingPtCmd() const { return m_ptCmdMailbox->ready.load(); }

QzvSt PtExternalControl::switchToPrimitive(QzvExternalOut* out, const std::string& cmd, int tcpIndex) {
  // The error text of an unknown primitive reaches `out` through the cycle,
  // which owns the external output record.
  (void)out;
  const QzvSt st = postPtCmd(*m_ptCmdMailbox, cmd, tcpIndex);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt PtExternalControl::postPtCmd(PtCmdMailbox& mailbox, const std::string& cmd, int tcpIndex) {
  // Whatever the outcome, the cycle learns that this command has been handled.
  struct Done {
    std::atomic<bool>& ready;
    ~Done() { ready = true; }
  } done{mailbox.ready};
  GeneralPtInputParamParser parser;
  GeneralPtInputParam parsed;
  const QzvSt st = parser.parse(cmd, &parsed);
  if (st != QZV_OK) return _QZV_ERROR(st);
  _QZV_INFO("pt name:{}", parsed.ptName);
  PendingPtCmd req;
  req.ptName = parsed.ptName;
  req.tcpIndex = tcpIndex;
  req.unknownText = "Unregistered primitive name: " + req.ptName;
  for (const auto& v : parsed.vars) {
    _QZV_INFO("variable:{}", v.name);
    _QZV_INFO("value:{}", v.value);
    req.params.emplace_back(v.name, std::make_unique<std::stringstream>(v.value));
  }
  std::lock_guard<std::mutex> lock(mailbox.mutex);
  mailbox.cmds.push_back(std::move(req));
  return QZV_OK;
}

QzvSt PtExternalControl::applyPendingPtCmds(QzvCmdSet* cmds) {
  PtCmdMailbox& mailbox = *m_ptCmdMailbox;
  if (!mailbox.ready.load(std::memory_order_acquire)) return QZV_OK;
  if (m_sys.plansLent()) return QZV_OK;  // a command may name a plan: it waits for the plans to come back
  std::vector<PendingPtCmd> reqs;
  {
    std::unique_lock<std::mutex> lock(mailbox.mutex, std::try_to_lock);
    if (!lock.owns_lock()) return QZV_OK;  // the job is still writing: next cycle
    mailbox.ready = false;
    reqs.swap(mailbox.cmds);
  }
  m_ptCmdInFlight = false;
  const bool fault = m_sys.m_stateSet != nullptr && m_sys.inFault(*m_sys.m_stateSet);
  for (PendingPtCmd& req : reqs) {
    if (fault) {
      _QZV_WARNING_UI("[{:s}] is not started: the robot is in FAULT (a start after the fault reset needs a new command)",
                      req.ptName);
      if (cmds->m_externalOut != nullptr) cmds->m_externalOut->errorMessage = "refused in FAULT: " + req.ptName;
      continue;
    }
    CPrimitiveBase* pt = m_sys.getPrimitive(req.ptName);
    if (pt == nullptr) {
      _QZV_ERROR_UI(QZV_FAULT, "Unregistered primitive name: {}", req.ptName);
      if (cmds->m_externalOut != nullptr) cmds->m_externalOut->errorMessage = req.unknownText;
      continue;
    }
    if (isPlanPt(pt) && !static_cast<CPrimitiveRootPlan*>(pt)->isPrepared()) {
      _QZV_ERROR_UI(QZV_FAULT, "plan [{:s}] is not prepared: its trajectories could not be loaded", req.ptName);
      if (cmds->m_externalOut != nullptr) cmds->m_externalOut->errorMessage = "plan not prepared: " + req.ptName;
      continue;
    }
    QzvSt st = m_sys.setToolTcpIndex(req.tcpIndex);
    if (st != QZV_OK) return _QZV_ERROR(st);
    for (auto& [name, text] : req.params) {
      if ((st = pt->setInputParams(name, *text)) != QZV_OK) return _QZV_ERROR(st);
    }
    if ((st = m_sys.addToPrimitiveSeq(pt->getPtName())) != QZV_OK) return _QZV_ERROR(st);
  }
  return QZV_OK;
}

// ---------------------------------------------------------------------------
// External control
// ---------------------------------------------------------------------------
// Fields of the external records used here (their owner fixes the layout):
//   in.stateChannelActive   - the client asks for the computed robot states
//   in.commandChannelActive - the client asks for the plan name list
//   in.toolIndex            - TCP index of primitive commands
//   out.externalActive      - external automatic mode (stopped or working)
//   out.programRequest      - stopped in external automatic mode (waits for a start)
//   out.programRunning      - working in external automatic mode
//   out.emergencyStop       - the motion bar reports its emergency stop pressed
//   out.statusFlag          - command flag, cleared in Idle (and by the cycle's
//                             system-flag derivation every cycle)
// out.robotIfFlag belongs to the robot interface, which sets it every cycle.

QzvSt PtExternalControl::processExternalInterface(const QzvStateSet& states, QzvCmdSet* cmds) {
  const std::int32_t type = m_sys.externalInterfaceType();
  if (type < 0) return QZV_OK;
  if (states.m_externalIn == nullptr || cmds->m_externalOut == nullptr) {
    return _QZV_ERROR(QZV_FAULT, "the external interface records are not set");
  }
  const QzvExternalIn& in = *states.m_externalIn;
  QzvExternalOut& out = *cmds->m_externalOut;
  const SystemState s = *states.m_systemState;
  out.externalActive = s == SystemState::STOPPED_EXTERNAL_AUTO || s == SystemState::WORKING_EXTERNAL_AUTO;
  out.programRequest = s == SystemState::STOPPED_EXTERNAL_AUTO;
  out.programRunning = s == SystemState::WORKING_EXTERNAL_AUTO;
  if (states.m_userInput != nullptr) out.emergencyStop = states.m_userInput->motion_bar.is_emergency_raw;
  QzvSt st = QZV_OK;
  if (type == static_cast<std::int32_t>(ExternalInterfaceType::Ethernet)) {
    out.curCtrlMode = getCurExternalCtrlMode(in.ctrlMode);
    if (out.curCtrlMode == zarnik::ControlMode::Idle) {
      out.statusFlag = false;
      // A command still being parsed keeps its index: the robot is only idle
      // because the command has not reached the cycle yet.
      if (!m_ptCmdInFlight) m_lastPtCmdIndex = 0;
    }
    out.planNameListValid = false;
    if (m_sys.m_planListUpdated.load() && in.commandChannelActive && !m_sys.plansLent()) {
      std::unique_lock<std::mutex> names(m_sys.m_namesMutex, std::try_to_lock);  // a reader copying: next cycle
      if (names.owns_lock()) {
        out.planNameList = m_sys.m_planNameList;
        out.planNameListValid = true;
        m_sys.m_planListUpdated = false;
      }
    }
    out.systemState = static_cast<std::int32_t>(s);
    if (isPlanPt(m_sys.m_curPt)) {
      auto* plan = static_cast<CPrimitivePlan*>(m_sys.m_curPt);
      const CPrimitiveBase* leaf = plan->getActivePt();
      if (leaf != nullptr) {
        out.primitiveName = leaf->getPtName();
        out.nodeName = leaf->m_nodeName;
      }
      if (const QzvSt pathSt = m_sys.refreshNodePathInfo(); pathSt != QZV_OK) return _QZV_ERROR(pathSt);
      out.nodePath = m_sys.m_curNodePath;
      out.nodePathTimePeriod = m_sys.m_curNodePathTimePeriod;
      out.nodePathNumber = m_sys.m_curNodePathNum;
      if (const CPrimitiveRootPlan* assigned = m_sys.m_assignedPlan.load()) {
        out.assignedPlanName = assigned->getPlanName();
        out.velocityScale = m_sys.velocityScale();
      }
    }
    if ((st = sendPtStatesToEthernetInterface(&out)) != QZV_OK) return _QZV_ERROR(st);
    if ((st = sendComputedStatesToEthernetInterface(states, *cmds->m_actuatorData, &out)) != QZV_OK) {
      return _QZV_ERROR(st);
    }
  }
  if ((st = m_sys.executeExtGripperControl(states, *cmds)) != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

zarnik::ControlMode PtExternalControl::getCurExternalCtrlMode(zarnik::ControlMode requested) const {
  if (requested == zarnik::ControlMode::PlanExecution || requested == zarnik::ControlMode::PrimitiveExecution) {
    return requested;
  }
  if (m_sys.m_curPt == nullptr || m_sys.m_curPt->getPtName() == k_holdPt) return zarnik::ControlMode::Idle;
  for (const auto& [mode, name] : ExtCtrlModePtName) {
    if (name == m_sys.m_curPt->getPtName()) return mode;
  }
  return zarnik::ControlMode::PlanExecution;
}

QzvSt PtExternalControl::switchToExternalCtrlMode(const QzvExternalIn& in, QzvExternalOut* out) {
  QzvSt st = QZV_OK;
  if (m_sys.externalInterfaceType() == static_cast<std::int32_t>(ExternalInterfaceType::Ethernet)) {
    const zarnik::ControlMode m = in.ctrlMode;
    const std::int32_t mi = static_cast<std::int32_t>(m);
    const std::string_view modeName = _EnumName(zarnik::ControlModeTypeName, mi);
    // The command goes into one of the mailbox's texts, made at construction:
    // a mode's primitive with no inputs, or the client's own command (modePt empty).
    std::string_view modePt;
    const char* message = nullptr;
    switch (m) {
      case zarnik::ControlMode::JointTorque:
      case zarnik::ControlMode::JointPosition:
      case zarnik::ControlMode::JointPositionNRT:
      case zarnik::ControlMode::CartesianImpedance:
      case zarnik::ControlMode::CartesianImpedanceNRT:
      case zarnik::ControlMode::CartesianImpedancePOPC:
      case zarnik::ControlMode::CartesianOnlineMove:
      case zarnik::ControlMode::TcpWrenchPOPC:
      case zarnik::ControlMode::MpcPathFollowing: {
        auto it = ExtCtrlModePtName.find(m);
        if (it == ExtCtrlModePtName.end()) {
          return _QZV_ERROR(QZV_FAULT, "Failed to locate primitive implementation for external control mode: {}",
                            modeName);
        }
        modePt = it->second;
        message = "Primitive command index incremented to: {}";
        break;
      }
      case zarnik::ControlMode::PrimitiveExecution:
        message = "m_ptCmdIndex new:{}";
        break;
      case zarnik::ControlMode::PlanExecution:
        break;
      default:
        return _QZV_ERROR(QZV_FAULT, "didn't implement the plan for mode: {}",
                          modeName.empty() ? std::string_view("unknown mode") : modeName);
    }
    if (message != nullptr) {
      m_ptCmdIndex = in.primitiveCmdIndex;
      if (m_ptCmdIndex == m_lastPtCmdIndex) return QZV_OK;
      const std::size_t length = modePt.empty() ? in.primitiveCmd.size() : modePt.size() + 2;
      if (length > k_maxPrimitiveCommandLength) {
        // Never parsed: taken as handled, so that it is reported once, not every cycle.
        m_lastPtCmdIndex = m_ptCmdIndex;
        _QZV_ERROR_UI(QZV_FAULT, "primitive command {} refused: {} characters, at most {} are taken", m_ptCmdIndex,
                      length, k_maxPrimitiveCommandLength);
        return QZV_OK;
      }
      PtCmdMailbox& mailbox = *m_ptCmdMailbox;
      std::size_t free = 0;
      while (free < k_cmdTexts && mailbox.texts[free].busy.load(std::memory_order_acquire)) ++free;
      if (free == k_cmdTexts) {
        // Taken by a later cycle, once a parsing job has given its text back.
        _QZV_WARNING("primitive command {} waits: {} earlier commands are still being parsed", m_ptCmdIndex,
                     k_cmdTexts);
        return QZV_OK;
      }
      CmdText& text = mailbox.texts[free];
      if (modePt.empty()) {
        text.text.assign(in.primitiveCmd);
      } else {
        text.text.assign(modePt);
        text.text.append("()");
      }
      text.tcpIndex = in.toolIndex;
      text.busy.store(true, std::memory_order_relaxed);  // published to the job by the pool's queueing
      // Should the pool refuse the job, the job gives the text back as it is destroyed.
      st = Singleton<TaskPool>::instance()->enqueueJob(ParseCmdJob(m_ptCmdMailbox, free),
                                                        "CPtSystem-switchToPrimitive", 19);
      if (st != QZV_OK) return _QZV_ERROR(st);
      m_ptCmdInFlight = true;
      m_lastPtCmdIndex = m_ptCmdIndex;
      _QZV_INFO(message, m_ptCmdIndex);
      return QZV_OK;
    }
  }
  // The name is looked up in place (no copy on the cycle).
  const std::string* planName = &in.planName;
  if (planName->empty()) {
    const auto it = m_sys.m_planIndexMap != nullptr ? m_sys.m_planIndexMap->find(in.planIndex)
                                                    : std::map<int, std::string>::const_iterator{};
    if (m_sys.m_planIndexMap == nullptr || it == m_sys.m_planIndexMap->end()) {
      _QZV_WARNING_UI("The plan index not in the xml file: {:d}", in.planIndex);
      return QZV_OK;
    }
    planName = &it->second;
  }
  // Plans are prepared off the cycle when loaded: here the plan is only queued
  // and assigned. One that could not be prepared is refused before it is queued.
  CPrimitiveBase* found = m_sys.findPlan(*planName);
  auto* plan = dynamic_cast<CPrimitiveRootPlan*>(found);
  if (plan == nullptr) return _QZV_ERROR(QZV_FAULT, "Plan [{:s}] does not exist", *planName);
  if (!plan->isPrepared()) {
    return _QZV_ERROR(QZV_FAULT, "plan [{:s}] is not prepared: its trajectories could not be loaded; reload the plans",
                      *planName);
  }
  // Queued once: while the hardware is not running it waits in the sequence.
  const bool queued = std::find(m_sys.m_ptSeq.begin(), m_sys.m_ptSeq.end(), found) != m_sys.m_ptSeq.end();
  if (!queued && (st = m_sys.switchToPlan(*planName, -1)) != QZV_OK) return _QZV_ERROR(st);
  if ((st = m_sys.assignPreparedPlan(plan)) != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt PtExternalControl::sendPtStatesToEthernetInterface(QzvExternalOut* out) {
  if (out == nullptr) _QzvAssertHandler("nullptr != externalOut", __FILE__, __func__, __LINE__);
  if (m_sys.m_curPt == nullptr) _QzvAssertHandler("nullptr != m_sys.m_curPt", __FILE__, __func__, __LINE__);
  const ParamSet* params = &m_sys.m_curPt->m_stateParams;
  if (isPlanPt(m_sys.m_curPt)) {
    CPrimitiveBase* planPt = static_cast<CPrimitivePlan*>(m_sys.m_curPt)->getActivePt();
    if (planPt == nullptr) _QzvAssertHandler("nullptr != planPt", __FILE__, __func__, __LINE__);
    params = &planPt->m_stateParams;
  } else if (m_sys.isMacroPrimitive(m_sys.m_curPt->getPtName())) {
    auto* macro = dynamic_cast<CPrimitiveMacro*>(m_sys.m_curPt);
    if (macro != nullptr && macro->getCurrentPrimitive() != nullptr) params = &macro->getCurrentPrimitive()->m_stateParams;
  }
  const QzvSt st = getCurPtStateString(params, &out->ptStates);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt PtExternalControl::getCurPtStateString(const ParamSet* params, std::vector<std::string>* states) {
  if (params == nullptr) _QzvAssertHandler("nullptr != params", __FILE__, __func__, __LINE__);
  if (states == nullptr) _QzvAssertHandler("nullptr != states", __FILE__, __func__, __LINE__);
  // Every text is composed in storage kept from cycle to cycle (nothing is
  // built or allocated in steady state); a value is formatted into a stream
  // whose buffer is handed in and taken back each time.
  if (states->capacity() < k_stateTextSlots) states->reserve(k_stateTextSlots);
  std::size_t n = 0;
  std::string& head = stateText(*states, n++);
  head.assign("primitiveName = ");
  head.append(m_sys.m_curPt->getPtName());
  for (const ParamBase* p : params->params()) {
    if (!p->m_hasData) {
      _QZV_INFO("[{:s}]fail to get data", p->m_name);  // held back to one report a second
      continue;
    }
    m_valueText.clear();
    m_valueStream.str(std::move(m_valueText));
    m_valueStream.clear();
    m_valueStream.flags(m_streamFlags);
    m_valueStream.precision(6);
    m_valueStream.width(0);
    m_valueStream.fill(' ');
    const QzvSt st = p->getStreamData(&m_valueStream);
    m_valueText = std::move(m_valueStream).str();
    if (st != QZV_OK) {
      keepStateTexts(*states, n);
      return _QZV_ERROR(QZV_FAULT);
    }
    std::string& text = stateText(*states, n++);
    text.assign(p->m_name);
    text.append(" = ");
    text.append(m_valueText);
  }
  keepStateTexts(*states, n);
  return QZV_OK;
}

QzvSt PtExternalControl::sendComputedStatesToEthernetInterface(const QzvStateSet& states, const QzvActuatorData& act,
                                                        QzvExternalOut* out) {
  if (states.m_externalIn == nullptr || !states.m_externalIn->stateChannelActive) return QZV_OK;
  const QzvObvStateData& o = *states.m_obvStateData;
  out->jointTorqueDes = act.aux_torques;
  out->jointExtTorque = o.tau_ext;
  out->tcpPose = o.tcp_pose;
  out->tcpPoseDes = o.tcp_pose_des;
  out->tcpVel = o.tcp_vel;
  out->tcpWrench = o.ext_wrench;
  out->rawTcpWrench = states.m_sensorData->ft_wrench;
  const QzvDynamicsBase* dyn = m_sys.m_controller->getDynamics();
  if (dyn == nullptr) return _QZV_ERROR(QZV_FAULT, "robot model is not initialized yet");
  out->cameraPose = dyn->m_camPose;
  out->flangePose = dyn->m_flangePose;
  int linkId = -1;
  static const std::string k_endLink(SpecialLinkName[0]);
  QzvSt st = dyn->getLinkId(k_endLink, &linkId);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if ((st = dyn->getTransformationMatrix(linkId, out->endLinkPose)) != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

}  // namespace qzv
