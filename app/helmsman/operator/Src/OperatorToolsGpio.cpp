// Operator service: the tool list of the configuration (add, remove, enable,
// list), tool commands and the robot's GPIO outputs.
#include <algorithm>
#include <memory>
#include <mutex>
#include <sstream>
#include <utility>
#include <vector>

#include "ConfigValueChecks.h"
#include "OperatorShared.h"
#include "ParamFactory.h"
#include "QzvExcerpt.h"
#include "QzvParser.h"

namespace qzv {

using namespace operator_service;

namespace {

/// The tool list file of the configuration.
std::string toolListFile(const CQzvDatabase& db) {
  return db.m_robotData.config_path + db.m_robotData.tool_cfg_file;
}

/// The answer to a change of the tool list file: okText, or why it failed (the writer's reason when it gave one).
template <class Reply>
grpc::Status answerToolFile(Reply* r, bool ok, const char* okText, const std::string& why = {}) {
  return answer(r, ok, ok ? std::string(okText) : why.empty() ? std::string(k_writeCfgFailed) : why);
}

}  // namespace

grpc::Status CommUISyncgRPCServiceImpl::getEnabledTools(Ctx*, const Empty*, pb::getToolsResponse* r) {
  for (const QzvDeviceParams& t : m_db->m_robotData.tools) r->add_tool_names(t.m_toolName);
  return grpc::Status::OK;
}

grpc::Status CommUISyncgRPCServiceImpl::addToolToCfg(Ctx*, const pb::addToolToCfgRequest* q,
                                                     pb::addToolToCfgResponse* r) {
  const pb::toolParamsInfoForQzvCfg& t = q->tool_params_info();
  for (const std::string* n : {&t.tool_name(), &t.tool_file_name(), &t.link_name()}) {
    if (const std::string why = nameTooLong("name", *n); !why.empty()) return refuse(r, "addToolToCfg refused: " + why);
  }
  const std::string refusal = config_check::toolPlacementProblem(t.position(), t.orientation());
  if (!refusal.empty()) return refuse(r, "addToolToCfg refused: " + refusal);
  std::lock_guard<std::mutex> lock(m_cfgMutex);
  const bool ok = QzvParser().writeAddToolFromConfig(toolListFile(*m_db), t.tool_name(), t.tool_file_name(),
                                                     t.link_name(), t.position(), t.orientation()) == QZV_OK;
  return answerToolFile(r, ok, " addToolToCfg no error");
}

grpc::Status CommUISyncgRPCServiceImpl::delToolFromCfg(Ctx*, const pb::delToolFromCfgRequest* q,
                                                       pb::delToolFromCfgResponse* r) {
  if (const std::string why = nameTooLong("tool name", q->tool_name()); !why.empty()) return refuse(r, why);
  std::lock_guard<std::mutex> lock(m_cfgMutex);
  std::string why;
  const bool ok = QzvParser().writeDelToolFromConfig(toolListFile(*m_db), q->tool_name(), &why) == QZV_OK;
  return answerToolFile(r, ok, " delToolFromCfg no error", why);
}

grpc::Status CommUISyncgRPCServiceImpl::setToolEnable(Ctx*, const pb::setToolEnableRequest* q,
                                                      pb::setToolEnableResponse* r) {
  if (const std::string why = nameTooLong("tool name", q->tool_name()); !why.empty()) return refuse(r, why);
  std::lock_guard<std::mutex> lock(m_cfgMutex);
  const bool ok = QzvParser().writeEnableToolToConfig(toolListFile(*m_db), q->tool_name(), q->enable()) == QZV_OK;
  return answerToolFile(r, ok, " setToolEnable no error");
}

grpc::Status CommUISyncgRPCServiceImpl::setToolCmd(Ctx*, const pb::variableList* q, pb::generalResponse* r) {
  // The tools' command parameters are registered at start-up and fixed: they are
  // looked up, and every value is read, here; the cycle only swaps the values in.
  auto it = m_db->m_ioData.tool_cmds.m_devices.find(q->modulename());
  if (it == m_db->m_ioData.tool_cmds.m_devices.end()) {
    (void)_QZV_ERROR_UI(QZV_FAULT, "didn't find the tool {}", excerpt(q->modulename()));
    r->set_result(false);
    return cancelled(fmt::format("no tool [{}] to command", excerpt(q->modulename())));
  }
  bool ok = true;
  std::string why;
  auto note = [&why](const std::string& text) { why += (why.empty() ? "" : "; ") + text; };
  // At most one value per parameter of the tool (a later entry for one replaces an
  // earlier one, as it did when they were set in turn): the cycle's work is bounded by the tool.
  std::vector<PreparedValue> values;
  for (const pb::dataParams& d : q->datalist()) {
    std::stringstream s;
    for (const std::string& x : d.data()) s << x;
    const int t = indexOf(ParamTypeName, d.type());
    if (t < 0) {
      (void)_QZV_ERROR(QZV_FAULT, "cannot find the parameter type {:s}", excerpt(d.type()));
      ok = false;
      note(fmt::format("[{}]: no parameter type {}", excerpt(d.name()), excerpt(d.type())));
      continue;
    }
    std::unique_ptr<ParamBase> tmp(ParamFactory::getInstance().createParam(static_cast<ParamType>(t)));
    ParamBase* target = it->second.getParams(d.name());
    if (tmp == nullptr || tmp->loadStreamData(s) != QZV_OK) {
      (void)_QZV_ERROR(QZV_FAULT, "cannot read the value of [{:s}]", excerpt(d.name()));
      ok = false;
      note(fmt::format("[{}]: the value cannot be read as {}", excerpt(d.name()), d.type()));
      continue;
    }
    if (target == nullptr) {
      (void)_QZV_ERROR(QZV_FAULT, "cannot find the parameter [{:s}]", excerpt(d.name()));
      ok = false;
      note(fmt::format("[{}]: the tool has no such parameter", excerpt(d.name())));
      continue;
    }
    // In the target's own kind (the value converted as the target takes it), then handed over whole.
    std::unique_ptr<ParamBase> value(ParamFactory::getInstance().createParam(target->m_type));
    PreparedValue prepared;
    if (value == nullptr || value->setData(tmp.get()) != QZV_OK || !prepared.prepare(target, std::move(value))) {
      (void)_QZV_ERROR(QZV_FAULT);
      ok = false;
      note(fmt::format("[{}]: the value was refused", excerpt(d.name())));
      continue;
    }
    auto same = std::find_if(values.begin(), values.end(), [&](const PreparedValue& v) { return v.target() == target; });
    if (same != values.end()) {
      *same = std::move(prepared);
    } else {
      values.push_back(std::move(prepared));
    }
  }
  const bool ran = underCycleLock([&] {
    for (PreparedValue& v : values) (void)v.swapIn();  // each made for its parameter: cannot fail
  });
  if (!ran) {
    r->set_result(false);
    return grpc::Status(grpc::StatusCode::UNAVAILABLE, std::string(k_cycleSilent) + "; nothing was changed");
  }
  if (!ok) return refuseInStatus(r, grpc::StatusCode::INVALID_ARGUMENT, "tool command refused: " + why);
  r->set_result(true);
  return grpc::Status::OK;
}

grpc::Status CommUISyncgRPCServiceImpl::setGpioCmd(Ctx*, const pb::setGPIORequest* q, pb::setGPIOResponse* r) {
  const std::string name = "gpioOut" + std::to_string(q->gpio_index());
  const bool value = q->gpio_output_value() != 0;
  bool set = false;
  const bool ran = underCycleLock([&] { set = m_db->m_ioData.gpio_cmds.setData(name, &value) == QZV_OK; });
  return answerRan(r, ran, set, "no GPIO output [" + name + "] on this robot");
}

}  // namespace qzv
