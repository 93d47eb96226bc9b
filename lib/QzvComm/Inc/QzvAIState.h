#pragma once
// What the vision/AI computer reports (ProtoAIStateData) as helmsman's
// record, and the conversions between the two. The object entries are the
// scene-object records of the foundation (QzvObjState, QzvObjMetaData).
#include <cstdint>
#include <string>
#include <vector>

#include <Eigen/Core>

#include "CameraIntrParams.h"
#include "QzvFrame.h"
#include "QzvObjState.h"
#include "QzvStatus.h"

namespace proto {
class ProtoAIStateData;
}

namespace qzv {

struct QzvAIStateData {
  std::int32_t aiState = 0;
  std::vector<QzvObjState> objStates;
  std::int32_t revSnapshotIndex = 0;
  CameraIntrParams camera;
  std::int32_t cameraId = -1;
  double time = 0.0;
};

QzvSt _ProtoToAIState(proto::ProtoAIStateData const& msg, QzvAIStateData* data);
QzvSt _AIStateToProto(QzvAIStateData const& data, proto::ProtoAIStateData* msg);

}  // namespace qzv
