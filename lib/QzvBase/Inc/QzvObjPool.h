#pragma once
// The pool of scene objects: one record per object category (detected by the
// vision computer or defined by the scene configuration), each with a list of
// object instances. An object is addressed by the identifier name[index]; a
// name alone addresses index 0.
//
// Every operation except encodeID and decodeID holds the pool's mutex for its
// whole run. Query results are copies into caller storage; a caller that keeps
// its containers between calls gets its answers without heap allocation once
// they are large enough.
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <Eigen/Core>

#include "QzvCoordinate.h"
#include "QzvFrame.h"
#include "QzvObjState.h"
#include "QzvStatus.h"

namespace qzv {

class QzvObjPool {
public:
  QzvObjPool() = default;
  virtual ~QzvObjPool() = default;
  QzvObjPool(const QzvObjPool&) = delete;
  QzvObjPool& operator=(const QzvObjPool&) = delete;

  // ---- Identifiers (no lock) ----
  static std::string encodeID(const std::string& name, int index);
  static QzvSt decodeID(const std::string& id, std::string* name, int* index);

  // ---- Building and updating ----
  // Adds a configured scene object (any record with a text `name` and a
  // QzvFrame `poseWrd`, its pose in the world) as a new category with one
  // valid object at index 0 in the world frame. A category of that name
  // already present is refused.
  template <class ObjParams>
  QzvSt createObjectFromParams(const ObjParams& params) {
    return addConfiguredObject(params.name, params.poseWrd);
  }
  // Merges one category of a detection reply: replaces the category when the
  // reply's first object is valid, removes it when the reply has no objects
  // or an invalid first one, appends it when it is new.
  QzvSt updateObjInfo(const QzvObjState& state);
  // Removes every category.
  QzvSt clear();

  // ---- Queries ----
  // The whole record of the category with exactly this name (not an identifier).
  QzvSt copyObjInfo(const std::string& name, QzvObjState* out, bool* found) const;
  // For the control cycle: the pose of the first object of the category with
  // exactly this name, without waiting and without allocating. False when a
  // writer holds the pool at that moment: then nothing is touched and the
  // caller keeps what it read last. True otherwise, with *found (a category
  // with at least one object) and, when found, *pose set.
  bool tryFirstPose(std::string_view name, QzvFrame* pose, bool* found) const;
  // Per-object queries by identifier: found is set false first; a missing
  // category or an index outside its list leaves found false and out
  // untouched with QZV_OK.
  QzvSt getObjectKeyPoints(const std::string& id, std::vector<Eigen::Vector2d>* out, bool* found) const;
  QzvSt getObjectKeyPointsPos(const std::string& id, std::vector<Eigen::Vector3d>* out, bool* found) const;
  QzvSt getObjectCustomData(const std::string& id, double* out, bool* found) const;
  // The int value, truncated toward zero from the held double.
  QzvSt getObjectCustomData(const std::string& id, int* out, bool* found) const;
  // The object's name text.
  QzvSt getObjectCustomData(const std::string& id, std::string* out, bool* found) const;
  // The object's pose with its reference: world origin (coordinate id 0) or
  // one of the cameras (1 to 3); any other coordinate id is refused.
  QzvSt getObjectCoord(const std::string& id, QzvCoordinate* out, bool* found) const;
  int getObjectCategoryNum() const;
  int getObjectIDNum() const;
  // Appends the identifier of every object (not cleared first).
  QzvSt getObjectIDList(std::vector<std::string>* out) const;

private:
  QzvSt addConfiguredObject(const std::string& name, const QzvFrame& poseWrd);
  // The category of that name, or null. Caller holds the mutex.
  const QzvObjState* findLocked(const std::string& name) const;
  // Decodes the identifier and looks the instance up; null when not found.
  // Caller holds the mutex. A malformed identifier returns its failure.
  QzvSt findInstanceLocked(const char* function, const std::string& id, const QzvObjMetaData** meta) const;

  std::vector<QzvObjState> m_objStates;
  mutable std::mutex m_mutex;
};

}  // namespace qzv
