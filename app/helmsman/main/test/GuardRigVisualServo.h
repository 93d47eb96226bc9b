#pragma once
// The visual-servo rows of the primitive cycle-guard table: a hand camera on the
// arm's last link (CAMID_0) and a camera fixed in the world (CAMID_1), both with
// the visual-servo tests' intrinsics, an object that stands still in the world,
// and the vision computer as a detection peer on 127.0.0.1 that the AI client
// asks between cycles (outside the guard), every 20 cycles, for what the
// simulated camera sees of the object from where the arm is now; the client puts
// the answer into the scene-object pool the primitive reads. Each run's camera
// goal is a few centimetres and degrees from where the arm stands, so a run
// reaches it within the table's cycles.
#include <memory>
#include <string>

#include "CPrimitiveBase.h"
#include "PtConfigParams.h"
#include "GuardRigContact.h"
#include "QzvObjPool.h"

namespace qzv::vsguard {

enum class Servo {
  PointIBVS,
  LineIBVS,
  DynaPointIBVS,
  VisualTrack,
  PBVSEIH,
  PNPVS,
  Pbvs,
  Partitioned,
  PBVSPIH,
  IbvsExp,
  VisualServo
};

// The cameras, the object, the peer's client and the detections made so far of one run.
class Scene;

/// The primitive's configuration as its library's tests write it.
PtConfigParams config(Servo servo);
/// The cameras and the object of `servo` on `sim`, the AI client on the peer, the first
/// detection in `pool` and the primitive's inputs (the scene goes to `*scene`).
void prepare(Servo servo, std::shared_ptr<Scene>* scene, pttest::GuardSim& sim, QzvObjPool& pool, CPrimitiveBase& pt);
/// Between cycles: the observer's view of the arm (camera, flange and TCP poses, the TCP
/// twist) and, every 20 cycles, a detection asked of the peer.
void world(Scene& scene, pttest::GuardSim& sim, int cycle);
/// Empty once the run has brought the camera (or the TCP) where the object's view wants
/// it and the primitive says so; else what is missing.
std::string workLeft(const Scene& scene, const pttest::GuardSim& sim, const CPrimitiveBase& pt);

// The table's row parts for a rig type with members `visualServo`, `sim` and `objects`.
template <class Rig>
auto inputsOf(Servo servo) {
  return [servo](Rig& rig, CPrimitiveBase& pt) { prepare(servo, &rig.visualServo, rig.sim, rig.objects, pt); };
}
template <class Rig>
void worldOf(Rig& rig, int cycle) {
  world(*rig.visualServo, rig.sim, cycle);
}
template <class Ran>
std::string workOf(const Ran& r) {
  return workLeft(*r.rig.visualServo, r.rig.sim, r.pt);
}

}  // namespace qzv::vsguard
