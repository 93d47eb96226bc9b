#pragma once
// helmsman's two network paths: the robot state published on the state
// channel every 10 control ticks, and the gRPC server (remote file service;
// the operator service joins it when it exists) with the client of the
// vision/AI computer, which the "gRPC" task polls every 10 ms.
#include <memory>

#include "QzvRobotState.h"
#include "QzvStatus.h"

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

  [[nodiscard]] QzvSt init(CRobot* robot);
  [[nodiscard]] QzvSt periodicPubRobotState(CRobot* robot);
  [[nodiscard]] QzvSt thread_commgRPC();
  [[nodiscard]] static QzvSt thread_mapQueryLoop();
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
  std::unique_ptr<CommAIRPCClient> m_rpcClient;
  std::unique_ptr<QzvGrpcServer> m_rpcServer;
};

}  // namespace qzv
