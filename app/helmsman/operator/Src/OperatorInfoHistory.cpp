// Operator service: robot information (versions, devices, run folder, system
// time, the tool mass identification result) and the history database.
#include <unistd.h>

#include <array>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <thread>
#include <vector>

#include "DBInterface.h"
#include "GrpcSlowCalls.h"
#include "OperatorShared.h"
#include "QzvGitVersion.h"
#include "QzvGrpcServer.h"

namespace qzv {

using namespace operator_service;

grpc::Status CommUISyncgRPCServiceImpl::getRobotVersionInfo(Ctx*, const Empty*, pb::RobotVersionInfo* r) {
  const QzvRobotData& rd = m_db->m_robotData;
  r->set_sw_tag_info(k_gitTag);
  r->set_robot_name(rd.robot_name);
  r->set_arm_serial_number(rd.serial_num);
  r->set_cb_serial_number(rd.system_robot_cfg.m_cbSerialNumber);
  r->set_is_simulated(rd.robot_type != QzvRobotType::Zarnik);
  r->set_is_fs_arm(rd.robot_name == QzvRobotModelName[2]);
  const QzvFirmwareVerInfo fw = rd.system_robot_cfg.m_firmwareVerInfo.get();  // a consistent copy
  r->set_arm_driver_version(fw.armDriverVersion);
  r->set_bub_version(fw.bubVersion);
  r->set_bcb_version(fw.bcbVersion);
  for (const std::string& v : fw.jxbVersions) r->add_jxb_version(v);
  r->set_abb_version(fw.abbVersion);
  r->set_wsb_version(fw.wsbVersion);
  r->set_wib_version(fw.wibVersion);
  return grpc::Status::OK;
}

grpc::Status CommUISyncgRPCServiceImpl::getDeviceInfo(Ctx*, const pb::getDeviceInfoRequest* q,
                                                      pb::getDeviceInfoResponse* r) {
  r->set_name(q->name());
  r->set_description("");
  RobotInterface* ri = m_robot->getRobotInterface();
  if (ri != nullptr) {
    for (const auto& dev : ri->m_tools) {
      if (dev != nullptr && dev->name() == q->name()) {
        r->set_version(dev->version());
        r->set_error_code(1);
        return grpc::Status::OK;
      }
    }
  }
  r->set_error_code(0);
  r->set_error_msg("Not found device");
  return grpc::Status::OK;
}

grpc::Status CommUISyncgRPCServiceImpl::getRobotSysTime(Ctx*, const Empty*, pb::getRobotSysTimeResponse* r) {
  const std::time_t now = std::time(nullptr);
  _QZV_INFO(" current system time rawTime = {}", static_cast<long long>(now));
  std::tm local{};
  localtime_r(&now, &local);
  r->set_result(true);
  r->set_sys_time(static_cast<std::uint32_t>(now));
  // Hours from local time to UTC (UTC+8 gives -8).
  r->set_diff_time(-static_cast<std::int64_t>(local.tm_gmtoff / 3600));
  return grpc::Status::OK;
}

grpc::Status CommUISyncgRPCServiceImpl::getRobotRunAbsDir(Ctx*, const Empty*, pb::getAbsDirResponse* r) {
  const std::string& cfgPath = m_db->m_robotData.config_path;
  if (cfgPath.empty()) {
    return refuseInStatus(r, grpc::StatusCode::FAILED_PRECONDITION, "the configuration path is not known yet");
  }
  // The folder that holds the configuration folder "specs": an absolute
  // configuration path is taken as it is, a relative one from the working folder.
  const std::size_t at = cfgPath.rfind("specs");
  std::filesystem::path dir(at == std::string::npos ? cfgPath : cfgPath.substr(0, at));
  if (dir.is_relative()) {
    std::error_code ec;
    const std::filesystem::path cwd = std::filesystem::current_path(ec);
    if (ec) {
      return refuseInStatus(r, grpc::StatusCode::INTERNAL, "the working folder cannot be read: " + ec.message());
    }
    dir = cwd / dir;
  }
  std::string text = dir.lexically_normal().string();
  if (text.empty() || text.back() != '/') text += '/';
  r->set_abs_dir(text);
  r->set_result(true);
  _QZV_INFO("result = {:d}, robot run directory = {:s}\n", 1, r->abs_dir());
  return grpc::Status::OK;
}

grpc::Status CommUISyncgRPCServiceImpl::getToolMassCaliRet(Ctx*, const Empty*, pb::toolMassCaliResponse* r) {
  std::array<double, 13> v{};
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = std::atomic_ref<double>(m_db->m_toolMassCaliResult[i]).load();
  r->set_mass(v[0]);
  for (int i = 1; i <= 3; ++i) r->add_massofcenter(v[static_cast<std::size_t>(i)]);
  // I is row-major in elements 4..12: I(1,1), I(2,2), I(3,3), I(1,2), I(1,3), I(2,3).
  for (std::size_t k : {4u, 8u, 12u, 5u, 6u, 9u}) r->add_inertial(v[k]);
  return grpc::Status::OK;
}

namespace {

// The call's deadline on the steady clock (none: the query's own bound holds).
std::chrono::steady_clock::time_point steadyDeadline(const grpc::ServerContext* ctx) {
  const auto deadline = ctx->deadline();
  if (deadline == std::chrono::system_clock::time_point::max()) return std::chrono::steady_clock::time_point::max();
  const auto left = deadline - std::chrono::system_clock::now();
  // Far deadlines are as none (no overflow on the other clock).
  if (left > std::chrono::hours(24)) return std::chrono::steady_clock::time_point::max();
  return std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(left);
}

}  // namespace

grpc::Status CommUISyncgRPCServiceImpl::queryHistoryData(Ctx* ctx, const pb::QueryHistoryRequest* q,
                                                         pb::QueryHistoryResponse* r) {
  const std::shared_ptr<DBInterface> db = m_db->m_history.historyDb();
  proto::ReturnValue* rt = r->mutable_rt();
  const std::string table = m_db->m_history.findTableByAlias(q->table_name());
  if (table.empty() || db == nullptr) {
    return _QzvGrpcServerErrorHandler(rt, __FILE__, __LINE__, QZV_FAULT, "Failed to find table by alias [{}]",
                                      q->table_name());
  }
  // Queries and folder listings hold a server thread each: only a few run at once,
  // so the operator's other calls always find a thread.
  const GrpcSlowCall slot(ctx != nullptr ? ctx->peer() : std::string());
  if (!slot.taken()) return slot.refusal("a history query");
  // The query ends when the caller stops waiting: its deadline, its cancellation, the
  // server's stop (which cancels the calls in flight) or helmsman's end (the running
  // flag cleared by a stop signal), so it never holds a server thread or the end.
  QueryCaller caller;
  caller.deadline = steadyDeadline(ctx);
  const bool watchEnd = m_db->isRunning();
  CQzvDatabase* const robotDb = m_db;
  caller.gaveUp = [ctx, robotDb, watchEnd] { return ctx->IsCancelled() || (watchEnd && !robotDb->isRunning()); };
  std::vector<DatabaseValue> rows;
  QzvSt st = QZV_OK;
  std::string why;
  switch (q->QueryCondition_case()) {
    case pb::QueryHistoryRequest::kSelectAll: st = db->query(table, std::string(), &rows, &why, caller); break;
    case pb::QueryHistoryRequest::kSelectTimePeriod:
      st = db->query(table, q->select_time_period().time_bgn(), q->select_time_period().time_end(), &rows, &why,
                     caller);
      break;
    case pb::QueryHistoryRequest::kSelectRaw:
      st = db->query(table, q->select_raw().raw_condition(), &rows, &why, caller);
      break;
    default: break;
  }
  if (st != QZV_OK) {
    return _QzvGrpcServerErrorHandler(rt, __FILE__, __LINE__, st, "Failed to query the history: {}",
                                      why.empty() ? std::string("the query failed") : why);
  }
  // The texts move into the reply: the rows are held once.
  for (std::size_t i = 0; i < rows.size(); ++i) {
    pb::HistoryData* h = r->add_result();
    h->set_timestamp(std::move(rows[i].time));
    h->set_data(std::move(rows[i].value));
    if ((i + 1) % 50 == 0) std::this_thread::sleep_for(std::chrono::microseconds(10));
  }
  return _QzvGrpcServerOKHandler(rt);
}

}  // namespace qzv
