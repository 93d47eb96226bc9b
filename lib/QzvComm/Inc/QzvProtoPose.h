#pragma once
// Conversions between helmsman's value types and the shared protobuf messages
// (Pose, ProtoVectorXd), and log printing of such values. Values are copied
// unchanged (metres, quaternions as (w, x, y, z), vectors in element order),
// except that a pose's quaternion becomes a rotation only when it is one.
#include <string>
#include <vector>

#include <Eigen/Core>
#include <google/protobuf/repeated_field.h>

#include "CommonDefs.pb.h"
#include "QzvFrame.h"

namespace qzv {

void _QzvFrameToProtoPose(QzvFrame const& frame, proto::Pose* pose);
// The frame of a pose that came from outside: position as given, rotation from
// the quaternion checked and normalised (QzvFrame::setUnitRotVec). False, and
// the frame unchanged, when the quaternion is not a unit quaternion (or frame
// is null); the caller refuses what carried the pose, naming it.
[[nodiscard]] bool _ProtoPoseToQzvFrame(proto::Pose const& pose, QzvFrame* frame);

// Writes the vector into the repeated field, which is resized to the vector's
// length: a field reused from an earlier, longer message carries no stale
// values at its tail. Resizing keeps the field's storage, so steady-state use
// allocates nothing.
template <typename Vec, typename Field>
void _VectorXdQzvToProto(Vec const& v, Field* field) {
  if (field == nullptr) return;
  int n = static_cast<int>(v.size());
  field->Resize(n, 0.0);
  for (int i = 0; i < n; ++i) field->Set(i, v(i));
}

// Resizes the vector to the field's element count (reallocating only when the
// count changes) and copies all elements.
template <typename Field, typename Vec>
void _VectorXdProtoToQzv(Field const& field, Vec* v) {
  if (v == nullptr) return;
  int n = field.size();
  if (v->size() != n) v->resize(n);
  for (int i = 0; i < n; ++i) (*v)(i) = field.Get(i);
}

void _PrintProtoPose(proto::Pose const& pose, std::string const& title);
void _PrintProtoVector(proto::ProtoVectorXd const& vec, std::string const& title, char const* prefix);
void _PrintQzvFrame(QzvFrame& frame, std::string const& title);
void _PrintQzvFrame(std::vector<QzvFrame>& frames, std::string const& title);

}  // namespace qzv
