/*
 * Translates AI state data between its protobuf message and the program's own record, in both
 * directions. Reading builds the complete object list in a local vector and touches the caller's
 * record only after the last pose has passed its check. Writing empties the repeated fields before
 * refilling them, so one message object can serve many sends. Both directions pair the same
 * fields, with the poses delegated to the QzvProtoPose conversions.
 */
#include "QzvAIState.h"

#include <cmath>
#include <limits>

#include "AIState.pb.h"
#include "QzvProtoPose.h"

namespace qzv {

namespace {
// Truncation toward zero; values beyond the 32-bit range saturate and NaN gives 0
// (a plain conversion of such values is undefined).
std::int32_t toInt32(double v) {
  // NaN must be caught first: it fails both range comparisons below and would reach the cast.
  if (std::isnan(v)) return 0;
  // Both limits are exactly representable as double. For example 2.9 gives 2, -2.9 gives -2, and
  // 3e9 gives 2147483647.
  if (v >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
  if (v <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(v);
}
}  // namespace

QzvSt _ProtoToAIState(proto::ProtoAIStateData const& msg, QzvAIStateData* data) {
  if (data == nullptr) return _QZV_ERROR(QZV_FAULT, "Invalid input param");
  // The objects first: a pose whose quaternion is no rotation refuses the whole
  // message, and *data stays as it was.
  std::vector<QzvObjState> objects;
  // The count is known in advance, so the vector does not have to move its elements as it grows.
  objects.reserve(static_cast<std::size_t>(msg.recv_meta_data_size()));
  for (auto const& meta : msg.recv_meta_data()) {
    QzvObjState st;
    st.m_objName = meta.recv_obj_name();
    // The message side has no counterpart for this value: reading sets it to 0 and
    // _AIStateToProto() does not write it.
    st.m_objNum = 0;
    st.m_detectedTime = meta.detected_time();
    for (auto const& o : meta.obj_meta_data()) {
      QzvObjMetaData md;
      // The order is x_min, y_min, x_max, y_max; _AIStateToProto() reads the box back by the same
      // indices 0 to 3.
      md.m_bbox = {o.bbox().x_min(), o.bbox().y_min(), o.bbox().x_max(), o.bbox().y_max()};
      for (auto const& k : o.kpts()) md.m_kpts.emplace_back(k.x(), k.y());
      for (auto const& k : o.kpts_pos()) md.m_kptsPos.emplace_back(k.x(), k.y(), k.z());
      if (!_ProtoPoseToQzvFrame(o.obj_pose(), &md.m_objPose)) {
        auto const& q = o.obj_pose().quat();
        // The precision in {:.64s} cuts the name to 64 characters, so a very long name in a
        // message cannot flood the log.
        return _QZV_ERROR(QZV_FAULT, "the object pose quaternion ({}, {}, {}, {}) of [{:.64s}] is not a unit quaternion",
                          q.w(), q.x(), q.y(), q.z(), meta.recv_obj_name());
      }
      for (auto const& g : o.grasp_pose()) {
        QzvFrame f;
        // One bad grasp pose is enough to refuse the message; it is not skipped, since the caller
        // would then get a shorter list without notice.
        if (!_ProtoPoseToQzvFrame(g, &f)) {
          return _QZV_ERROR(QZV_FAULT, "a grasp pose quaternion ({}, {}, {}, {}) of [{:.64s}] is not a unit quaternion",
                            g.quat().w(), g.quat().x(), g.quat().y(), g.quat().z(), meta.recv_obj_name());
        }
        md.m_graspPoses.push_back(f);
      }
      // The list is taken whole or not at all: with 5 or 7 values, say, m_uncertainty keeps the
      // values it was constructed with.
      if (o.uncertainty_size() == 6) {
        for (int i = 0; i < 6; ++i) md.m_uncertainty[static_cast<std::size_t>(i)] = o.uncertainty(i);
      }
      md.m_coordinateId = o.coordinate_id();
      md.m_isValid = o.valid();
      md.m_doubleValue = o.double_value();
      // The record holds this integer as a double. A 32-bit integer fits exactly, so a value read
      // here and written back through toInt32() is unchanged.
      md.m_intValue = static_cast<double>(o.int_value());
      md.m_name = o.name();
      st.m_objMetaData.push_back(std::move(md));
    }
    objects.push_back(std::move(st));
  }
  // Nothing below can refuse the message, so the record is never left half old and half new by a
  // rejected pose.
  data->aiState = msg.ai_state();
  data->objStates = std::move(objects);
  data->cameraId = msg.camera_id();
  auto const& cam = msg.camera_model();
  data->camera.width = cam.width();
  data->camera.height = cam.height();
  data->camera.fx = cam.fx();
  data->camera.fy = cam.fy();
  // The message's ppx and ppy correspond to the record's cx and cy; the writer makes the same
  // pairing.
  data->camera.cx = cam.ppx();
  data->camera.cy = cam.ppy();
  data->camera.depthScale = cam.depth_scale();
  data->time = msg.time();
  return QZV_OK;
}

QzvSt _AIStateToProto(QzvAIStateData const& data, proto::ProtoAIStateData* msg) {
  if (msg == nullptr) return _QZV_ERROR(QZV_FAULT, "Invalid input param");
  msg->set_ai_state(data.aiState);
  // Without this, a reused message would keep its earlier objects and the new ones would be
  // appended after them.
  msg->mutable_recv_meta_data()->Clear();
  for (auto const& st : data.objStates) {
    auto* meta = msg->add_recv_meta_data();
    meta->set_recv_obj_name(st.m_objName);
    meta->set_detected_time(st.m_detectedTime);
    meta->mutable_obj_meta_data()->Clear();
    for (auto const& md : st.m_objMetaData) {
      auto* o = meta->add_obj_meta_data();
      auto* bb = o->mutable_bbox();
      bb->set_x_min(md.m_bbox[0]);
      bb->set_y_min(md.m_bbox[1]);
      bb->set_x_max(md.m_bbox[2]);
      bb->set_y_max(md.m_bbox[3]);
      o->mutable_kpts()->Clear();
      for (auto const& k : md.m_kpts) {
        auto* p = o->add_kpts();
        p->set_x(k(0));
        p->set_y(k(1));
      }
      o->mutable_kpts_pos()->Clear();
      for (auto const& k : md.m_kptsPos) {
        auto* p = o->add_kpts_pos();
        p->set_x(k(0));
        p->set_y(k(1));
        p->set_z(k(2));
      }
      _QzvFrameToProtoPose(md.m_objPose, o->mutable_obj_pose());
      o->mutable_grasp_pose()->Clear();
      for (auto const& g : md.m_graspPoses) _QzvFrameToProtoPose(g, o->add_grasp_pose());
      // The six values replace the list, so a reused message never carries more than six.
      o->clear_uncertainty();
      for (double u : md.m_uncertainty) o->add_uncertainty(u);
      o->set_coordinate_id(md.m_coordinateId);
      o->set_double_value(md.m_doubleValue);
      o->set_valid(md.m_isValid);
      // A fractional value loses its fraction here, so 7.8 is sent as 7.
      o->set_int_value(toInt32(md.m_intValue));
      o->set_name(md.m_name);
    }
  }
  msg->set_camera_id(data.cameraId);
  auto* cam = msg->mutable_camera_model();
  cam->set_width(data.camera.width);
  cam->set_height(data.camera.height);
  cam->set_ppx(data.camera.cx);
  cam->set_ppy(data.camera.cy);
  cam->set_fx(data.camera.fx);
  cam->set_fy(data.camera.fy);
  cam->set_depth_scale(data.camera.depthScale);
  msg->set_time(data.time);
  return QZV_OK;
}

}  // namespace qzv
