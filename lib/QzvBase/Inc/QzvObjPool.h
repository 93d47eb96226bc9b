#pragma once
// The pool of scene objects: one record per object category (detected by the
// vision computer or defined by the scene configuration), each with a list of
// object instances. An object is addressed by the identifier name[index]; a
// name alone addresses index 0.
//
// The pool's contents are one immutable version at a time, published through
// an atomic pointer. Readers (the control cycle's primitives and plan
// operations, and the jobs they start) never lock and never wait: each query
// pins the version it reads, copies what it needs into caller storage and lets
// go. A caller that keeps its containers between calls gets its answers
// without heap allocation once they are large enough.
//
// Writers build the next version off the control thread (prepareUpdate,
// prepareClear: the whole merge, in time linear in the pool's categories and
// the update) and the control thread installs it with one pointer exchange
// (install), so the size of an update never shows in the cycle's time. The
// replaced version is freed by the update when the writer lets it go, off the
// cycle, once no reader still reads it. updateObjInfo, clear and
// createObjectFromParams prepare and install at once, for start-up and tools.
#include <atomic>
#include <cstdint>
#include <memory>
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
  QzvObjPool();
  virtual ~QzvObjPool();
  QzvObjPool(const QzvObjPool&) = delete;
  QzvObjPool& operator=(const QzvObjPool&) = delete;

  // ---- Identifiers (no lock) ----
  static std::string encodeID(const std::string& name, int index);
  static QzvSt decodeID(const std::string& id, std::string* name, int* index);

  // ---- Building and updating ----
  // Most categories a pool holds; an update that would hold more is refused.
  static constexpr std::size_t k_maxCategories = 8192;
  // Most names an update logs one by one as new ("added [...] into object
  // map"); the rest of a large update's new names are counted in one line.
  static constexpr std::size_t k_maxLoggedNewNames = 16;

  // A version of the pool made off the control thread, waiting to be installed;
  // once installed it holds the version it replaced and frees it when it is let
  // go (off the cycle; see the class comment). Move-only.
  class Update {
  public:
    Update();
    ~Update();
    Update(Update&& other) noexcept;
    Update& operator=(Update&& other) noexcept;
    Update(const Update&) = delete;
    Update& operator=(const Update&) = delete;
    // A version made and not installed yet.
    bool pending() const;
    // Of the version made (before install): number of categories and of objects,
    // and the identifier of every object appended to out, as getObjectIDList gives them.
    int categoryNum() const;
    int idNum() const;
    void appendIDList(std::vector<std::string>* out) const;

  private:
    friend class QzvObjPool;
    struct Version;
    void release() noexcept;
    const QzvObjPool* m_pool = nullptr;
    Version* m_version = nullptr;  // owned: the new version, or after install the replaced one
    const Version* m_base = nullptr;
    std::uint64_t m_baseSerial = 0;
    bool m_installed = false;
  };

  // Off the control thread: the version the pool would hold after merging the
  // categories in order, as updateObjInfo merges each; the pool is not changed.
  // Refused (out left empty) for an empty name, or when the pool would hold more
  // than k_maxCategories categories.
  QzvSt prepareUpdate(std::vector<QzvObjState> states, Update* out) const;
  // Off the control thread: the empty version.
  QzvSt prepareClear(Update* out) const;
  // The control thread: puts the version in place with one pointer exchange;
  // no allocation, no lock, no wait. False, changing nothing, when the update
  // holds no pending version or the pool has had another version installed since
  // the update was prepared (prepare it again).
  bool install(Update& update) noexcept;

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
  // The whole record of the category with exactly this name (not an identifier),
  // copied into `out` in place: element by element into the storage `out` has,
  // instances it needs no more kept in its room (QzvObjState::m_room) for later
  // copies, so that nothing is freed and, once `out` has room, nothing is
  // allocated. A record with reserved room (reserveRoom) takes no category
  // beyond it: more instances, or an instance with more key points, key-point
  // positions or grasp poses, or a longer text than the room holds, is refused
  // with the count and the limit, `out` left as it was and *found false.
  QzvSt copyObjInfo(const std::string& name, QzvObjState* out, bool* found) const;
  // Off the control cycle: makes room in `record` for copies of up to `instances`
  // instances of up to `keyPoints` key points (and as many key-point positions and
  // grasp poses) and texts of up to `textChars` characters, and bounds the copies
  // into it to that room.
  static void reserveRoom(QzvObjState* record, std::size_t instances, std::size_t keyPoints, std::size_t textChars);
  // For the control cycle: the pose of the first object of the category with
  // exactly this name, without waiting and without allocating. Always true
  // (a reader never finds the pool busy), with *found (a category with at
  // least one object) and, when found, *pose set.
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
  class Pin;
  QzvSt addConfiguredObject(const std::string& name, const QzvFrame& poseWrd);
  // Decodes the identifier and looks the instance up in the version; null when
  // not found. A malformed identifier returns its failure.
  static QzvSt findInstance(const char* function, const Update::Version& version, const std::string& id,
                            const QzvObjMetaData** meta);
  // Prepares and installs at once; the writers of this kind take m_writeMutex.
  QzvSt installNow(Update& update, const char* function);
  // Frees a version that was replaced, once no reader still reads it.
  void retire(Update::Version* version) const noexcept;

  std::atomic<Update::Version*> m_version;      // the published version, never null
  mutable std::atomic<int> m_readers{0};        // queries in progress
  mutable std::atomic<std::uint64_t> m_nextSerial{1};
  std::mutex m_writeMutex;                      // updateObjInfo, clear, createObjectFromParams
  mutable std::mutex m_retiredMutex;            // versions whose readers had not gone yet
  mutable std::vector<Update::Version*> m_retired;
};

}  // namespace qzv
