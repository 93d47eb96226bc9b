/*
 * Implements the concrete operation kinds: arithmetic, element access, pose functions and object
 * queries. Each kind lists the type triples it accepts, in the order input A, input B, output, and
 * the base init checks a configuration against that list before binding the pointers. Most execute
 * methods then just forward to a method of a bound parameter, which does the actual work. The
 * object queries instead read an ID from input A, ask the object pool, and store the answer in the
 * output. Failures are reported once more on the way up through passUp.
 */
#include "ParamOperationKinds.h"

#include <cmath>
#include <limits>

namespace qzv {

namespace {

using T = ParamType;
// Marks a slot that takes no parameter. The base init compares declared types with this value to
// decide whether an input has to be bound.
constexpr ParamType N = k_noParamType;

// Containers addressed element by element, their element type, and whether
// they are arrays (which also grow, shrink and clear).
struct ContainerRow {
  ParamType container;
  ParamType element;
  bool array;
};
// These rows feed the signatures of all six element operations, so adding one extends them
// together. The element of an array of vectors is a whole vector: reading from ARRAY_VEC_3d gives
// a VEC_3d, while reading from VEC_3d gives a DOUBLE. ARRAY_TYPE has no row, so element operations
// on it are refused.
constexpr ContainerRow k_containers[] = {
    {T::VEC_3d, T::DOUBLE, false},        {T::VEC_4d, T::DOUBLE, false},
    {T::VEC_6d, T::DOUBLE, false},        {T::VEC_7d, T::DOUBLE, false},
    {T::VEC_2i, T::INT, false},           {T::VEC_6i, T::INT, false},
    {T::COORD, T::DOUBLE, false},         {T::POSE, T::DOUBLE, false},
    {T::ARRAY_DOUBLE, T::DOUBLE, true},   {T::ARRAY_INT, T::INT, true},
    {T::ARRAY_BOOL, T::BOOL, true},       {T::ARRAY_VEC_3d, T::VEC_3d, true},
    {T::ARRAY_VEC_4d, T::VEC_4d, true},   {T::ARRAY_VEC_6d, T::VEC_6d, true},
    {T::ARRAY_VEC_7d, T::VEC_7d, true},   {T::ARRAY_VEC_2i, T::VEC_2i, true},
    {T::ARRAY_VEC_6i, T::VEC_6i, true},   {T::ARRAY_COORD, T::COORD, true},
    {T::ARRAY_POSE, T::POSE, true},       {T::ARRAY_STRING, T::STRING, true},
};

// make turns a row into a signature triple, which lets each operation choose its own slot order.
// Of the 20 rows, arraysOnly keeps the 12 arrays and drops the 8 fixed-size containers, which
// cannot change their length.
template <typename F>
ParamTypeCombinationList fromContainers(bool arraysOnly, F make) {
  ParamTypeCombinationList out;
  for (const ContainerRow& r : k_containers) {
    if (!arraysOnly || r.array) out.push_back(make(r));
  }
  return out;
}

// Both operands and the result share one type, so adding an INT to a DOUBLE is not offered. BOOL,
// STRING and the arrays have no arithmetic.
ParamTypeCombinationList arithmeticCombinations() {
  ParamTypeCombinationList out;
  for (ParamType t : {T::DOUBLE, T::INT, T::VEC_3d, T::VEC_4d, T::VEC_6d, T::VEC_7d, T::VEC_2i, T::VEC_6i, T::COORD,
                      T::POSE}) {
    out.push_back({t, t, t});
  }
  return out;
}

// The status check after a typed operation: a failure is reported again and passed up.
inline QzvSt passUp(QzvSt st, const char* function) {
  // The function name is the caller's, while the file and line are those of this helper.
  if (st != QZV_OK) return _QzvErrorHandler(st, __FILE__, function, __LINE__, st);
  return QZV_OK;
}

}  // namespace

// Checks of the bound parameters before a typed operation: init refuses an
// operation whose used inputs stay unbound, so these only guard against a
// call before a successful init.
#define QZV_NEED(ptr)                                  \
  if ((ptr) == nullptr) return _QZV_ERROR(QZV_FAULT, "operation is not initialised")

// ---- Arithmetic ----

QzvSt ParamOperationAdd::execute() {
  QZV_NEED(m_inA); QZV_NEED(m_inB); QZV_NEED(m_out);
  // Input A is the receiver and the output is filled by the callee; the other binary operations
  // below follow the same pattern.
  return passUp(m_inA->add(m_inB, m_out), __func__);
}
ParamTypeCombinationList ParamOperationAdd::getAvailableCombination() const { return arithmeticCombinations(); }
std::string ParamOperationAdd::getOperationDesc() const { return "Output = InputA + InputB"; }

// The receiver is the minuend, so swapping A and B would change the sign of the result.
QzvSt ParamOperationSub::execute() {
  QZV_NEED(m_inA); QZV_NEED(m_inB); QZV_NEED(m_out);
  return passUp(m_inA->subtract(m_inB, m_out), __func__);
}
ParamTypeCombinationList ParamOperationSub::getAvailableCombination() const { return arithmeticCombinations(); }
std::string ParamOperationSub::getOperationDesc() const { return "Output = InputA - InputB"; }

QzvSt ParamOperationMultiply::execute() {
  QZV_NEED(m_inA); QZV_NEED(m_inB); QZV_NEED(m_out);
  return passUp(m_inA->multiply(m_inB, m_out), __func__);
}
ParamTypeCombinationList ParamOperationMultiply::getAvailableCombination() const { return arithmeticCombinations(); }
std::string ParamOperationMultiply::getOperationDesc() const { return "Output = InputA * InputB"; }

QzvSt ParamOperationDivide::execute() {
  QZV_NEED(m_inA); QZV_NEED(m_inB); QZV_NEED(m_out);
  return passUp(m_inA->divide(m_inB, m_out), __func__);
}
// Division is limited to scalars and has its own list because some mixed types are allowed. A
// DOUBLE divided by a DOUBLE may go into an INT, and a DOUBLE may be divided by an INT, but (INT,
// INT, DOUBLE) and an INT divided by a DOUBLE are refused.
ParamTypeCombinationList ParamOperationDivide::getAvailableCombination() const {
  return {{T::DOUBLE, T::DOUBLE, T::DOUBLE}, {T::DOUBLE, T::DOUBLE, T::INT}, {T::DOUBLE, T::INT, T::DOUBLE},
          {T::INT, T::INT, T::INT}};
}
std::string ParamOperationDivide::getOperationDesc() const { return "Output = InputA / InputB"; }

// ---- Elements ----

QzvSt ParamOperationEltGet::execute() {
  QZV_NEED(m_inA); QZV_NEED(m_inB); QZV_NEED(m_out);
  // Here the container is input A and the index input B, unlike in the modifying operations below,
  // where the container is the output.
  return passUp(m_inA->getElt(m_inB, m_out), __func__);
}
// Fixed-size containers are included because reading does not change their length; VEC_3d gives
// (VEC_3d, INT, DOUBLE).
ParamTypeCombinationList ParamOperationEltGet::getAvailableCombination() const {
  return fromContainers(false, [](const ContainerRow& r) {
    return ParamTypeCombination{r.container, T::INT, r.element};
  });
}
std::string ParamOperationEltGet::getOperationDesc() const { return "Output = InputA [InputB]"; }

// The output is the receiver: it is modified in place, not produced from the inputs, so it must
// already hold the container to change.
QzvSt ParamOperationEltSet::execute() {
  QZV_NEED(m_inA); QZV_NEED(m_inB); QZV_NEED(m_out);
  return passUp(m_out->setElt(m_inA, m_inB), __func__);
}
// The index moves to slot A and the value to slot B, giving (INT, BOOL, ARRAY_BOOL) for an array
// of flags.
ParamTypeCombinationList ParamOperationEltSet::getAvailableCombination() const {
  return fromContainers(false, [](const ContainerRow& r) {
    return ParamTypeCombination{T::INT, r.element, r.container};
  });
}
std::string ParamOperationEltSet::getOperationDesc() const { return "Output [InputA] = InputB"; }

// Input B is not checked because the signature marks its slot as unused, so m_inB is normally null
// here.
QzvSt ParamOperationEltAdd::execute() {
  QZV_NEED(m_inA); QZV_NEED(m_out);
  return passUp(m_out->addElt(m_inA), __func__);
}
// The value sits in slot A, as in (STRING, N, ARRAY_STRING).
ParamTypeCombinationList ParamOperationEltAdd::getAvailableCombination() const {
  return fromContainers(true, [](const ContainerRow& r) { return ParamTypeCombination{r.element, N, r.container}; });
}
std::string ParamOperationEltAdd::getOperationDesc() const { return "Output.push_back(InputA)"; }

QzvSt ParamOperationEltInsert::execute() {
  QZV_NEED(m_inA); QZV_NEED(m_inB); QZV_NEED(m_out);
  return passUp(m_out->insertElt(m_inA, m_inB), __func__);
}
// Has the same slot order as setting an element, but covers arrays only: (INT, DOUBLE, VEC_3d) is
// valid for a set and refused for an insert.
ParamTypeCombinationList ParamOperationEltInsert::getAvailableCombination() const {
  return fromContainers(true, [](const ContainerRow& r) {
    return ParamTypeCombination{T::INT, r.element, r.container};
  });
}
std::string ParamOperationEltInsert::getOperationDesc() const {
  return "Output.insert(Ouput.begin() + InputA, InputB)";
}

// Input A is the position to remove, not a value to search for. For ARRAY_INT the signature equals
// that of appending, (INT, N, ARRAY_INT), so only the operator type tells the two apart.
QzvSt ParamOperationEltRemove::execute() {
  QZV_NEED(m_inA); QZV_NEED(m_out);
  return passUp(m_out->removeElt(m_inA), __func__);
}
ParamTypeCombinationList ParamOperationEltRemove::getAvailableCombination() const {
  return fromContainers(true, [](const ContainerRow& r) { return ParamTypeCombination{T::INT, N, r.container}; });
}
std::string ParamOperationEltRemove::getOperationDesc() const { return "Output.erase(Output.begin() + InputA)"; }

// The only operation here without inputs; both input slots are marked unused and the base init
// accepts them unbound.
QzvSt ParamOperationEltClear::execute() {
  QZV_NEED(m_out);
  return passUp(m_out->clearElt(), __func__);
}
ParamTypeCombinationList ParamOperationEltClear::getAvailableCombination() const {
  return fromContainers(true, [](const ContainerRow& r) { return ParamTypeCombination{N, N, r.container}; });
}
std::string ParamOperationEltClear::getOperationDesc() const { return "Output.clear()"; }

// ---- Poses ----

QzvSt ParamOperationPosDistance::execute() {
  QZV_NEED(m_inA); QZV_NEED(m_inB); QZV_NEED(m_out);
  return passUp(m_inA->posDistance(m_inB, m_out), __func__);
}
// Both inputs must have the same type, so a POSE cannot be measured against a COORD. The result is
// a scalar in either case.
ParamTypeCombinationList ParamOperationPosDistance::getAvailableCombination() const {
  return {{T::POSE, T::POSE, T::DOUBLE}, {T::COORD, T::COORD, T::DOUBLE}};
}
std::string ParamOperationPosDistance::getOperationDesc() const { return "Output = pos_distance(InputA, InputB)"; }

QzvSt ParamOperationQuatDistance::execute() {
  QZV_NEED(m_inA); QZV_NEED(m_inB); QZV_NEED(m_out);
  return passUp(m_inA->quatDistance(m_inB, m_out), __func__);
}
ParamTypeCombinationList ParamOperationQuatDistance::getAvailableCombination() const {
  return {{T::POSE, T::POSE, T::DOUBLE}, {T::COORD, T::COORD, T::DOUBLE}};
}
std::string ParamOperationQuatDistance::getOperationDesc() const { return "Output = quat_distance(InputA, InputB)"; }

// Works on input A alone, and the result keeps its type: a POSE gives a POSE and a COORD a COORD.
QzvSt ParamOperationInversion::execute() {
  QZV_NEED(m_inA); QZV_NEED(m_out);
  return passUp(m_inA->inversion(m_out), __func__);
}
ParamTypeCombinationList ParamOperationInversion::getAvailableCombination() const {
  return {{T::POSE, N, T::POSE}, {T::COORD, N, T::COORD}};
}
std::string ParamOperationInversion::getOperationDesc() const { return "Output = A.inverse()"; }

// The operands are not interchangeable: in the formula given by getOperationDesc, A stands on both
// sides of B.
QzvSt ParamOperationTransOffset::execute() {
  QZV_NEED(m_inA); QZV_NEED(m_inB); QZV_NEED(m_out);
  return passUp(m_inA->transOffset(m_inB, m_out), __func__);
}
ParamTypeCombinationList ParamOperationTransOffset::getAvailableCombination() const {
  return {{T::POSE, T::POSE, T::POSE}, {T::COORD, T::COORD, T::COORD}};
}
std::string ParamOperationTransOffset::getOperationDesc() const { return "Output = InputA * InputB * InputA^(-1)"; }

// ---- Object queries ----

QzvSt ParamOperationObjQuery::readObjectId() {
  // The queries use this test instead of QZV_NEED because they also depend on the object pool.
  // Input B is unused by all of them.
  if (m_inA == nullptr || m_out == nullptr || m_objPool == nullptr) return _QZV_ERROR(QZV_FAULT);
  // m_id is text storage, so the type is confirmed before getData fills it.
  if (m_inA->m_type != T::STRING) return _QZV_ERROR(QZV_FAULT, "the object ID [{:s}] is not a text", m_inA->m_name);
  // The ID is read again on each run, so a changed input variable selects another object the next
  // time.
  return m_inA->getData(&m_id);
}

// Expands to statements that declare st and found in the calling function and may return from it,
// so it fits once per function, and any result variable named in CALL must exist beforehand. CALL
// itself refers to found. The pool may report success and still leave found false; that becomes an
// error here, so the output is not written for an unknown object.
#define QZV_OBJ_QUERY_RUN(CALL)                                                      \
  QzvSt st = readObjectId();                                                         \
  if (st != QZV_OK) return st;                                                       \
  bool found = false;                                                                \
  st = m_objPool->CALL;                                                              \
  if (st != QZV_OK) return st;                                                       \
  if (!found) return _QZV_ERROR(QZV_FAULT, "cannot find the object [{:s}]", m_id)

// Fetches the points as floating-point values and stores them as integer pixels. A point with x
// 10.5 and y -2.5 becomes (11, -3).
QzvSt ParamOperationObjKeyPoints::getObjectKeyPoints() {
  QZV_OBJ_QUERY_RUN(getObjectKeyPoints(m_id, &m_points, &found));
  // Resizing to the current count drops leftovers of an earlier run that had more points. An
  // object with no points passes an empty list to the output.
  m_pixels.resize(m_points.size());
  // Converting a double outside the range of int is undefined behaviour, so the value is clamped
  // first: 3e9 becomes 2147483647.
  auto toPixel = [](double v) {
    const double r = std::round(v);  // to the nearest pixel, halves away from zero
    // The negated comparison also catches NaN, which compares false with everything and so ends up
    // as the smallest int. Written as r <= min, the test would let NaN through to the cast.
    if (!(r > static_cast<double>(std::numeric_limits<int>::min()))) return std::numeric_limits<int>::min();
    if (!(r < static_cast<double>(std::numeric_limits<int>::max()))) return std::numeric_limits<int>::max();
    return static_cast<int>(r);
  };
  for (std::size_t i = 0; i < m_points.size(); ++i) {
    m_pixels[i] = Eigen::Matrix<int, 2, 1>(toPixel(m_points[i].x()), toPixel(m_points[i].y()));
  }
  // The void pointer carries no type, so the object behind it has to match the output. The single
  // signature entry and the type check in the base init ensure that the output is an ARRAY_VEC_2i.
  return m_out->setData(static_cast<const void*>(&m_pixels));
}
QzvSt ParamOperationObjKeyPoints::execute() { return passUp(getObjectKeyPoints(), __func__); }
ParamTypeCombinationList ParamOperationObjKeyPoints::getAvailableCombination() const {
  return {{T::STRING, N, T::ARRAY_VEC_2i}};
}
std::string ParamOperationObjKeyPoints::getOperationDesc() const { return "Output = GetObjectKeyPoints(inputA)"; }

// Unlike the pixel variant, the points go to the output as the pool delivered them, without
// rounding, and the output is an ARRAY_VEC_3d.
QzvSt ParamOperationObjKeyPointsPos::getObjectKeyPointsPos() {
  QZV_OBJ_QUERY_RUN(getObjectKeyPointsPos(m_id, &m_points, &found));
  return m_out->setData(static_cast<const void*>(&m_points));
}
QzvSt ParamOperationObjKeyPointsPos::execute() { return passUp(getObjectKeyPointsPos(), __func__); }
ParamTypeCombinationList ParamOperationObjKeyPointsPos::getAvailableCombination() const {
  return {{T::STRING, N, T::ARRAY_VEC_3d}};
}
std::string ParamOperationObjKeyPointsPos::getOperationDesc() const {
  return "Output = GetObjectKeyPointsPos(inputA)";
}

QzvSt ParamOperationObjCoord::getObjectCoord() {
  // The member is kept between runs, so it is reset before the lookup and no values of an earlier
  // object can linger in it.
  m_coord = QzvCoordinate();
  QZV_OBJ_QUERY_RUN(getObjectCoord(m_id, &m_coord, &found));
  return m_out->setData(static_cast<const void*>(&m_coord));
}
QzvSt ParamOperationObjCoord::execute() { return passUp(getObjectCoord(), __func__); }
ParamTypeCombinationList ParamOperationObjCoord::getAvailableCombination() const {
  return {{T::STRING, N, T::COORD}};
}
std::string ParamOperationObjCoord::getOperationDesc() const { return "Output = GetObjectCoordinate(inputA)"; }

// The pointer type selects the kind of custom data requested: a double here, an int and a text in
// the two classes below. The value is a local, so setData has to take its contents during the
// call.
QzvSt ParamOperationObjDataDouble::getObjectData() {
  double value = 0.0;
  QZV_OBJ_QUERY_RUN(getObjectCustomData(m_id, &value, &found));
  return m_out->setData(static_cast<const void*>(&value));
}
QzvSt ParamOperationObjDataDouble::execute() { return passUp(getObjectData(), __func__); }
ParamTypeCombinationList ParamOperationObjDataDouble::getAvailableCombination() const {
  return {{T::STRING, N, T::DOUBLE}};
}
std::string ParamOperationObjDataDouble::getOperationDesc() const { return "Output = GetObjectCustomData(InputA)"; }

// The output must be declared INT; an object's number cannot be sent to a DOUBLE through this
// kind, as the signature has one entry.
QzvSt ParamOperationObjDataInt::getObjectData() {
  int value = 0;
  QZV_OBJ_QUERY_RUN(getObjectCustomData(m_id, &value, &found));
  return m_out->setData(static_cast<const void*>(&value));
}
QzvSt ParamOperationObjDataInt::execute() { return passUp(getObjectData(), __func__); }
ParamTypeCombinationList ParamOperationObjDataInt::getAvailableCombination() const {
  return {{T::STRING, N, T::INT}};
}
std::string ParamOperationObjDataInt::getOperationDesc() const { return "Output = GetObjectCustomData(InputA)"; }

// m_text keeps its content between runs, but a failed or unsuccessful lookup returns before
// setData, so an old text is not handed out again.
QzvSt ParamOperationObjDataString::getObjectData() {
  QZV_OBJ_QUERY_RUN(getObjectCustomData(m_id, &m_text, &found));
  return m_out->setData(static_cast<const void*>(&m_text));
}
QzvSt ParamOperationObjDataString::execute() { return passUp(getObjectData(), __func__); }
ParamTypeCombinationList ParamOperationObjDataString::getAvailableCombination() const {
  return {{T::STRING, N, T::STRING}};
}
std::string ParamOperationObjDataString::getOperationDesc() const { return "Output = GetObjectCustomData(InputA)"; }

#undef QZV_OBJ_QUERY_RUN
#undef QZV_NEED

}  // namespace qzv
