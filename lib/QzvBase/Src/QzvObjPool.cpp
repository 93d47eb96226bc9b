/*
 * Keeps named objects, each with a list of instances, in immutable versions that queries read
 * without taking a lock. A writer prepares a complete new version beside the current one, and
 * install swaps it in by a compare-exchange that succeeds only if the version it was built from is
 * still current. Queries hold a Pin, which counts them in m_readers; a replaced version is deleted
 * once that count is seen at zero, or parked in m_retired if this takes too long. Identifiers of
 * the form name[index] select one instance, and a missing object is reported through a found flag,
 * not as an error.
 */
#include "QzvObjPool.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <string_view>
#include <thread>
#include <unordered_map>

#include "QzvDebugLog.h"
#include "QzvExcerpt.h"

namespace qzv {

// Counterpart of decodeID: "cup" and 2 give "cup[2]". A name should hold no '[' of its own, since
// splitID cuts at the first one: "a[b" gives "a[b[0]", whose index text "b" is refused.
std::string QzvObjPool::encodeID(const std::string& name, int index) {
  return name + "[" + std::to_string(index) + "]";
}

namespace {

// Decimal integer at the start of text: leading blanks and one sign allowed,
// reading stops at the first non-digit. False when there is no digit or the
// value has no 32-bit form.
bool readIndex(const std::string& text, std::size_t from, std::size_t to, int* out) {
  // The casts to unsigned char here and below are needed because the character tests are undefined
  // for negative char values.
  std::size_t i = from;
  while (i < to && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  if (i < to && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  std::int64_t value = 0;
  std::size_t digits = 0;
  while (i < to && std::isdigit(static_cast<unsigned char>(text[i]))) {
    value = value * 10 + (text[i] - '0');
    // Checked at each digit, so the 64-bit value cannot overflow however long the text is.
    // 2147483648 still passes here because it is valid with a minus sign; the test after the
    // negation refuses it as a positive number.
    if (value > 2147483648LL) return false;
    ++i;
    ++digits;
  }
  // Catches an empty index as in "cup[]" and a lone sign; *out is left untouched on every failure.
  if (digits == 0) return false;
  if (negative) value = -value;
  if (value > 2147483647LL) return false;
  *out = static_cast<int>(value);
  return true;
}

enum class DecodeFault { none, leftBracket, format, rightBracket, index };

// Splits an identifier into the length of its name and its index, without
// reporting and without allocating.
DecodeFault splitID(const std::string& id, std::size_t* nameLen, int* index) {
  *nameLen = id.size();
  *index = 0;
  // An empty identifier is accepted as an empty name with index 0.
  if (id.empty()) return DecodeFault::none;
  const std::size_t l = id.find('[');
  const std::size_t r = id.find(']');
  // Without brackets the whole text is the name and the index stays 0, so "cup" means the same
  // instance as "cup[0]". "cup]" is a fault.
  if (l == std::string::npos) return r != std::string::npos ? DecodeFault::leftBracket : DecodeFault::none;
  if (l == 0) return DecodeFault::format;
  if (r == std::string::npos) return DecodeFault::rightBracket;
  // A ']' in front of the '[' belongs to the name: for "a]b[2]" r is 1 and l is 3, so reading runs
  // to the end of the text, stops at the last ']' and gives 2 with the name "a]b".
  const std::size_t end = r > l ? r : id.size();
  if (!readIndex(id, l + 1, end, index)) return DecodeFault::index;
  *nameLen = l;
  return DecodeFault::none;
}

}  // namespace

// Turns the fault found by splitID into a reported error. Both outputs are written only on
// success, so a caller's earlier values survive a malformed identifier.
QzvSt QzvObjPool::decodeID(const std::string& id, std::string* name, int* index) {
  if (name == nullptr || index == nullptr) return _QZV_ERROR(QZV_FAULT);
  std::size_t nameLen = 0;
  int value = 0;
  switch (splitID(id, &nameLen, &value)) {
    case DecodeFault::leftBracket:
      return _QZV_ERROR(QZV_FAULT, "cannot find left bracket in object ID [{:s}]", excerpt(id));
    case DecodeFault::format: return _QZV_ERROR(QZV_FAULT, "object ID [{:s}] format is not correct", excerpt(id));
    case DecodeFault::rightBracket:
      return _QZV_ERROR(QZV_FAULT, "cannot find right bracket in object ID [{:s}]", excerpt(id));
    case DecodeFault::index:
      return _QZV_ERROR(QZV_FAULT, "the index in object ID [{:s}] is not a 32-bit decimal integer", excerpt(id));
    case DecodeFault::none: break;
  }
  name->assign(id, 0, nameLen);
  *index = value;
  return QZV_OK;
}

// One version of the pool's contents; never changed once published. Its
// categories are shared with the versions before and after it that hold them
// unchanged, so a version costs the pool's pointers and the update's objects.
struct QzvObjPool::Update::Version {
  // The states are shared and const, so copying this vector for the next version copies pointers,
  // not objects.
  std::vector<std::shared_ptr<const QzvObjState>> states;  // insertion order
  // The keys point into the strings owned by states. Moving the shared pointers leaves those
  // strings in place, but an entry must not outlive its state.
  std::unordered_map<std::string_view, std::size_t> index;  // name (viewed in states) -> position
  std::size_t ids = 0;                                       // objects over all categories
  std::uint64_t serial = 0;                                  // unique per version made

  // The pointer returned stays valid as long as this version does, so callers use it only under
  // their Pin.
  const QzvObjState* find(std::string_view name) const {
    const auto it = index.find(name);
    return it == index.end() ? nullptr : states[it->second].get();
  }
  // Must run after the last change to states, because positions shift when entries are removed. It
  // also renews ids, which lets the counting queries answer without a loop.
  void reindex() {
    index.clear();
    index.reserve(states.size());
    ids = 0;
    for (std::size_t i = 0; i < states.size(); ++i) {
      index.emplace(std::string_view(states[i]->m_objName), i);
      ids += states[i]->m_objMetaData.size();
    }
  }
};

// The version a query reads, held for the query's run: a writer frees a
// replaced version only once no query is in progress.
class QzvObjPool::Pin {
public:
  explicit Pin(const QzvObjPool& pool) : m_pool(pool) {
    // Count first, then load. A writer swaps the pointer first and then reads the count, so it
    // either sees this reader or the reader gets the new version; the sequentially consistent
    // order of all four operations is what guarantees this.
    m_pool.m_readers.fetch_add(1, std::memory_order_seq_cst);
    m_version = m_pool.m_version.load(std::memory_order_seq_cst);
  }
  // Release order keeps the query's reads ahead of the decrement, so a writer that sees zero can
  // delete what was read.
  ~Pin() { m_pool.m_readers.fetch_sub(1, std::memory_order_release); }
  Pin(const Pin&) = delete;
  Pin& operator=(const Pin&) = delete;
  const Update::Version& operator*() const { return *m_version; }
  const Update::Version* operator->() const { return m_version; }

private:
  const QzvObjPool& m_pool;
  const Update::Version* m_version = nullptr;
};

QzvObjPool::Update::Update() = default;
QzvObjPool::Update::~Update() { release(); }
// Goes through the assignment, which starts with release(), so the default member values must
// already describe an empty update.
QzvObjPool::Update::Update(Update&& other) noexcept { *this = std::move(other); }
// Ownership of the version moves along: other is left with a null m_version, so its destructor
// frees nothing.
QzvObjPool::Update& QzvObjPool::Update::operator=(Update&& other) noexcept {
  if (this == &other) return *this;
  release();
  m_pool = other.m_pool;
  m_version = other.m_version;
  m_base = other.m_base;
  m_baseSerial = other.m_baseSerial;
  m_installed = other.m_installed;
  other.m_version = nullptr;
  other.m_installed = false;
  return *this;
}

// An update owns exactly one version, but which one changes: its own new version before install,
// the replaced one afterwards. Only the latter can have readers and has to go through retire,
// which may block.
void QzvObjPool::Update::release() noexcept {
  if (m_version == nullptr) return;
  if (m_installed) {
    m_pool->retire(m_version);  // the replaced version: readers may still hold it
  } else {
    delete m_version;  // never published
  }
  m_version = nullptr;
  m_installed = false;
}

// False after a successful install too, because m_version then refers to the replaced contents;
// the counts and the list below would otherwise describe the old pool.
bool QzvObjPool::Update::pending() const { return m_version != nullptr && !m_installed; }

int QzvObjPool::Update::categoryNum() const {
  return pending() ? static_cast<int>(m_version->states.size()) : 0;
}

int QzvObjPool::Update::idNum() const { return pending() ? static_cast<int>(m_version->ids) : 0; }

// Appends without clearing out. A state "cup" with two instances adds "cup[0]" and "cup[1]".
void QzvObjPool::Update::appendIDList(std::vector<std::string>* out) const {
  if (!pending() || out == nullptr) return;
  out->reserve(out->size() + m_version->ids);
  for (const auto& s : m_version->states) {
    for (std::size_t i = 0; i < s->m_objMetaData.size(); ++i) out->push_back(encodeID(s->m_objName, static_cast<int>(i)));
  }
}

// Starts with an empty version, so a query finds a valid pointer even before the first update.
QzvObjPool::QzvObjPool() : m_version(new Update::Version()) {}

// Does not wait for readers, so no query may still be running. An installed Update must be gone by
// then as well, since releasing it calls retire on this pool.
QzvObjPool::~QzvObjPool() {
  delete m_version.load();
  for (Update::Version* v : m_retired) delete v;
}

void QzvObjPool::retire(Update::Version* version) const noexcept {
  // Queries are short copies; a writer waits for them off the cycle, within a
  // bound, and leaves a version still read then to the next writer.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  // The version is already out of m_version, so a query starting now cannot reach it. The count
  // covers queries on any version, so overlapping queries on the new one also prolong the wait.
  while (m_readers.load(std::memory_order_seq_cst) != 0) {
    if (std::chrono::steady_clock::now() >= until) {
      std::lock_guard<std::mutex> lock(m_retiredMutex);
      m_retired.push_back(version);
      return;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
  // Pairs with the release decrement in ~Pin: the finished queries' reads happen before the
  // delete.
  std::atomic_thread_fence(std::memory_order_acquire);
  delete version;
  std::lock_guard<std::mutex> lock(m_retiredMutex);
  // Parked versions were replaced earlier still, so one more look at a zero count is enough to
  // free them all. If a query has started meanwhile, they stay for a later call.
  if (!m_retired.empty() && m_readers.load(std::memory_order_seq_cst) == 0) {
    std::atomic_thread_fence(std::memory_order_acquire);
    for (Update::Version* v : m_retired) delete v;
    m_retired.clear();
  }
}

// Builds the next version aside; queries see none of it until install. Each given state replaces
// the one of the same name, removes it or is appended. On failure *out is left empty and the pool
// unchanged.
QzvSt QzvObjPool::prepareUpdate(std::vector<QzvObjState> states, Update* out) const {
  if (out == nullptr) return _QZV_ERROR(QZV_FAULT);
  *out = Update();
  for (const QzvObjState& s : states) {
    if (s.m_objName.empty()) return _QZV_ERROR(QZV_FAULT, "object name is null");
  }
  auto next = std::make_unique<Update::Version>();
  // Taken only after *out was emptied: releasing an installed update waits for the reader count to
  // reach zero, and this Pin would be part of that count.
  const Pin base(*this);
  next->states = base->states;
  // Maps names to positions while the batch is worked through, so a name given twice meets its own
  // earlier entry and the later state decides.
  std::unordered_map<std::string_view, std::size_t> at;  // names present in next->states
  at.reserve(next->states.size() + states.size());
  for (std::size_t i = 0; i < next->states.size(); ++i) at.emplace(std::string_view(next->states[i]->m_objName), i);
  std::size_t added = 0;
  for (QzvObjState& s : states) {
    auto state = std::make_shared<const QzvObjState>(std::move(s));
    const std::string_view name(state->m_objName);
    const auto it = at.find(name);
    if (it != at.end()) {
      const std::size_t i = it->second;
      // Erased before the state is replaced, because the key views that state's string, and the
      // string may be freed with it. The entry is added again with the new string as its key.
      at.erase(it);
      // The first instance speaks for the whole object: with no instances, or with the first one
      // marked invalid, a known name is removed.
      if (!state->m_objMetaData.empty() && state->m_objMetaData.front().m_isValid) {
        next->states[i] = std::move(state);
        at.emplace(std::string_view(next->states[i]->m_objName), i);
      } else {
        // A null placeholder instead of an erase keeps the positions stored in at correct for the
        // rest of the batch.
        next->states[i] = nullptr;  // removed; the others keep their order
      }
      continue;
    }
    // Bounds the log output of a large batch: if the limit were 3 and 5 names were new, three
    // would be named and the summary would count 2 more.
    if (added < k_maxLoggedNewNames) _QZV_INFO("added [{:s}] into object map", excerpt(state->m_objName));
    ++added;
    next->states.push_back(std::move(state));
    // name is still valid although state was moved from: the string lives in the shared object,
    // not in the pointer.
    at.emplace(name, next->states.size() - 1);
  }
  if (added > k_maxLoggedNewNames) _QZV_INFO("added {} more objects into object map", added - k_maxLoggedNewNames);
  next->states.erase(std::remove(next->states.begin(), next->states.end(), nullptr), next->states.end());
  // Checked after the removals, so a batch that removes as many names as it adds fits into a full
  // pool.
  if (next->states.size() > k_maxCategories) {
    return _QZV_ERROR(QZV_FAULT, "the object pool would hold {} object categories, more than {}", next->states.size(),
                      k_maxCategories);
  }
  next->reindex();
  next->serial = m_nextSerial.fetch_add(1);
  out->m_pool = this;
  // Kept for comparison only. The Pin ends with this function, so the base may be freed before
  // install; the serial then tells a new version at the same address from the old one.
  out->m_base = &*base;
  out->m_baseSerial = base->serial;
  // Ownership passes to the update only here; on the early returns above, the unique_ptr frees the
  // unfinished version.
  out->m_version = next.release();
  return QZV_OK;
}

// The new version is simply empty. The base is still recorded, so a clear prepared before another
// update was installed is refused like any other outdated one.
QzvSt QzvObjPool::prepareClear(Update* out) const {
  if (out == nullptr) return _QZV_ERROR(QZV_FAULT);
  *out = Update();
  auto next = std::make_unique<Update::Version>();
  next->serial = m_nextSerial.fetch_add(1);
  const Pin base(*this);
  out->m_pool = this;
  out->m_base = &*base;
  out->m_baseSerial = base->serial;
  out->m_version = next.release();
  return QZV_OK;
}

// Publishes a prepared version in one atomic step. On false the pool is as it was and the update
// still owns its version; on true the two have traded versions.
bool QzvObjPool::install(Update& update) noexcept {
  // Refuses an update that belongs to another pool, is empty or has been installed already.
  if (update.m_pool != this || !update.pending()) return false;
  // Pinned, the version read here cannot be freed and its address reused
  // before the exchange: equal pointer and serial mean the very base.
  m_readers.fetch_add(1, std::memory_order_seq_cst);
  Update::Version* current = m_version.load(std::memory_order_seq_cst);
  bool done = current == update.m_base && current->serial == update.m_baseSerial &&
              m_version.compare_exchange_strong(current, update.m_version, std::memory_order_seq_cst);
  m_readers.fetch_sub(1, std::memory_order_release);
  if (!done) return false;
  update.m_version = current;  // the replaced version, freed when the update is let go
  update.m_installed = true;
  return true;
}

// Turns a lost race into an error reported under the name of the calling function. m_writeMutex
// does not exclude one, as install itself takes no lock.
QzvSt QzvObjPool::installNow(Update& update, const char* function) {
  if (!install(update)) {
    return _QzvErrorHandler(QZV_FAULT, __FILE__, function, __LINE__, QZV_FAULT,
                            "the object pool changed while it was updated");
  }
  return QZV_OK;
}

QzvSt QzvObjPool::findInstance(const char* function, const Update::Version& version, const std::string& id,
                               const QzvObjMetaData** meta) {
  *meta = nullptr;
  std::size_t nameLen = 0;
  int index = 0;
  // The quick path neither allocates nor reports. Only a malformed identifier is decoded a second
  // time, for the detailed message, followed by a report that names the calling query.
  if (splitID(id, &nameLen, &index) != DecodeFault::none) {
    std::string name;
    const QzvSt st = decodeID(id, &name, &index);  // reports the fault
    return _QzvErrorHandler(st, __FILE__, function, __LINE__, st);
  }
  // An unknown name, a negative index and one past the last instance are treated alike: *meta
  // stays null and the status is QZV_OK.
  const QzvObjState* s = version.find(std::string_view(id.data(), nameLen));
  if (s != nullptr && index >= 0 && static_cast<std::size_t>(index) < s->m_objMetaData.size()) {
    *meta = &s->m_objMetaData[static_cast<std::size_t>(index)];
  }
  return QZV_OK;
}

QzvSt QzvObjPool::addConfiguredObject(const std::string& name, const QzvFrame& poseWrd) {
  std::lock_guard<std::mutex> lock(m_writeMutex);
  {
    // The inner scope ends this Pin before the update is made. Still held when the update is
    // released at the end, it would keep the reader count above zero until retire gave up after a
    // second.
    const Pin pin(*this);
    if (pin->find(name) != nullptr) {
      return _QzvErrorHandler(QZV_FAULT, __FILE__, "createObjectFromParams", __LINE__, QZV_FAULT,
                              "object [{:s}] already existed in the object map", name);
    }
  }
  QzvObjState state;
  state.m_objName = name;
  state.m_objNum = 0;
  state.m_detectedTime = 0.0;
  QzvObjMetaData meta;
  meta.m_objPose = poseWrd;
  meta.m_coordinateId = 0;
  meta.m_isValid = true;
  state.m_objMetaData.push_back(meta);
  std::vector<QzvObjState> states;
  states.push_back(std::move(state));
  // Declared after the lock, so it is destroyed first: the wait for readers of the replaced
  // version happens with m_writeMutex still held.
  Update update;
  QzvSt st = prepareUpdate(std::move(states), &update);  // logs "added [name] into object map"
  if (st == QZV_OK) st = installNow(update, "createObjectFromParams");
  if (st != QZV_OK) return st;
  _QZV_DEBUG("object m_objMetaData pose = {}", meta.m_objPose.str());
  _QZV_INFO("object m_isValid = {}", meta.m_isValid);
  return QZV_OK;
}

// Replaces, adds or removes one object under the rules of prepareUpdate; a known name whose first
// instance is invalid disappears from the pool.
QzvSt QzvObjPool::updateObjInfo(const QzvObjState& state) {
  std::lock_guard<std::mutex> lock(m_writeMutex);
  Update update;
  const QzvSt st = prepareUpdate(std::vector<QzvObjState>{state}, &update);
  if (st != QZV_OK) return st;
  return installNow(update, __func__);
}

QzvSt QzvObjPool::clear() {
  std::lock_guard<std::mutex> lock(m_writeMutex);
  Update update;
  QzvSt st = prepareClear(&update);
  if (st == QZV_OK) st = installNow(update, __func__);
  if (st != QZV_OK) return st;
  _QZV_INFO("cleared the object pool!");
  return QZV_OK;
}

namespace {

void reserveInstance(QzvObjMetaData* m, std::size_t keyPoints, std::size_t textChars) {
  m->m_kpts.reserve(keyPoints);
  m->m_kptsPos.reserve(keyPoints);
  m->m_graspPoses.reserve(keyPoints);
  m->m_name.reserve(textChars);
}

// The first count of `s` beyond the room of `room` (a bounded one): false, with the reason.
QzvSt checkRoom(const QzvObjState& s, const QzvObjRoom& room) {
  const auto refuse = [&](const char* what, std::size_t count, std::size_t limit) {
    return _QzvErrorHandler(QZV_FAULT, __FILE__, "copyObjInfo", __LINE__, QZV_FAULT,
                            "object [{:s}] has {} {}, the copy takes at most {}", excerpt(s.m_objName), count, what,
                            limit);
  };
  // Runs before copyObjInfo writes to the record, so a refused copy leaves the record's previous
  // contents whole. The first excess found is the one reported.
  if (s.m_objName.size() > room.textChars) return refuse("characters of name", s.m_objName.size(), room.textChars);
  if (s.m_objMetaData.size() > room.instances) return refuse("instances", s.m_objMetaData.size(), room.instances);
  for (const QzvObjMetaData& m : s.m_objMetaData) {
    if (m.m_kpts.size() > room.keyPoints) return refuse("key points", m.m_kpts.size(), room.keyPoints);
    if (m.m_kptsPos.size() > room.keyPoints)
      return refuse("key-point positions", m.m_kptsPos.size(), room.keyPoints);
    if (m.m_graspPoses.size() > room.keyPoints) return refuse("grasp poses", m.m_graspPoses.size(), room.keyPoints);
    if (m.m_name.size() > room.textChars) return refuse("characters of instance text", m.m_name.size(), room.textChars);
  }
  return QZV_OK;
}

}  // namespace

// Prepares a record so that later copies within these limits can reuse its storage, and marks it
// as bounded, which makes copyObjInfo refuse larger objects instead of growing it.
void QzvObjPool::reserveRoom(QzvObjState* record, std::size_t instances, std::size_t keyPoints,
                             std::size_t textChars) {
  if (record == nullptr) return;
  QzvObjRoom& room = record->m_room;
  room.bounded = true;
  room.instances = instances;
  room.keyPoints = keyPoints;
  room.textChars = textChars;
  record->m_objName.reserve(textChars);
  record->m_objMetaData.reserve(instances);
  room.spare.reserve(instances);
  for (QzvObjMetaData& m : record->m_objMetaData) reserveInstance(&m, keyPoints, textChars);
  for (QzvObjMetaData& m : room.spare) reserveInstance(&m, keyPoints, textChars);
  // Tops up record and spare together to the requested number: with 1 instance in the record, no
  // spare and a limit of 4, three spares are made.
  for (std::size_t n = record->m_objMetaData.size() + room.spare.size(); n < instances; ++n) {
    room.spare.emplace_back();
    reserveInstance(&room.spare.back(), keyPoints, textChars);
  }
}

QzvSt QzvObjPool::copyObjInfo(const std::string& name, QzvObjState* out, bool* found) const {
  if (out == nullptr || found == nullptr) return _QZV_ERROR(QZV_FAULT);
  const Pin pin(*this);
  *found = false;
  const QzvObjState* s = pin->find(name);
  // An unknown name is no error: the record keeps its old contents, so the caller has to look at
  // *found.
  if (s == nullptr) return QZV_OK;
  QzvObjRoom& room = out->m_room;
  if (room.bounded) {
    const QzvSt st = checkRoom(*s, room);
    if (st != QZV_OK) return st;
  }
  // Assigned in place: a vector or text that fits keeps its storage, and instances move between the
  // record and its room, so none is destroyed with its storage.
  out->m_objName = s->m_objName;
  out->m_objNum = s->m_objNum;
  out->m_detectedTime = s->m_detectedTime;
  std::vector<QzvObjMetaData>& dst = out->m_objMetaData;
  const std::size_t n = s->m_objMetaData.size();
  // Surplus instances are parked with their buffers, not destroyed. Going from 3 instances to 1
  // moves two into spare, and a later copy of 3 takes them back.
  while (dst.size() > n) {
    room.spare.push_back(std::move(dst.back()));
    dst.pop_back();
  }
  while (dst.size() < n) {
    if (room.spare.empty()) {
      dst.emplace_back();
    } else {
      dst.push_back(std::move(room.spare.back()));
      room.spare.pop_back();
    }
  }
  // Copies element by element, because the pool's state is shared with other readers and must not
  // be moved from.
  for (std::size_t i = 0; i < n; ++i) dst[i] = s->m_objMetaData[i];
  *found = true;
  return QZV_OK;
}

// Returns true whether or not the name is known; *found carries the answer. Nothing is reported,
// and pose and found are written without a check, so both must be valid pointers.
bool QzvObjPool::tryFirstPose(std::string_view name, QzvFrame* pose, bool* found) const {
  const Pin pin(*this);
  *found = false;
  const QzvObjState* s = pin->find(name);
  if (s != nullptr && !s->m_objMetaData.empty()) {
    *pose = s->m_objMetaData.front().m_objPose;
    *found = true;
  }
  return true;
}

// The common frame of the identifier queries: flag, lookup, copy.
#define QZV_OBJ_QUERY(COPY)                                        \
  if (found == nullptr) return _QZV_ERROR(QZV_FAULT);              \
  *found = false;                                                  \
  if (out == nullptr) return _QZV_ERROR(QZV_FAULT);                \
  const Pin pin(*this);                                            \
  const QzvObjMetaData* meta = nullptr;                            \
  const QzvSt st = findInstance(__func__, *pin, id, &meta);        \
  if (st != QZV_OK) return st;                                     \
  if (meta == nullptr) return QZV_OK;                              \
  COPY;                                                            \
  *found = true;                                                   \
  return QZV_OK

QzvSt QzvObjPool::getObjectKeyPoints(const std::string& id, std::vector<Eigen::Vector2d>* out, bool* found) const {
  // The macro uses id, out and found by name, so the parameters must keep these names. It expands
  // in this body, which makes __func__ name this query in reports and keeps the Pin alive during
  // the copy.
  QZV_OBJ_QUERY(*out = meta->m_kpts);
}

QzvSt QzvObjPool::getObjectKeyPointsPos(const std::string& id, std::vector<Eigen::Vector3d>* out,
                                        bool* found) const {
  QZV_OBJ_QUERY(*out = meta->m_kptsPos);
}

QzvSt QzvObjPool::getObjectCustomData(const std::string& id, double* out, bool* found) const {
  QZV_OBJ_QUERY(*out = meta->m_doubleValue);
}

QzvSt QzvObjPool::getObjectCustomData(const std::string& id, int* out, bool* found) const {
  // The block is a single macro argument, so it must not contain a comma outside parentheses. 2.9
  // gives 2, -2.9 gives -2 and 3e9 gives INT32_MAX; a NaN fails the first comparison and gives
  // INT32_MIN.
  QZV_OBJ_QUERY({
    const double v = meta->m_intValue;
    // Truncation toward zero; values beyond the 32-bit range saturate.
    if (!(v > -2147483649.0)) {
      *out = INT32_MIN;
    } else if (!(v < 2147483648.0)) {
      *out = INT32_MAX;
    } else {
      *out = static_cast<int>(v);
    }
  });
}

QzvSt QzvObjPool::getObjectCustomData(const std::string& id, std::string* out, bool* found) const {
  QZV_OBJ_QUERY(*out = meta->m_name);
}

#undef QZV_OBJ_QUERY

// The pose is returned with the frame it refers to, chosen by m_coordinateId: 0 is the world
// origin, and 2, for example, selects k_frameCam1.
QzvSt QzvObjPool::getObjectCoord(const std::string& id, QzvCoordinate* out, bool* found) const {
  if (found == nullptr) return _QZV_ERROR(QZV_FAULT);
  *found = false;
  if (out == nullptr) return _QZV_ERROR(QZV_FAULT);
  const Pin pin(*this);
  const QzvObjMetaData* meta = nullptr;
  const QzvSt st = findInstance(__func__, *pin, id, &meta);
  if (st != QZV_OK) return st;
  if (meta == nullptr) return QZV_OK;
  // Written before the identifier is checked, so with an unknown m_coordinateId the frame has
  // changed although *found stays false.
  out->frame = meta->m_objPose;
  switch (meta->m_coordinateId) {
    case 0:
      out->coordType = CoordinateType::WORLD;
      out->coordRef = k_worldOrigin;
      break;
    case 1:
      out->coordType = CoordinateType::CAMERA;
      out->coordRef = k_frameCam0;
      break;
    case 2:
      out->coordType = CoordinateType::CAMERA;
      out->coordRef = k_frameCam1;
      break;
    case 3:
      out->coordType = CoordinateType::CAMERA;
      out->coordRef = k_frameCam2;
      break;
    default: return _QZV_ERROR(QZV_FAULT, "cannot find the coordinate");
  }
  *found = true;
  return QZV_OK;
}

// Each call pins its own version, so this number and that of getObjectIDNum can come from
// different versions if an update is installed in between.
int QzvObjPool::getObjectCategoryNum() const {
  const Pin pin(*this);
  return static_cast<int>(pin->states.size());
}

int QzvObjPool::getObjectIDNum() const {
  const Pin pin(*this);
  return static_cast<int>(pin->ids);
}

// Appends to what out already holds. The whole list comes from one version, in insertion order,
// and each entry can be passed back to the identifier queries.
QzvSt QzvObjPool::getObjectIDList(std::vector<std::string>* out) const {
  if (out == nullptr) return _QZV_ERROR(QZV_FAULT);
  const Pin pin(*this);
  for (const auto& s : pin->states) {
    for (std::size_t i = 0; i < s->m_objMetaData.size(); ++i) out->push_back(encodeID(s->m_objName, static_cast<int>(i)));
  }
  return QZV_OK;
}

}  // namespace qzv
