// Links the operator service into the program: the comm object creates it
// for the robot and registers it on its gRPC server before the file service.
#include <memory>

#include "CRobotComm.h"
#include "CommUISyncgRPCServiceImpl.h"

namespace {
const bool k_operatorServiceRegistered = [] {
  qzv::CRobotComm::setOperatorServiceFactory([](qzv::CRobot* robot) -> std::unique_ptr<grpc::Service> {
    return std::make_unique<qzv::CommUISyncgRPCServiceImpl>(robot);
  });
  return true;
}();
}  // namespace
