#pragma once
// helmsman's two network paths: the robot state published on the state
// channel every 10 control ticks, and the gRPC server (remote file service;
// the operator service joins it when it exists) with the client of the
// vision/AI computer, which the "gRPC" task polls every 10 ms.
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "CPtSystem.h"
#include "QzvRobotState.h"
#include "QzvStatus.h"

namespace grpc {
class Service;
}  // namespace grpc

namespace qzv {

class CQzvDatabase;
class CRobot;
class CommAIRPCClient;
class QzvGrpcServer;
class RemoteFileSystemServer;
struct RobotStateSnapshot;

class CRobotComm {
public:
  CRobotComm();
  virtual ~CRobotComm();
  CRobotComm(const CRobotComm&) = delete;
  CRobotComm& operator=(const CRobotComm&) = delete;

  /// Maker of the operator service that init registers on the gRPC server
  /// before the file service (set once at program start; none: no operator service).
  using OperatorServiceFactory = std::function<std::unique_ptr<grpc::Service>(CRobot*)>;
  static void setOperatorServiceFactory(OperatorServiceFactory factory);

  /// Gives the file service helmsman's judge of what a write stores: a plan file
  /// (a name ending in ".plan") whose text names a plan as no plan may be named is
  /// refused with the reason, as loading would refuse it. init calls it.
  static void guardFileService(RemoteFileSystemServer* service);

  [[nodiscard]] QzvSt init(CRobot* robot);
  [[nodiscard]] QzvSt periodicPubRobotState(CRobot* robot);
  [[nodiscard]] QzvSt thread_commgRPC();
  [[nodiscard]] static QzvSt thread_mapQueryLoop();
  /// Stops the server and releases what init made, also after an init that failed half way.
  QzvSt uninit();

  /// Fills the state record from a cycle snapshot and the database (no sending).
  void fillRobotState(const RobotStateSnapshot& snap, CRobot* robot);
  const QzvRobotState& robotState() const { return m_robotState; }
  bool isInitialized() const { return m_isInitialized; }

private:
  bool m_isInitialized = false;
  CQzvDatabase* m_database = nullptr;
  std::unique_ptr<CommRobotStatePub> m_statePub;
  QzvRobotState m_robotState;
  SystemPlanData m_planInfo;  // the publishing task's copy of the primitive system's status
  std::unique_ptr<CommAIRPCClient> m_rpcClient;
  std::unique_ptr<grpc::Service> m_operatorService;      // outlive the server (declared first)
  std::unique_ptr<RemoteFileSystemServer> m_fileService;
  std::unique_ptr<QzvGrpcServer> m_rpcServer;
};

}  // namespace qzv
