/*
 * Pairs enumerations with their texts through two constexpr containers: a table indexed by values
 * that run from 0 without gaps, and a small map for sparse values, text keys and attached data.
 * Template helpers convert in both directions; a failed conversion goes to a report function,
 * whose status is handed back to the caller. An enumerator and its text are tied by position
 * alone, so the enumerator list, the table size and the text list have to be edited together. Some
 * look-ups chain two tables, such as zone name to level to blending sizes, or system state to text
 * to summary word. The zarnik part comes before the second qzv part because a map there is keyed
 * by its control modes.
 */
#pragma once
// Shared name tables of helmsman: the text of every enumeration, a few maps
// (sparse values, text-to-value look-ups, zone sizes, unit factors) and the
// file-scope text constants.
//
// Everything here is a compile-time constant: no table is built at run time,
// so any code may read any table at any moment (static start-up and exit
// included) from any thread, without locking and without allocating.
//
// Reading rules:
//  - value to text: index the name array with the value (`_EnumName`), or
//    look the value up in its map;
//  - text to value: scan the name array from slot 0 and take the first entry
//    that is exactly equal, case-sensitively; empty slots take part in the scan
//    (`_FindNameSlot`, `_NameToEnum`).
//  `_NameToEnum` / `_EnumToName` report a text that matches no entry, or a
//  value that has no text, and leave the caller's data untouched.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "QzvStatus.h"

namespace qzv {

// ---------------------------------------------------------------------------
// Table kinds
// ---------------------------------------------------------------------------

// Fixed-size array of texts indexed by an enumeration's value, slot 0 first.
template <std::size_t N>
struct NameTable {
  // A view, not a copy, so it must refer to text that lives as long as the table; the string
  // literals used here do. The conversion helpers pass it to the report functions, which lets a
  // report say which table had no match.
  std::string_view tableName;                // the table's own name, for reports
  // More texts than N do not compile, but fewer do: the remaining slots become empty views. The
  // size is therefore no proof that a text is present for each value. A text inserted in the
  // middle shifts the ones after it, so the enumerator has to be inserted at the same place.
  std::array<std::string_view, N> names;     // slot i holds the text of value i

  using const_iterator = typename std::array<std::string_view, N>::const_iterator;
  // Counts slots, not enumerators or filled texts. QzvObvCmdName has size 10 while QzvObvCmd has
  // nine values, so a loop that casts slot numbers to enumerators must not take this as the number
  // of valid values.
  static constexpr std::size_t size() noexcept { return N; }
  // No range check: i must be below N, otherwise the read is undefined. A negative enumerator cast
  // to std::size_t becomes a huge index, so values from outside, or enumerations with a -1 member,
  // should go through _EnumName or _EnumToName, which test the range first.
  constexpr std::string_view operator[](std::size_t i) const noexcept { return names[i]; }
  constexpr const_iterator begin() const noexcept { return names.begin(); }
  constexpr const_iterator end() const noexcept { return names.end(); }
};

// Constant map over a fixed list of entries. Keys are unique; the entries of
// an ordered map are listed in ascending key order (checked at compile time
// where the table is declared). Find and count work like those of std::map.
template <class K, class V, std::size_t N>
struct ConstMap {
  using key_type = K;
  using mapped_type = V;
  using value_type = std::pair<K, V>;
  using const_iterator = const value_type*;

  // Shown in reports and in the text of the exception thrown by at(), so it should stay equal to
  // the variable's name. Like the entries, it is a plain public member, which keeps the struct an
  // aggregate that can be filled with nested braces.
  std::string_view tableName;
  // Stored in the listed order and searched in that order. If a key were listed twice, the later
  // entry could not be reached through find. An entry left out of a list shorter than N would be a
  // value-initialised pair, which find would see as a real entry for the zero or empty key.
  std::array<value_type, N> entries;

  static constexpr std::size_t size() noexcept { return N; }
  constexpr const_iterator begin() const noexcept { return entries.data(); }
  // One past the last entry, and also the result of a failed find. It must be compared against and
  // not dereferenced.
  constexpr const_iterator end() const noexcept { return entries.data() + N; }
  // Linear scan that needs equality alone, so a map works whether or not its keys are sorted;
  // ZoneLevelName, for one, is listed in level order. The result points into this map object and
  // stays valid as long as the map does, which for the namespace-scope tables is the whole run.
  // The cost grows with N, and the largest map here has 15 entries.
  constexpr const_iterator find(const K& key) const noexcept {
    for (const value_type& e : entries) {
      if (e.first == key) return &e;
    }
    return end();
  }
  constexpr bool contains(const K& key) const noexcept { return find(key) != end(); }
  // With unique keys the result can be 0 or 1 and nothing else, as with std::map.
  constexpr std::size_t count(const K& key) const noexcept { return contains(key) ? 1u : 0u; }
  // Like std::map::at: a missing key throws std::out_of_range.
  const V& at(const K& key) const {
    const_iterator it = find(key);
    // The exception carries the table name but not the key, since a key of type K has no general
    // text form. Building the message allocates, so code that expects misses, or must not throw,
    // should use find and compare with end().
    if (it == end()) throw std::out_of_range(std::string(tableName) + ": no entry for key");
    return it->second;
  }
  // The test is strict, so two equal neighbours fail as well: a map that passes is both sorted and
  // free of duplicate keys. Being constexpr, it can run inside a static_assert and stop the build
  // instead of failing at run time.
  constexpr bool keysAscending() const noexcept {
    // Starts at 1 because each step compares an entry with the one before it. A map of one entry
    // has no pair to compare and counts as ascending.
    for (std::size_t i = 1; i < N; ++i) {
      if (!(entries[i - 1].first < entries[i].first)) return false;
    }
    return true;
  }
};

// ---------------------------------------------------------------------------
// Reading helpers
// ---------------------------------------------------------------------------

template <class E>
constexpr std::int64_t _EnumValue(E value) noexcept {
  // The branch must be if constexpr: std::underlying_type_t is valid for enumerations alone, so
  // the enum branch must not be instantiated for a plain integer. A scoped enumeration goes
  // through its underlying type, which keeps the sign: SafetyBoardState::UNKNOWN gives -1, while
  // an integer argument is just widened.
  if constexpr (std::is_enum_v<E>) {
    return static_cast<std::int64_t>(static_cast<std::underlying_type_t<E>>(value));
  } else {
    return static_cast<std::int64_t>(value);
  }
}

// Slot of the first entry exactly equal to text, scanning from slot 0; -1 when none.
template <std::size_t N>
constexpr std::int32_t _FindNameSlot(const NameTable<N>& table, std::string_view text) noexcept {
  for (std::size_t i = 0; i < N; ++i) {
    // The whole text is compared, not a prefix, so "TASK_POS" does not stop at or match
    // "TASK_POS_ORI". When a text occurs twice in a table the lower slot wins. The slot number
    // fits std::int32_t because the tables are tiny.
    if (table.names[i] == text) return static_cast<std::int32_t>(i);
  }
  return -1;
}

// Text of a value; an empty text when the value has no slot.
template <std::size_t N, class E>
constexpr std::string_view _EnumName(const NameTable<N>& table, E value) noexcept {
  // Widened to a signed 64-bit value before the range test, so that a negative enumerator is seen
  // as negative. ControlMode::NoMode arrives as -1, fails v >= 0 and yields an empty view instead
  // of indexing with a wrapped number.
  const std::int64_t v = _EnumValue(value);
  // N is cast to the signed type so that both sides of the comparison are signed. The returned
  // view points at the table's own text, so nothing is copied. An empty result can mean either a
  // value out of range or a slot that holds no text; _EnumToName tells the two apart by its
  // status.
  return (v >= 0 && v < static_cast<std::int64_t>(N)) ? table.names[static_cast<std::size_t>(v)]
                                                      : std::string_view{};
}

namespace detail {
// The two failure exits of the conversion helpers. They take the table name and the offending text
// or number, and their return value becomes the status of the conversion. Because they are
// ordinary functions outside the templates, the helpers that call them are not constexpr.
QzvSt reportUnknownName(std::string_view tableName, std::string_view text);
QzvSt reportUnknownValue(std::string_view tableName, std::int64_t value);
}  // namespace detail

// Text to value by the first exact, case-sensitive match from slot 0. A text
// that matches no entry is reported; `out` is then left unchanged.
template <std::size_t N, class E>
QzvSt _NameToEnum(const NameTable<N>& table, std::string_view text, E& out) {
  // The slot number is used directly as the enumerator's value, so this overload suits
  // enumerations that count up from 0 in table order. With QzvRobotHWCmdName, "Stop" gives slot 2
  // and so QzvRobotHWCmd::Stop, whereas "stop" gives -1 and is reported. It must not be used with
  // a table whose order differs from the numbers wanted, such as MsgTypeName.
  const std::int32_t slot = _FindNameSlot(table, text);
  if (slot < 0) return detail::reportUnknownName(table.tableName, text);
  // Written after the failure exit, which is what keeps the caller's old value intact on a miss.
  // Nothing checks that E is the enumeration belonging to the table, so passing the wrong type
  // compiles and yields that type's value with the same number.
  out = static_cast<E>(slot);
  return QZV_OK;
}

// Text to value through a text-keyed map; an unknown text is reported.
template <class V, std::size_t N, class E>
QzvSt _NameToEnum(const ConstMap<std::string_view, V, N>& map, std::string_view text, E& out) {
  // Takes the value from the entry, not from its position, so the order of the map does not
  // matter. With ConnectionType the text "SP_INDEPENDENT" is the first entry yet gives the value
  // 4. The overload is chosen by the type of the table argument.
  auto it = map.find(text);
  if (it == map.end()) return detail::reportUnknownName(map.tableName, text);
  out = static_cast<E>(it->second);
  return QZV_OK;
}

// Value to text by index. A value without a slot is reported; `out` is then
// left unchanged.
template <std::size_t N, class E>
QzvSt _EnumToName(const NameTable<N>& table, E value, std::string& out) {
  const std::int64_t v = _EnumValue(value);
  // The range test comes before the cast to std::size_t, so a negative value is reported with its
  // real number rather than turned into a large index. A value inside the range is accepted even
  // if its slot has no text; the status is then QZV_OK.
  if (v < 0 || v >= static_cast<std::int64_t>(N)) return detail::reportUnknownValue(table.tableName, v);
  // Copies the text into the caller's string, which may allocate. Where that is unwanted,
  // _EnumName gives a view of the same text without copying.
  out.assign(table.names[static_cast<std::size_t>(v)]);
  return QZV_OK;
}

// Value to text through a value-keyed map; a value without an entry is reported.
template <class K, std::size_t N>
QzvSt _EnumToName(const ConstMap<K, std::string_view, N>& map, K value, std::string& out) {
  // K is deduced from the map and from the value, so both must agree exactly: a raw number has to
  // be cast to the key type first. A safety board code of 11, cast to SafetyBoardState, finds no
  // entry and is reported as 11. The key must be an enumeration or convertible to an integer,
  // because the report path calls _EnumValue.
  auto it = map.find(value);
  if (it == map.end()) return detail::reportUnknownValue(map.tableName, _EnumValue(value));
  out.assign(it->second);
  return QZV_OK;
}

// ---------------------------------------------------------------------------
// Robot type and the parameter model
// ---------------------------------------------------------------------------

enum class QzvRobotType : std::int32_t { Unknown = 0, Zarnik, RirIveZev, Bullet };
// Typical shape of the tables that follow: own name first, then the texts in enumerator order,
// with the size written out by hand. Adding a value means extending the enumeration, the number in
// the angle brackets and the list in one go.
inline constexpr NameTable<4> QzvRobotTypeName{"QzvRobotTypeName", {"Unknown", "Zarnik", "RirIveZev", "Bullet"}};

enum class ParamCategory : std::int32_t {
  UNKNOWN = 0, CONST, PT_INPUT, PT_OUTPUT, PT_STATE, PT_VAR, TOOL_STATE, TOOL_CMD, GPIO_STATE, GPIO_CMD,
  AI_STATE, AI_CMD, PLAN_INPUT, PLAN_OUTPUT, PLAN_STATE, PLAN_VAR, SYS_STATE, UI_STATE, GLOBAL_VAR, TEMP_VAR
};
inline constexpr NameTable<20> ParamCategoryName{
    "ParamCategoryName",
    {"UNKNOWN", "CONST", "PT_INPUT", "PT_OUTPUT", "PT_STATE", "PT_VAR", "TOOL_STATE", "TOOL_CMD", "GPIO_STATE",
     "GPIO_CMD", "AI_STATE", "AI_CMD", "PLAN_INPUT", "PLAN_OUTPUT", "PLAN_STATE", "PLAN_VAR", "SYS_STATE",
     "UI_STATE", "GLOBAL_VAR", "TEMP_VAR"}};

// Two tables share this order, TCTypeName with the words and TCTypeSymbol with the operators, so a
// new condition type needs a slot in both. A symbol is matched as a whole: "<=" skips "<" in slot
// 3 and is found in slot 6, LESS_EQUAL. Equality is written with a single "=", so "==" matches
// nothing.
enum class TCType : std::int32_t { UNKNOWN = 0, NO_CHECK, EQUAL, LESS, GREATER, GREATER_EQUAL, LESS_EQUAL, AND, OR };
inline constexpr NameTable<9> TCTypeName{
    "TCTypeName", {"UNKNOWN", "NO_CHECK", "EQUAL", "LESS", "GREATER", "GREATER_EQUAL", "LESS_EQUAL", "AND", "OR"}};
// Operator symbol of each trigger-condition type, same index as TCTypeName.
inline constexpr NameTable<9> TCTypeSymbol{"TCTypeSymbol", {"?", "NO_CHECK", "=", "<", ">", ">=", "<=", "&&", "||"}};

// ELEMENT_ADD works under its own name and is separate from ADDITION; the two have the values 7
// and 1. Text look-ups need the full enumerator spelling, since operator signs are not in this
// table.
enum class ParamOperatorType : std::int32_t {
  UNKNOWN = 0, ADDITION, SUBTRACTION, MULTIPLICATION, DIVISION, ELEMENT_GET, ELEMENT_SET, ELEMENT_ADD,
  ELEMENT_INSERT, ELEMENT_REMOVE, ELEMENT_CLEAR, POS_DISTANCE, QUAT_DISTANCE, INVERSE, TRANS_OFFSET, VOID, ASSIGN,
  QUERY_OBJ_KEYPOINTS, QUERY_OBJ_KEYPOINTS_POS, QUERY_OBJ_COORD, QUERY_OBJ_DATA_DOUBLE, QUERY_OBJ_DATA_INT,
  QUERY_OBJ_DATA_STRING, COMPOSITE
};
inline constexpr NameTable<24> ParamOperatorTypeName{
    "ParamOperatorTypeName",
    {"UNKNOWN", "ADDITION", "SUBTRACTION", "MULTIPLICATION", "DIVISION", "ELEMENT_GET", "ELEMENT_SET",
     "ELEMENT_ADD", "ELEMENT_INSERT", "ELEMENT_REMOVE", "ELEMENT_CLEAR", "POS_DISTANCE", "QUAT_DISTANCE", "INVERSE",
     "TRANS_OFFSET", "VOID", "ASSIGN", "QUERY_OBJ_KEYPOINTS", "QUERY_OBJ_KEYPOINTS_POS", "QUERY_OBJ_COORD",
     "QUERY_OBJ_DATA_DOUBLE", "QUERY_OBJ_DATA_INT", "QUERY_OBJ_DATA_STRING", "COMPOSITE"}};

// ---------------------------------------------------------------------------
// Units
// ---------------------------------------------------------------------------

// Enumerators spell the unit texts with '/' as '_', "^n" as "n" and blanks or
// '-' as '_' (m_s2 is "m/s^2", kg_m_s is "kg m/s", m_deg is "m-deg").
enum class QzvUnit : std::int32_t {
  // The enumerator spelling is not accepted as text: "m/s^2" is found in slot 10 and gives m_s2,
  // while "m_s2" is reported as unknown. The enumerators are also the parts of the keys of
  // k_unitConvertFactor, and that map's order follows their numbers, so reordering units here can
  // break its compile-time check.
  unknown = 0, none, m, mm, deg, rad, m_s, mm_s, deg_s, rad_s, m_s2, mm_s2, deg_s2, rad_s2, m_s3, mm_s3,
  m_deg, mm_deg, s, ms, kg, kg_m_s, N, Nm, Hz, A, W
};
inline constexpr NameTable<27> QzvUnitName{
    "QzvUnitName",
    {"unknown", "none", "m", "mm", "deg", "rad", "m/s", "mm/s", "deg/s", "rad/s", "m/s^2", "mm/s^2", "deg/s^2",
     "rad/s^2", "m/s^3", "mm/s^3", "m-deg", "mm-deg", "s", "ms", "kg", "kg m/s", "N", "Nm", "Hz", "A", "W"}};

using QzvUnitPair = std::pair<QzvUnit, QzvUnit>;
// Factor by which a value in the first unit is multiplied to express it in the
// second. Only these pairs exist (no identity pair). Ordered by (from, to).
inline constexpr ConstMap<QzvUnitPair, double, 14> k_unitConvertFactor{
    "k_unitConvertFactor",
    {{{{QzvUnit::m, QzvUnit::mm}, 1000.0},
      {{QzvUnit::mm, QzvUnit::m}, 0.001},
      {{QzvUnit::deg, QzvUnit::rad}, 0.017453292519943295},
      {{QzvUnit::rad, QzvUnit::deg}, 57.29577951308232},
      {{QzvUnit::m_s, QzvUnit::mm_s}, 1000.0},
      {{QzvUnit::mm_s, QzvUnit::m_s}, 0.001},
      {{QzvUnit::deg_s, QzvUnit::rad_s}, 0.017453292519943295},
      {{QzvUnit::rad_s, QzvUnit::deg_s}, 57.29577951308232},
      {{QzvUnit::m_s2, QzvUnit::mm_s2}, 1000.0},
      {{QzvUnit::mm_s2, QzvUnit::m_s2}, 0.001},
      {{QzvUnit::deg_s2, QzvUnit::rad_s2}, 0.017453292519943295},
      {{QzvUnit::rad_s2, QzvUnit::deg_s2}, 57.29577951308232},
      {{QzvUnit::m_s3, QzvUnit::mm_s3}, 1000.0},
      {{QzvUnit::mm_s3, QzvUnit::m_s3}, 0.001}}}};
// Pairs compare by the source unit's number first and the target's second, for example (m 2, mm 3)
// before (mm 3, m 2) before (deg 4, rad 5). A value is converted by multiplying: 250 mm times
// 0.001 is 0.25 m. Equal units and pairs such as s and ms have no entry, so a caller must deal
// with equal units before the look-up, or at() throws.
static_assert(k_unitConvertFactor.keysAscending());

// ---------------------------------------------------------------------------
// Special pose and frame names
// ---------------------------------------------------------------------------

inline constexpr char k_startPoseVariable[] = "START";
// These names are char arrays and not string views. Compare them through std::string or
// std::string_view: == between two char arrays compares addresses, not characters. The spelling is
// upper case throughout, and a case-sensitive comparison will not accept "Goal".
inline constexpr char k_goalPoseVariable[] = "GOAL";
inline constexpr char k_worldOrigin[] = "WORLD_ORIGIN";
inline constexpr char k_previousPoseVariable[] = "PREVIOUSWAYPOINT";
inline constexpr char k_frameCam0[] = "CAMERA0";
inline constexpr char k_frameCam1[] = "CAMERA1";
inline constexpr char k_frameCam2[] = "CAMERA2";

// ---------------------------------------------------------------------------
// Coordinates, links, joints and scene objects
// ---------------------------------------------------------------------------

enum class CoordinateType : std::int32_t { UNKNOWN = 0, WORLD, CAMERA, TRAJ, OBJ, VAR, USER, WORK, GVAR };
inline constexpr NameTable<9> CoordTypeName{
    "CoordTypeName", {"UNKNOWN", "WORLD", "CAMERA", "TRAJ", "OBJ", "VAR", "USER", "WORK", "GVAR"}};

// There is no value for an undefined type: slot 0 is VEC_3d.
enum class ParamType : std::int32_t {
  // Array types do not sit at a fixed distance from their element types. From VEC_3d to STRING the
  // array form is 16 higher (DOUBLE 8, ARRAY_DOUBLE 24), but for COORD and TYPE it is 15 higher
  // (COORD 12, ARRAY_COORD 27), because OBJNAME has no array form. FILE and MSG have none either.
  // Map between them by case, not by arithmetic.
  VEC_3d = 0, VEC_4d, VEC_6d, VEC_6i, VEC_2i, VEC_7d, POSE, BOOL, DOUBLE, INT, STRING, OBJNAME, COORD, TYPE, FILE,
  MSG, ARRAY_VEC_3d, ARRAY_VEC_4d, ARRAY_VEC_6d, ARRAY_VEC_6i, ARRAY_VEC_2i, ARRAY_VEC_7d, ARRAY_POSE, ARRAY_BOOL,
  ARRAY_DOUBLE, ARRAY_INT, ARRAY_STRING, ARRAY_COORD, ARRAY_TYPE
};
inline constexpr NameTable<29> ParamTypeName{
    "ParamTypeName",
    {"VEC_3d", "VEC_4d", "VEC_6d", "VEC_6i", "VEC_2i", "VEC_7d", "POSE", "BOOL", "DOUBLE", "INT", "STRING",
     "OBJNAME", "COORD", "TYPE", "FILE", "MSG", "ARRAY_VEC_3d", "ARRAY_VEC_4d", "ARRAY_VEC_6d", "ARRAY_VEC_6i",
     "ARRAY_VEC_2i", "ARRAY_VEC_7d", "ARRAY_POSE", "ARRAY_BOOL", "ARRAY_DOUBLE", "ARRAY_INT", "ARRAY_STRING",
     "ARRAY_COORD", "ARRAY_TYPE"}};

// Reserved link names of the robot model.
enum class SpecialLink : std::int32_t { endLink = 0, base, flange, tcp, camera, world };
// Slot 0 is a real link, endLink, so a zero value cannot stand for "not set". Code that turns a
// link name into a value should test the status of _NameToEnum rather than look for a special
// enumerator.
inline constexpr NameTable<6> SpecialLinkName{"SpecialLinkName", {"endLink", "base", "flange", "tcp", "camera", "world"}};

// There is no unknown value: a zero-initialised joint type reads as rx. A joint read from a file
// must therefore be checked through the conversion status.
enum class QzvJntType : std::int32_t { rx = 0, ry, rz, px, py, pz, fixed };
inline constexpr NameTable<7> QzvJntTypeName{"QzvJntTypeName", {"rx", "ry", "rz", "px", "py", "pz", "fixed"}};

enum class ObjFeatureType : std::int32_t { UNKNOWN = 0, VISUALTRACK, PBVS, POINT, LINE };
inline constexpr NameTable<5> ObjFeatureTypeName{"ObjFeatureTypeName",
                                                 {"UNKNOWN", "VISUALTRACK", "PBVS", "POINT", "LINE"}};

enum class ObjMotionType : std::int32_t { UNKNOWN = 0, PTP, TCP, SHUTTLE };
inline constexpr NameTable<4> ObjMotionTypeName{"ObjMotionTypeName", {"UNKNOWN", "PTP", "TCP", "SHUTTLE"}};

// Connection type of a scene object in the scene file; ordered by text.
enum class SPConnectionType : std::int32_t { SP_ON = 0, SP_PIH, SP_TOP, SP_ONBASE, SP_INDEPENDENT };
// Reading is from text to value. The other direction has no key to search by, so it needs a walk
// over the entries comparing the second member. The position in the list is not the value:
// "SP_TOP" stands last but maps to 2.
inline constexpr ConstMap<std::string_view, SPConnectionType, 5> ConnectionType{
    "ConnectionType",
    {{{"SP_INDEPENDENT", SPConnectionType::SP_INDEPENDENT},
      {"SP_ON", SPConnectionType::SP_ON},
      {"SP_ONBASE", SPConnectionType::SP_ONBASE},
      {"SP_PIH", SPConnectionType::SP_PIH},
      {"SP_TOP", SPConnectionType::SP_TOP}}}};
// Guards the text order, in which a text sorts before a longer one that begins with it: "SP_ON"
// comes before "SP_ONBASE", and both before "SP_PIH". A new connection type has to be put at its
// alphabetical place, not at the end.
static_assert(ConnectionType.keysAscending());

// ---------------------------------------------------------------------------
// Cameras and the vision/AI computer
// ---------------------------------------------------------------------------

// UNKNOWN is the last slot (8), not slot 0.
enum class QzvCameraId : std::int32_t {
  // The digit in a camera's name equals its value, so CAMID_3 is 3. A zero-initialised variable
  // therefore means camera 0 and not "no camera"; code that wants an unset state has to assign
  // UNKNOWN itself. New cameras inserted before UNKNOWN also move its number.
  CAMID_0 = 0, CAMID_1, CAMID_2, CAMID_3, CAMID_4, CAMID_5, CAMID_6, CAMID_7, UNKNOWN
};
inline constexpr NameTable<9> QzvCameraIdName{
    "QzvCameraIdName",
    {"CAMID_0", "CAMID_1", "CAMID_2", "CAMID_3", "CAMID_4", "CAMID_5", "CAMID_6", "CAMID_7", "UNKNOWN"}};

// CLEAR_POOL, SLAM_START and SLAM_SHUTDOWN have no counterpart in QzvAIState, so a caller cannot
// wait for a state with the same name after sending one of them.
enum class QzvAICmd : std::int32_t {
  IDLE = 0, POS3D, POSE6D, GRASP_POSE, KEYPOINT, BBOX, MULTIVIEW, CLASSIFY, CLEAR_POOL, SCENE, GET_INT_VALUE,
  GET_DOUBLE_VALUE, KEYPOINT3D, CUSTOM, SLAM_START, SLAM_SHUTDOWN
};
inline constexpr NameTable<16> QzvAICmdName{
    "QzvAICmdName",
    {"IDLE", "POS3D", "POSE6D", "GRASP_POSE", "KEYPOINT", "BBOX", "MULTIVIEW", "CLASSIFY", "CLEAR_POOL", "SCENE",
     "GET_INT_VALUE", "GET_DOUBLE_VALUE", "KEYPOINT3D", "CUSTOM", "SLAM_START", "SLAM_SHUTDOWN"}};

// The state values are not those of the commands.
enum class QzvAIState : std::int32_t {
  // The distance to the command of the same name is not constant. POS3D to CLASSIFY are two higher
  // than their commands (POS3D 1 becomes 3), while from SCENE on it is one (SCENE 9 becomes 10),
  // since CLEAR_POOL has no state. The shared names have the same text in both tables, so
  // comparing texts works where comparing numbers does not.
  UNKNOWN = 0, ERROR, IDLE, POS3D, POSE6D, GRASP_POSE, KEYPOINT, BBOX, MULTIVIEW, CLASSIFY, SCENE, GET_INT_VALUE,
  GET_DOUBLE_VALUE, KEYPOINT3D, CUSTOM
};
inline constexpr NameTable<15> QzvAIStateName{
    "QzvAIStateName",
    {"UNKNOWN", "ERROR", "IDLE", "POS3D", "POSE6D", "GRASP_POSE", "KEYPOINT", "BBOX", "MULTIVIEW", "CLASSIFY", "SCENE",
     "GET_INT_VALUE", "GET_DOUBLE_VALUE", "KEYPOINT3D", "CUSTOM"}};

// The texts contain blanks that the enumerators lack: "Full SLAM" is found, "FullSLAM" is not. A
// command and the state of the same name share their text but not their number; with Unknown and
// Error in front, each state is two higher, so FullSLAM is 1 as a command and 3 as a state.
enum class QzvSLAMCmd : std::int32_t { Idle = 0, FullSLAM, ReconstructObjectModel, OnlyLocalization };
inline constexpr NameTable<4> QzvSLAMCmdName{
    "QzvSLAMCmdName", {"Idle", "Full SLAM", "Reconstruct Object Model", "Only Localization"}};

enum class QzvSLAMState : std::int32_t { Unknown = 0, Error, Idle, FullSLAM, ReconstructObjectModel, OnlyLocalization };
inline constexpr NameTable<6> QzvSLAMStateName{
    "QzvSLAMStateName", {"Unknown", "Error", "Idle", "Full SLAM", "Reconstruct Object Model", "Only Localization"}};

enum class QzvCameraDataType : std::int32_t { CAM_DATA_NONE = 0, CAM_DATA_RGBD, CAM_DATA_DEPTH, CAM_DATA_RGB, CAM_DATA_GRAY };
inline constexpr NameTable<5> QzvCameraDataTypeName{
    "QzvCameraDataTypeName", {"CAM_DATA_NONE", "CAM_DATA_RGBD", "CAM_DATA_DEPTH", "CAM_DATA_RGB", "CAM_DATA_GRAY"}};

// ---------------------------------------------------------------------------
// Devices and robot hardware
// ---------------------------------------------------------------------------

enum class MotionBarType : std::int32_t { None = 0, LogitechF710, MotionBarDummy, ZarnikMotionBar };
inline constexpr NameTable<4> MotionBarTypeName{"MotionBarTypeName",
                                                {"None", "LogitechF710", "MotionBarDummy", "ZarnikMotionBar"}};

enum class QzvRobotHWStatus : std::int32_t { Unknown = 0, Connected, Initialized, Recovery, Running, Stopped, Error };
inline constexpr NameTable<7> QzvRobotHWStatusName{
    "QzvRobotHWStatusName", {"Unknown", "Connected", "Initialized", "Recovery", "Running", "Stopped", "Error"}};

// The in-hand router's requested command and its status.
enum class QzvRouterCmd : std::int32_t { Unknown = 0, CheckState, EnableWlan, DisableWlan };
inline constexpr NameTable<4> QzvRouterCmdName{"QzvRouterCmdName",
                                               {"Unknown", "Check state", "Enable Wlan", "Disable Wlan"}};
// These texts use an underscore where the command texts use a blank and a verb: the status is
// "Wlan_on", the command "Enable Wlan". Relating a command to its resulting status has to go by
// enumerator, since neither texts nor numbers match (EnableWlan is 2, and so is WlanOn, but
// DisableWlan and WlanOff are both 3 while 1 means CheckState or Disconnected).
enum class QzvRouterStatus : std::int32_t { Unknown = 0, Disconnected, WlanOn, WlanOff, Switching };
inline constexpr NameTable<5> QzvRouterStatusName{
    "QzvRouterStatusName", {"Unknown", "Disconnected", "Wlan_on", "Wlan_off", "Switching"}};

enum class QzvRobotHWCmd : std::int32_t { Unknown = 0, Run, Stop };
inline constexpr NameTable<3> QzvRobotHWCmdName{"QzvRobotHWCmdName", {"Unknown", "Run", "Stop"}};

// ---------------------------------------------------------------------------
// Operating state and modes
// ---------------------------------------------------------------------------

enum class SystemState : std::int32_t {
  // The key of several tables: SystemStateName and SystemStateLEDColor use the value,
  // SystemStateConclusion uses the text. A new state needs an entry in each of them. The compiler
  // does not ask for it, because the maps are checked for order at most and not for covering the
  // enumeration.
  UNKNOWN = 0, INIT, STOPPED_MANUAL, STOPPED_AUTO, STOPPED_EXTERNAL_AUTO, WORKING_EXTERNAL_AUTO,
  WORKING_MANUAL_EXECUTE, WORKING_AUTO_EXECUTE, FREEDRIVE_MANUAL, FREEDRIVE_AUTO, FAULT, RECOVERY
};
// A map although the values run from 0, so readers go through find, at or the map overload of
// _EnumToName and not through an index. The text it returns is the key for SystemStateConclusion,
// which means a spelling changed here has to be changed there too.
inline constexpr ConstMap<SystemState, std::string_view, 12> SystemStateName{
    "SystemStateName",
    {{{SystemState::UNKNOWN, "UNKNOWN"},
      {SystemState::INIT, "INIT"},
      {SystemState::STOPPED_MANUAL, "STOPPED_MANUAL"},
      {SystemState::STOPPED_AUTO, "STOPPED_AUTO"},
      {SystemState::STOPPED_EXTERNAL_AUTO, "STOPPED_EXTERNAL_AUTO"},
      {SystemState::WORKING_EXTERNAL_AUTO, "WORKING_EXTERNAL_AUTO"},
      {SystemState::WORKING_MANUAL_EXECUTE, "WORKING_MANUAL_EXECUTE"},
      {SystemState::WORKING_AUTO_EXECUTE, "WORKING_AUTO_EXECUTE"},
      {SystemState::FREEDRIVE_MANUAL, "FREEDRIVE_MANUAL"},
      {SystemState::FREEDRIVE_AUTO, "FREEDRIVE_AUTO"},
      {SystemState::FAULT, "FAULT"},
      {SystemState::RECOVERY, "RECOVERY"}}}};

// Summary word of each state, keyed by the state's text; ordered by text.
inline constexpr ConstMap<std::string_view, std::string_view, 12> SystemStateConclusion{
    "SystemStateConclusion",
    {{{"FAULT", "Fault"},
      {"FREEDRIVE_AUTO", "FreeDrive"},
      {"FREEDRIVE_MANUAL", "FreeDrive"},
      {"INIT", "Init"},
      {"RECOVERY", "Recovery"},
      {"STOPPED_AUTO", "Stopped"},
      {"STOPPED_EXTERNAL_AUTO", "Stopped"},
      {"STOPPED_MANUAL", "Stopped"},
      {"UNKNOWN", "Unknown"},
      {"WORKING_AUTO_EXECUTE", "Working"},
      {"WORKING_EXTERNAL_AUTO", "Working"},
      {"WORKING_MANUAL_EXECUTE", "Working"}}}};
// Summary words are reached in two steps: WORKING_AUTO_EXECUTE gives its text through
// SystemStateName, and that text gives "Working" here. Different states share a word, so the way
// back from a summary to a state is not unique. The assertion keeps the texts sorted and free of
// duplicates.
static_assert(SystemStateConclusion.keysAscending());

enum class OperationMode : std::int32_t { MANUAL = 0, AUTO };
inline constexpr NameTable<2> OperationModeName{"OperationModeName", {"MANUAL", "AUTO"}};

enum class ExternalInterfaceType : std::int32_t { IO = 0, Profinet, Ethernet };
inline constexpr NameTable<3> ExternalInterfaceTypeName{"ExternalInterfaceTypeName", {"IO", "Profinet", "Ethernet"}};

// Link between helmsman and the arm driver.
enum class EDCommType : std::int32_t { Unknown = 0, Middleware, Middleware2 };
inline constexpr NameTable<3> EDCommTypeName{"EDCommTypeName", {"Unknown", "Middleware", "Middleware2"}};

// ---------------------------------------------------------------------------
// Filters and observers
// ---------------------------------------------------------------------------

enum class CutoffFreqType : std::int32_t {
  // The number in a name is not the value: FREQ_200 is 2, FREQ_50 is 4 and FREQ_1 is 13. Larger
  // values stand for smaller numbers in the name, so a comparison with < runs opposite to what the
  // names suggest. The frequency itself has to come from a separate case distinction.
  FREQ_UNKNOWN = 0, FREQ_NONE, FREQ_200, FREQ_100, FREQ_50, FREQ_40, FREQ_30, FREQ_25, FREQ_20, FREQ_15, FREQ_10,
  FREQ_5, FREQ_2, FREQ_1
};
inline constexpr NameTable<14> CutoffFreqTypeName{
    "CutoffFreqTypeName",
    {"FREQ_UNKNOWN", "FREQ_NONE", "FREQ_200", "FREQ_100", "FREQ_50", "FREQ_40", "FREQ_30", "FREQ_25", "FREQ_20",
     "FREQ_15", "FREQ_10", "FREQ_5", "FREQ_2", "FREQ_1"}};

enum class TauExtObserverType : std::int32_t { Unknown = 0, MomentumBased, FiniteTime, SlidingMode };
inline constexpr NameTable<4> TauExtObserverTypeName{"TauExtObserverTypeName",
                                                     {"Unknown", "MomentumBased", "FiniteTime", "SlidingMode"}};

enum class WrenchExtObserverType : std::int32_t { Unknown = 0, StaticComp, ExtendedMomentum };
inline constexpr NameTable<3> WrenchExtObserverTypeName{"WrenchExtObserverTypeName",
                                                        {"Unknown", "StaticComp", "ExtendedMomentum"}};

// ---------------------------------------------------------------------------
// Robot models and control tasks
// ---------------------------------------------------------------------------

// The five arm models the robot configuration can name (slot 2 is the arm
// with the wrist force/torque sensor), then UNKNOWN.
enum class QzvRobotModel : std::int32_t { ZK7A = 0, ZK7B, ZK7FS, ZK7C, ZK6, UNKNOWN };
// UNKNOWN is the last value, 5, and 0 is the real model ZK7A. A variable that is zero-initialised
// and not filled later looks like a configured arm, so it should start as UNKNOWN. A model added
// before UNKNOWN also changes UNKNOWN's number.
inline constexpr NameTable<6> QzvRobotModelName{"QzvRobotModelName", {"ZK7A", "ZK7B", "ZK7FS", "ZK7C", "ZK6", "UNKNOWN"}};

enum class QzvTaskType : std::int32_t {
  // Many names are the beginning of others (TASK_POS, TASK_POS_ORI, TASK_POS_ORI_IMPEDANCE), which
  // is harmless for the exact look-up but not for code that tests prefixes. Inserting a type in
  // the middle renumbers the later ones, which matters wherever the numbers are kept outside the
  // program.
  TASK_UNKNOWN = 0, TASK_POS, TASK_POS_ACCELBASED_TORQUEMODE, TASK_ORI, TASK_ORI_ACCELBASED_TORQUEMODE, TASK_POS_ORI,
  TASK_POS_ORI_IMPEDANCE, TASK_POS_ORI_IMPEDANCEFLOATING, TASK_POS_ORI_IMPEDANCE_FORCELIMITED,
  TASK_POS_ORI_TORQUEMODE, TASK_POS_ORI_ACCELBASED_TORQUEMODE, TASK_POS_ORI_FORCECAP, TASK_POS_ORI_GAINCAP,
  TASK_LOCALVARISTIFF_IMPEDANCE, TASK_POSTURE, TASK_POSTURE_BLENDING, TASK_POSTURE_NULLSPACE,
  TASK_POSTURE_JOINTLEVELTESTING, TASK_POSTURE_TORQUEMODE, TASK_POSTURE_TRQREG, TASK_POSTURE_GAINCAP,
  TASK_POSTURE_SWIVELANGLE, TASK_STOP, TASK_JNTCTRL, TASK_CART_FORCE, TASK_JNTADMIT, TASK_JNTFLOATING,
  TASK_CART_ADMIT, TASK_CARTFLOATING, TASK_UNIFIED, TASK_ILCUNIFIED, TASK_ILCUNIFIED_IMPEDANCE,
  TASK_UNIFIED_IMPEDANCEMOTION, TASK_CART_MOTION_FORCE_ADMIT, TASK_HYBRIDCTRL, TASK_VARIABLESTIFFNESS,
  TASK_VARIABLESTIFFNESS_TORQUEMODE, TASK_VARIABLESTIFFNESS_GAINCAP, TASK_COPADMIT, TASK_JOINTTORQUE,
  TASK_CARTCONSTRAINT_TORQUEMODE, TASK_JOINTCONSTRAINT, TASK_CARTCONSTRAINT
};
// The longest name table, 43 slots for the values 0 to 42. When a type is added, a size left at 43
// stops the build as soon as the text is listed, but a raised size with a forgotten text compiles
// and leaves the last slot empty or the later texts shifted by one.
inline constexpr NameTable<43> QzvTaskTypeName{
    "QzvTaskTypeName",
    {"TASK_UNKNOWN", "TASK_POS", "TASK_POS_ACCELBASED_TORQUEMODE", "TASK_ORI", "TASK_ORI_ACCELBASED_TORQUEMODE",
     "TASK_POS_ORI", "TASK_POS_ORI_IMPEDANCE", "TASK_POS_ORI_IMPEDANCEFLOATING", "TASK_POS_ORI_IMPEDANCE_FORCELIMITED",
     "TASK_POS_ORI_TORQUEMODE", "TASK_POS_ORI_ACCELBASED_TORQUEMODE", "TASK_POS_ORI_FORCECAP", "TASK_POS_ORI_GAINCAP",
     "TASK_LOCALVARISTIFF_IMPEDANCE", "TASK_POSTURE", "TASK_POSTURE_BLENDING", "TASK_POSTURE_NULLSPACE",
     "TASK_POSTURE_JOINTLEVELTESTING", "TASK_POSTURE_TORQUEMODE", "TASK_POSTURE_TRQREG", "TASK_POSTURE_GAINCAP",
     "TASK_POSTURE_SWIVELANGLE", "TASK_STOP", "TASK_JNTCTRL", "TASK_CART_FORCE", "TASK_JNTADMIT", "TASK_JNTFLOATING",
     "TASK_CART_ADMIT", "TASK_CARTFLOATING", "TASK_UNIFIED", "TASK_ILCUNIFIED", "TASK_ILCUNIFIED_IMPEDANCE",
     "TASK_UNIFIED_IMPEDANCEMOTION", "TASK_CART_MOTION_FORCE_ADMIT", "TASK_HYBRIDCTRL", "TASK_VARIABLESTIFFNESS",
     "TASK_VARIABLESTIFFNESS_TORQUEMODE", "TASK_VARIABLESTIFFNESS_GAINCAP", "TASK_COPADMIT", "TASK_JOINTTORQUE",
     "TASK_CARTCONSTRAINT_TORQUEMODE", "TASK_JOINTCONSTRAINT", "TASK_CARTCONSTRAINT"}};

// Record kinds of a plan log.
enum class PlanDataType : std::int32_t { Head = 0, Body, End };
inline constexpr NameTable<3> PlanDataTypeName{"PlanDataTypeName", {"Head", "Body", "End"}};

// ---------------------------------------------------------------------------
// Observer commands and sensor states
// ---------------------------------------------------------------------------

enum class QzvObvCmd : std::int32_t {
  // The texts are phrases and not the enumerator names, so a command arriving as text has to be
  // "Reset 6D force sensor" and not "ResetForceSensor". The nine commands use the values 0 to 8.
  // The table has one slot more, so a value of 9 passes the range test of _EnumToName even though
  // no command has it.
  Idle = 0, ResetForceSensor, SetForceSensorOffset, ResetJointTorqueSensors, SetJointTorqueSensorOffset,
  ResetLinkEncoderCorrection, SetLinkEncoderCorrection, ManipulabilityDefault, ManipulabilityPseudoInverse
};
// Ten slots; the last one is empty.
inline constexpr NameTable<10> QzvObvCmdName{
    "QzvObvCmdName",
    {"Idle", "Reset 6D force sensor", "Set offset to 6D force sensor", "Reset joint torque sensors",
     "Set offset to joint torque sensors", "Reset joint position link encoder correction",
     "Set parameters for joint position link encoder correction", "Manipulability-default method",
     "Manipulability-pseudo inverse", ""}};

enum class QzvForceSensorState : std::int32_t { Uncalibrated = 0, Calibrated };
inline constexpr NameTable<2> QzvForceSensorStateName{"QzvForceSensorStateName", {"Uncalibrated", "Calibrated"}};

// Default in front shifts the numbers: Calibrated is 2 here but 1 in QzvForceSensorState and
// QzvJointPositionLinkEncoderCorrectionState, and the value 1 means Uncalibrated here. Compare
// these states by enumerator or text, not by casting one type to another.
enum class QzvJointTorqueSensorOffsetState : std::int32_t { Default = 0, Uncalibrated, Calibrated };
inline constexpr NameTable<3> QzvJointTorqueSensorOffsetStateName{"QzvJointTorqueSensorOffsetStateName",
                                                                  {"Default", "Uncalibrated", "Calibrated"}};

enum class QzvJointPositionLinkEncoderCorrectionState : std::int32_t { Uncalibrated = 0, Calibrated };
inline constexpr NameTable<2> QzvJointPositionLinkEncoderCorrectionStateName{
    "QzvJointPositionLinkEncoderCorrectionStateName", {"Uncalibrated", "Calibrated"}};

// ---------------------------------------------------------------------------
// Joint control modes
// ---------------------------------------------------------------------------

enum class QzvCtrlModeCmd : std::int32_t {
  // Zero is a real command, CMD_CTRL_OPEN_LOOP_TORQUE, and there is no neutral value. A command
  // structure that is merely zeroed therefore requests torque control and not a hold; set the mode
  // explicitly.
  CMD_CTRL_OPEN_LOOP_TORQUE = 0, CMD_CTRL_CLOSE_LOOP_TORQUE, CMD_CTRL_PARTIAL_CLOSE_LOOP_TORQUE,
  CMD_CTRL_POS_SENSOR, CMD_CTRL_POS_SIM, CMD_CTRL_HOLD, CMD_CTRL_DECELERATION
};
inline constexpr NameTable<7> QzvCtrlModeCmdName{
    "QzvCtrlModeCmdName",
    {"CMD_CTRL_OPEN_LOOP_TORQUE", "CMD_CTRL_CLOSE_LOOP_TORQUE", "CMD_CTRL_PARTIAL_CLOSE_LOOP_TORQUE",
     "CMD_CTRL_POS_SENSOR", "CMD_CTRL_POS_SIM", "CMD_CTRL_HOLD", "CMD_CTRL_DECELERATION"}};

// Coarser than the commands and numbered differently: CMD_CTRL_HOLD is 5 while JointHold is 3.
// Checking whether a requested mode was reached needs a mapping by case, not a comparison of
// numbers.
enum class QzvCtrlModeStatus : std::int32_t { Unknown = 0, JointTorque, JointPosition, JointHold };
inline constexpr NameTable<4> QzvCtrlModeStatusName{"QzvCtrlModeStatusName",
                                                    {"Unknown", "Joint Torque", "Joint Position", "Joint Hold"}};

// ---------------------------------------------------------------------------
// Operator user interface
// ---------------------------------------------------------------------------

enum class QzvUIConfirmInfo : std::int32_t { UNKNOWN = 0, CALI, SKIPCALI, CANCELENTERFLOAT };
inline constexpr NameTable<4> QzvUIConfirmInfoName{"QzvUIConfirmInfoName",
                                                   {"UNKNOWN", "CALI", "SKIPCALI", "CANCELENTERFLOAT"}};

enum class QzvTeachMode : std::int32_t { cartesian_jogging = 0, joint_jogging, cartAdmit, floating };
inline constexpr NameTable<4> QzvTeachModeName{"QzvTeachModeName",
                                               {"cartesian_jogging", "joint_jogging", "cartAdmit", "floating"}};

enum class PtUIAction : std::int32_t { Edit = 0, Delete, Duplicate, Expand, App, Connect };
inline constexpr NameTable<6> PtUIActionName{"PtUIActionName",
                                             {"Edit", "Delete", "Duplicate", "Expand", "App", "Connect"}};

// Expand is 2 here and 3 in PtUIAction, though both have the same text. The action's number has a
// meaning only together with the enumeration it came from.
enum class PtUIRunModeAction : std::int32_t { Monitor = 0, Start, Expand };
inline constexpr NameTable<3> PtUIRunModeActionName{"PtUIRunModeActionName", {"Monitor", "Start", "Expand"}};

// "TrayUnLoading" (capital L) here; the plan registered for it is "TrayUnloading".
enum class UIPtApp : std::int32_t { TrayLoading = 0, TrayUnLoading, PolishSurface };
// The match is case-sensitive, so the plan's spelling "TrayUnloading" is not found in this table
// and would be reported. Code that goes from the application to its plan has to translate the
// name.
inline constexpr NameTable<3> UIPtAppName{"UIPtAppName", {"TrayLoading", "TrayUnLoading", "PolishSurface"}};

// ---------------------------------------------------------------------------
// Safety board
// ---------------------------------------------------------------------------

// The state codes the safety board reports.
enum class SafetyBoardState : std::int32_t {
  // The values are codes with gaps and a negative member, so the texts live in a map: an index
  // table would need 137 slots for codes up to 136 and could not hold -1. The numbers are given
  // explicitly because they have to equal what the board sends; a new state must get its own code
  // instead of following its neighbour by counting.
  UNKNOWN = -1, STARTUP = 0, SYNC = 8, RECOVERY = 9, REDUCED = 10, NORMAL = 12, TRANSITION = 14,
  RELEASE_BRAKE = 24, CAT_0_STOP = 40, CAT_1_STOP = 72, CAT_2_STOP = 136
};
inline constexpr ConstMap<SafetyBoardState, std::string_view, 11> SafetyBoardStateName{
    "SafetyBoardStateName",
    {{{SafetyBoardState::UNKNOWN, "UNKNOWN"},
      {SafetyBoardState::STARTUP, "STARTUP"},
      {SafetyBoardState::SYNC, "SYNC"},
      {SafetyBoardState::RECOVERY, "RECOVERY"},
      {SafetyBoardState::REDUCED, "REDUCED"},
      {SafetyBoardState::NORMAL, "NORMAL"},
      {SafetyBoardState::TRANSITION, "TRANSITION"},
      {SafetyBoardState::RELEASE_BRAKE, "RELEASE_BRAKE"},
      {SafetyBoardState::CAT_0_STOP, "CAT_0_STOP"},
      {SafetyBoardState::CAT_1_STOP, "CAT_1_STOP"},
      {SafetyBoardState::CAT_2_STOP, "CAT_2_STOP"}}}};
// The underlying type is signed, so UNKNOWN with -1 sorts before STARTUP with 0 and belongs at the
// top of the list. A new code has to be entered at its numerical place.
static_assert(SafetyBoardStateName.keysAscending());

// ---------------------------------------------------------------------------
// Motion planner of the vision/AI computer
// ---------------------------------------------------------------------------

enum class QzvMPCmd : std::int32_t { Idle = 0, SearchingCartesianTarget, SearchingJointTarget, SearchingSemanticPlan };
inline constexpr NameTable<4> QzvMPCmdName{
    "QzvMPCmdName", {"Idle", "Searching Cartesian Target", "Searching Joint Target", "Searching Semantic Plan"}};

// The last state text has a lower-case "semantic plan", unlike the command.
enum class QzvMPState : std::int32_t {
  // Unknown and Error come first, so each state is two higher than its command:
  // SearchingCartesianTarget is 1 as a command and 3 as a state. Comparing texts works for three
  // of the four shared names but not for the semantic plan, whose capitals differ, so relate the
  // two by enumerator.
  Unknown = 0, Error, Idle, SearchingCartesianTarget, SearchingJointTarget, SearchingSemanticPlan
};
inline constexpr NameTable<6> QzvMPStateName{
    "QzvMPStateName",
    {"Unknown", "Error", "Idle", "Searching Cartesian Target", "Searching Joint Target", "Searching semantic plan"}};

// The numbers 1, 2 and 3 line up with the three search commands of QzvMPCmd (Cartesian, joint,
// semantic plan). The texts are different in both, so each table finds just its own wording.
enum class PlannerTargetType : std::int32_t { Unknown = 0, CartesianPose, JointPosition, SemanticPlan };
inline constexpr NameTable<4> PlannerTargetTypeName{"PlannerTargetTypeName",
                                                    {"Unknown", "Cartesian Pose", "Joint Position", "Semantic plan"}};

// ---------------------------------------------------------------------------
// Expressions and system identification
// ---------------------------------------------------------------------------

enum class ExpEltType : std::int32_t {
  // Brackets and arithmetic operators have their sign as text, the rest a word. The first-match
  // scan thus turns "(" into 3 and "+" into 5. The texts "VAR" and "CONST" name a kind of element:
  // an actual variable name or number matches no slot and has to be recognised before the look-up.
  UNKNOWN = 0, VAR, CONST, LEFT_BRACKET, RIGHT_BRACKET, ADD, SUB, MUL, DIV, SET, GET, INSERT, REMOVE, CLEAR
};
inline constexpr NameTable<14> ExpEltTypeName{
    "ExpEltTypeName",
    {"UNKNOWN", "VAR", "CONST", "(", ")", "+", "-", "*", "/", "SET", "GET", "INSERT", "REMOVE", "CLEAR"}};

enum class SignalInjectionType : std::int32_t {
  UNKNOWN = 0, REF_JOINTPOSITION, REF_JOINTVELOCITY, CMD_JOINTPOSITION, CMD_JOINTVELOCITY, CMD_JOINTTORQUE
};
inline constexpr NameTable<6> SignalInjectionTypeName{
    "SignalInjectionTypeName",
    {"UNKNOWN", "REF_JOINTPOSITION", "REF_JOINTVELOCITY", "CMD_JOINTPOSITION", "CMD_JOINTVELOCITY",
     "CMD_JOINTTORQUE"}};

// ---------------------------------------------------------------------------
// Zones of corner blending
// ---------------------------------------------------------------------------

// The number in a name is not the level value.
enum class ZoneLevel : std::int32_t { ZFine = 0, Z0, Z1, Z5, Z10, Z15, Z20, Z30, Z40, Z50, Z60, Z80, Z100, Z150, Z200 };
// Zone-level names in level order.
inline constexpr NameTable<15> ZoneLevelOptions{
    "ZoneLevelOptions",
    {"ZFine", "Z0", "Z1", "Z5", "Z10", "Z15", "Z20", "Z30", "Z40", "Z50", "Z60", "Z80", "Z100", "Z150", "Z200"}};
// Listed by level and not by text ("ZFine" would sort after the others), so there is no ascending
// check; find does not need one. A zone is resolved in two steps: "Z10" gives level 4 here, and
// level 4 gives {10, 15, 1.5} in ZoneData. The names must stay equal to those in ZoneLevelOptions.
inline constexpr ConstMap<std::string_view, ZoneLevel, 15> ZoneLevelName{
    "ZoneLevelName",
    {{{"ZFine", ZoneLevel::ZFine},
      {"Z0", ZoneLevel::Z0},
      {"Z1", ZoneLevel::Z1},
      {"Z5", ZoneLevel::Z5},
      {"Z10", ZoneLevel::Z10},
      {"Z15", ZoneLevel::Z15},
      {"Z20", ZoneLevel::Z20},
      {"Z30", ZoneLevel::Z30},
      {"Z40", ZoneLevel::Z40},
      {"Z50", ZoneLevel::Z50},
      {"Z60", ZoneLevel::Z60},
      {"Z80", ZoneLevel::Z80},
      {"Z100", ZoneLevel::Z100},
      {"Z150", ZoneLevel::Z150},
      {"Z200", ZoneLevel::Z200}}}};

// The entries of ZoneData fill these members by position, without names. Swapping two members here
// would compile and silently exchange the sizes in the whole table.
struct ZoneParam {
  // Equals the number in the zone's name from Z1 to Z200. Z0 is the exception with 0.3, which
  // keeps it apart from ZFine with 0.
  double posZone;   // mm: distance from the corner over which the position is blended
  // From Z5 upwards it is one and a half times posZone, with halves rounded up: Z10 has 10 and 15,
  // Z5 has 5 and 8 (from 7.5), Z15 has 15 and 23 (from 22.5). For Z0 and Z1 both distances are
  // equal.
  double oriZone;   // mm: distance over which the orientation is blended
  // A tenth of oriZone: 0.8 for 8 in Z5 and 15 for 150 in Z100. In Z150 the tenth, 22.5, is
  // entered as 23.
  double oriAngle;  // orientation zone value, used without conversion
};
// Sizes do not shrink from one level to the next, so a higher level means an equal or larger zone.
// ZFine has zero in all three members; code that divides by a zone size has to treat it
// separately. Each level has an entry, so at() throws just for a value outside the enumeration.
inline constexpr ConstMap<ZoneLevel, ZoneParam, 15> ZoneData{
    "ZoneData",
    {{{ZoneLevel::ZFine, {0, 0, 0}},
      {ZoneLevel::Z0, {0.3, 0.3, 0.03}},
      {ZoneLevel::Z1, {1, 1, 0.1}},
      {ZoneLevel::Z5, {5, 8, 0.8}},
      {ZoneLevel::Z10, {10, 15, 1.5}},
      {ZoneLevel::Z15, {15, 23, 2.3}},
      {ZoneLevel::Z20, {20, 30, 3}},
      {ZoneLevel::Z30, {30, 45, 4.5}},
      {ZoneLevel::Z40, {40, 60, 6}},
      {ZoneLevel::Z50, {50, 75, 7.5}},
      {ZoneLevel::Z60, {60, 90, 9}},
      {ZoneLevel::Z80, {80, 120, 12}},
      {ZoneLevel::Z100, {100, 150, 15}},
      {ZoneLevel::Z150, {150, 225, 23}},
      {ZoneLevel::Z200, {200, 300, 30}}}}};

// ---------------------------------------------------------------------------
// Curves and segments of the trajectory code
// ---------------------------------------------------------------------------

enum class CurveType : std::int32_t {
  unknown = 0, linearPosition, splinePosition, arcPosition, blendPosition, linearJoint, blendJoint,
  linearOrientation, splineOrientation, blendOrientation
};
inline constexpr NameTable<10> CurveTypeName{
    "CurveTypeName",
    {"unknown", "linearPosition", "splinePosition", "arcPosition", "blendPosition", "linearJoint", "blendJoint",
     "linearOrientation", "splineOrientation", "blendOrientation"}};

enum class SegmentType : std::int32_t {
  // Runs parallel to CurveType up to 8 and then departs from it: 9 is cubicBezierOrientation here
  // but blendOrientation there, and orientationTransition is 10. The texts differ as well for
  // several matching numbers ("blendPosition" against "positionTransition"), so a curve type must
  // not be cast to a segment type.
  unknown = 0, linearPosition, cubicBezierPosition, arcPosition, positionTransition, linearJntPosition,
  jointTransition, linearOrientation, squadOrientation, cubicBezierOrientation, orientationTransition
};
inline constexpr NameTable<11> SegmentTypeName{
    "SegmentTypeName",
    {"unknown", "linearPosition", "cubicBezierPosition", "arcPosition", "positionTransition", "linearJntPosition",
     "jointTransition", "linearOrientation", "squadOrientation", "cubicBezierOrientation", "orientationTransition"}};

// ---------------------------------------------------------------------------
// Joint LEDs
// ---------------------------------------------------------------------------

enum class LEDStatus : std::int32_t { Unknown = 0, ExternalTorque, Error, Breath, Normal };
inline constexpr NameTable<5> LEDStatusName{"LEDStatusName", {"Unknown", "External Torque", "Error", "Breath", "Normal"}};

// ---------------------------------------------------------------------------
// Plans and primitives
// ---------------------------------------------------------------------------

// Directory prefixes of plan files the operator assigns from a project.
inline constexpr char k_uiAssignPlanQNXPath[] = "/root/mnt/projects/";
// Both prefixes end with a slash, so a project's relative path can be appended directly. They
// differ by operating system, and code that moves a plan path from one system to the other has to
// exchange the prefix.
inline constexpr char k_uiAssignPlanLinuxPath[] = "/home/qnxuser/projects/";
inline constexpr char k_startPtName[] = "Start";
inline constexpr char k_startNodeName[] = "startNode";
inline constexpr char k_rootNodeName[] = "rootNode";
// Not interchangeable with k_planPtType: this name is "Plan", the type is "PLAN". Under an exact
// comparison the two do not match, and the same care applies to "Start" as against the pose
// variable "START".
inline constexpr char k_planPtName[] = "Plan";
inline constexpr char k_stopPt[] = "stop";
inline constexpr char k_defaultPlanName[] = "NewPlan";
// Primitive type names.
inline constexpr char k_planPtType[] = "PLAN";
inline constexpr char k_endPtType[] = "END";
inline constexpr char k_faultPtType[] = "FAULT";
inline constexpr char k_goToPtType[] = "GOTO";

}  // namespace qzv

// ---------------------------------------------------------------------------
// External real-time SDK server
// ---------------------------------------------------------------------------

// SDK protocol version the server reports.
inline constexpr char k_kvxVersion[] = "0.5.0";

namespace zarnik {

using qzv::NameTable;

// External control modes; NoMode (-1) has no slot.
enum class ControlMode : std::int32_t {
  // NoMode lies outside ControlModeTypeName, so _EnumName returns an empty text for it and
  // _EnumToName reports it, while ExtCtrlModePtName does have an entry. A zero-initialised mode is
  // Idle and not NoMode.
  NoMode = -1, Idle = 0, JointTorque, JointPosition, JointPositionNRT, PlanExecution, PrimitiveExecution,
  CartesianImpedance, CartesianImpedanceNRT, CartesianImpedancePOPC, CartesianOnlineMove, AutoRecovery,
  TcpWrenchPOPC, MpcPathFollowing
};
// The conversion helpers live in qzv but can be called from zarnik without a prefix: the table's
// type belongs to qzv, so argument-dependent look-up finds them. Slot i belongs to mode i starting
// from Idle; NoMode must not be added in front, as it would shift the texts by one.
inline constexpr NameTable<13> ControlModeTypeName{
    "ControlModeTypeName",
    {"Idle", "JointTorque", "JointPosition", "JointPositionNRT", "PlanExecution", "PrimitiveExecution",
     "CartesianImpedance", "CartesianImpedanceNRT", "CartesianImpedancePOPC", "CartesianOnlineMove", "AutoRecovery",
     "TcpWrenchPOPC", "MpcPathFollowing"}};

enum class ServerType : std::int32_t { State = 0, IO, Motion, RPC, Heartbeat };
inline constexpr NameTable<5> ServerTypeName{"ServerTypeName", {"State", "IO", "Motion", "RPC", "Heartbeat"}};

// Has the same members, numbers and texts as ServerType. They remain separate types, so the
// compiler refuses to mix a client kind with a server kind; a member added to one should be added
// to the other if the two are to stay parallel.
enum class ClientType : std::int32_t { State = 0, IO, Motion, RPC, Heartbeat };
inline constexpr NameTable<5> ClientTypeName{"ClientTypeName", {"State", "IO", "Motion", "RPC", "Heartbeat"}};

// Message type names, 20 slots, the last four empty. Not in the order of the
// wire message-type values, so never index it with them.
inline constexpr NameTable<20> MsgTypeName{
    "MsgTypeName",
    {"ReadIO", "WriteIO", "SystemCmd", "HeartBeat", "JointPositionStreaming", "JointTorqueStreaming", "CartesianPose",
     "CartesianPosePOPC", "CartesianWaypoint", "JointPath", "PlanNameList", "PlanInfo", "KvxVersion", "URDFContent",
     "RobotStates", "SystemStatus", "", "", "", ""}};

enum class KvxInterface : std::int32_t { Standard = 0, Teleoperation, MPC };
inline constexpr NameTable<3> KvxIfaceTypeName{"KvxIfaceTypeName", {"Standard", "Teleoperation", "MPC"}};

}  // namespace zarnik

namespace qzv {

// ---------------------------------------------------------------------------
// Operating-state plans and the external control modes
// ---------------------------------------------------------------------------

inline constexpr char k_freeDrivePlanManual[] = "PLAN-FreeDriveManual";
inline constexpr char k_freeDrivePlanAuto[] = "PLAN-FreeDriveAuto";
inline constexpr char k_recoveryPlan[] = "PLAN-RecoveryMode";
// The same text as the Idle entry of ExtCtrlModePtName, written out twice; change both together.
// For modes without an entry in that map, PrimitiveExecution and AutoRecovery, find returns end()
// and at() throws, so a caller must handle them before looking up a primitive.
inline constexpr char k_holdPt[] = "Hold";

// Primitive serving each external control mode. PrimitiveExecution and
// AutoRecovery have no entry; PlanExecution maps to "UNKNOWN".
inline constexpr ConstMap<zarnik::ControlMode, std::string_view, 12> ExtCtrlModePtName{
    "ExtCtrlModePtName",
    {{{zarnik::ControlMode::NoMode, "UNKNOWN"},
      {zarnik::ControlMode::Idle, "Hold"},
      {zarnik::ControlMode::JointTorque, "KvxJointTorqueRT"},
      {zarnik::ControlMode::JointPosition, "KvxJointPositionRT"},
      {zarnik::ControlMode::JointPositionNRT, "KvxJointPositionNRT"},
      {zarnik::ControlMode::PlanExecution, "UNKNOWN"},
      {zarnik::ControlMode::CartesianImpedance, "KvxCartImpedanceRT"},
      {zarnik::ControlMode::CartesianImpedanceNRT, "KvxCartImpedanceNRT"},
      {zarnik::ControlMode::CartesianImpedancePOPC, "KvxCartImpedancePOPC"},
      {zarnik::ControlMode::CartesianOnlineMove, "KvxCartOnlineMove"},
      {zarnik::ControlMode::TcpWrenchPOPC, "KvxTcpWrenchPOPC"},
      {zarnik::ControlMode::MpcPathFollowing, "MpcPathFollowing"}}}};

// ---------------------------------------------------------------------------
// Communication endpoints
// ---------------------------------------------------------------------------

enum class QzvCommId : std::int32_t {
  // Numbers endpoints of different kinds in one sequence: message streams first, then the RPC and
  // Grpc services from 17, then the log channels from 27. The groups rest on position alone, so
  // code that tests a range of ids has to be adapted when an entry is inserted. "Loghelmsman" has
  // a small h, which counts in the exact look-up.
  COMM_ID_NONE = 0, RobotCmds, RobotStatus, UpgradeStatus, UR5Cmds, UR5Status, KlamptCmds, KlamptStatus, ObvState,
  AppConnection, AICmds, AIStatus, CameraParams, VideoStream, UICmds, UIPlans, UIState, RobotRPC, RobotGrpc,
  UpgradeGrpc, AIRPC, AIGrpc, UIRPC, UIGrpc, ConsoleRPC, ConsoleGrpc, PyConsoleGrpc, LogKlampt, Loghelmsman,
  LogUIApp, LogUR5App, LogAIApp
};
inline constexpr NameTable<32> QzvCommIdName{
    "QzvCommIdName",
    {"COMM_ID_NONE", "RobotCmds", "RobotStatus", "UpgradeStatus", "UR5Cmds", "UR5Status", "KlamptCmds",
     "KlamptStatus", "ObvState", "AppConnection", "AICmds", "AIStatus", "CameraParams", "VideoStream", "UICmds",
     "UIPlans", "UIState", "RobotRPC", "RobotGrpc", "UpgradeGrpc", "AIRPC", "AIGrpc", "UIRPC", "UIGrpc", "ConsoleRPC",
     "ConsoleGrpc", "PyConsoleGrpc", "LogKlampt", "Loghelmsman", "LogUIApp", "LogUR5App", "LogAIApp"}};

enum class QzvCommPC : std::int32_t { COMM_IP_NONE = 0, RobotPC, UIPC, AIPC };
inline constexpr NameTable<4> QzvCommPCName{"QzvCommPCName", {"COMM_IP_NONE", "RobotPC", "UIPC", "AIPC"}};

// "static" is a keyword, hence the prefixed enumerator names.
enum class QzvCommType : std::int32_t { COMM_TYPE_NONE = 0, COMM_TYPE_STATIC, COMM_TYPE_DYNAMIC };
// The texts "static" and "dynamic" differ from the enumerators, so a look-up for
// "COMM_TYPE_STATIC" fails, while "COMM_TYPE_NONE" is accepted as it stands.
inline constexpr NameTable<3> QzvCommTypeName{"QzvCommTypeName", {"COMM_TYPE_NONE", "static", "dynamic"}};

enum class QzvCommNodeType : std::int32_t { COMM_NODE_TYPE_NONE = 0, IPC, TCP };
inline constexpr NameTable<3> QzvCommNodeTypeName{"QzvCommNodeTypeName", {"COMM_NODE_TYPE_NONE", "IPC", "TCP"}};

enum class CommApp : std::int32_t { App_Unknown = 0, App_RobotControl, App_Zarnik, App_AI, App_UR5, App_UI, App_Klampt };
inline constexpr NameTable<7> CommAppName{
    "CommAppName", {"App_Unknown", "App_RobotControl", "App_Zarnik", "App_AI", "App_UR5", "App_UI", "App_Klampt"}};

// ---------------------------------------------------------------------------
// Calibration result files
// ---------------------------------------------------------------------------

inline constexpr char k_caliFileCurPath[] = "./";
// The suffix contains its dot and the directory its closing slash, so a path is the plain sequence
// of directory, base name and suffix. The directory is relative, so the file's place depends on
// the working directory of the process.
inline constexpr char k_caliFileSuffix[] = ".cali";

// ---------------------------------------------------------------------------
// State colours
// ---------------------------------------------------------------------------

// 16-bit colour code written to the motion bar device.
using ColorValue = std::uint16_t;
// The value is a pair: first the colour word for people, second the code for the device, so
// at(SystemState::FAULT).second is 48. States with the same summary word share a colour, and
// RECOVERY uses the same green as the working states. The colour therefore does not identify a
// state, and word and code have to be changed together.
inline constexpr ConstMap<SystemState, std::pair<std::string_view, ColorValue>, 12> SystemStateLEDColor{
    "SystemStateLEDColor",
    {{{SystemState::UNKNOWN, {"Dark", 0}},
      {SystemState::INIT, {"Amber", 52}},
      {SystemState::STOPPED_MANUAL, {"White", 63}},
      {SystemState::STOPPED_AUTO, {"White", 63}},
      {SystemState::STOPPED_EXTERNAL_AUTO, {"White", 63}},
      {SystemState::WORKING_EXTERNAL_AUTO, {"Green", 40}},
      {SystemState::WORKING_MANUAL_EXECUTE, {"Green", 40}},
      {SystemState::WORKING_AUTO_EXECUTE, {"Green", 40}},
      {SystemState::FREEDRIVE_MANUAL, {"Blue", 7}},
      {SystemState::FREEDRIVE_AUTO, {"Blue", 7}},
      {SystemState::FAULT, {"Red", 48}},
      {SystemState::RECOVERY, {"Green", 40}}}}};

// ---------------------------------------------------------------------------
// Detection, paths and excitation signals
// ---------------------------------------------------------------------------

enum class DetectionType : std::int32_t { UNKNOWN = 0, POS3D, POSE6D };
inline constexpr NameTable<3> DetectionTypeName{"DetectionTypeName", {"UNKNOWN", "POS3D", "POSE6D"}};

enum class PathProfile : std::int32_t { line = 0, arc, spline };
inline constexpr NameTable<3> PathProfileName{"PathProfileName", {"line", "arc", "spline"}};
// Gives the same values as scanning PathProfileName; the two are kept side by side, so a new
// profile goes into both. It is listed by value and not by text ("line" before "arc"), which find
// allows. The velocity and force transition maps below follow the same pattern.
inline constexpr ConstMap<std::string_view, PathProfile, 3> PathProfileNameType{
    "PathProfileNameType", {{{"line", PathProfile::line}, {"arc", PathProfile::arc}, {"spline", PathProfile::spline}}}};

enum class VelocityProfile : std::int32_t { constant = 0, variable };
inline constexpr NameTable<2> VelocityProfileName{"VelocityProfileName", {"constant", "variable"}};
inline constexpr ConstMap<std::string_view, VelocityProfile, 2> VelocityProfileNameType{
    "VelocityProfileNameType", {{{"constant", VelocityProfile::constant}, {"variable", VelocityProfile::variable}}}};

enum class ForceTransition : std::int32_t { step = 0, interpolation };
inline constexpr NameTable<2> ForceTransitionName{"ForceTransitionName", {"step", "interpolation"}};
inline constexpr ConstMap<std::string_view, ForceTransition, 2> ForceTransitionNameType{
    "ForceTransitionNameType", {{{"step", ForceTransition::step}, {"interpolation", ForceTransition::interpolation}}}};

enum class ChirpMethod : std::int32_t { UNKNOWN = 0, LINEAR, QUADRATIC, LOGARITHMIC };
inline constexpr NameTable<4> ChirpMethodName{"ChirpMethodName", {"UNKNOWN", "LINEAR", "QUADRATIC", "LOGARITHMIC"}};

// Three slots; the last one is empty.
enum class MultiSineMethod : std::int32_t { UNKNOWN = 0, SCHROEDER };
// Has one slot more than the enumeration has members. A value of 2 passes the range test of the
// helpers, so a successful conversion does not by itself prove that the result is a named method.
inline constexpr NameTable<3> MultiSineMethodName{"MultiSineMethodName", {"UNKNOWN", "SCHROEDER", ""}};

enum class VisualServoType : std::int32_t { UNKNOWN = 0, IMG, POSE };
inline constexpr NameTable<3> VisualServoTypeName{"VisualServoTypeName", {"UNKNOWN", "IMG", "POSE"}};

enum class ExeForceSensorType : std::int32_t { UNKNOWN = 0, SINE, TRAJ };
inline constexpr NameTable<3> ExeForceSensorTypeName{"ExeForceSensorTypeName", {"UNKNOWN", "SINE", "TRAJ"}};

enum class TrajectoryPlannerType : std::int32_t { unknown = 0, microLine, spline, composed, composedOnline };
inline constexpr NameTable<5> TrajectoryPlannerTypeName{
    "TrajectoryPlannerTypeName", {"unknown", "microLine", "spline", "composed", "composedOnline"}};

enum class CartJogState : std::int32_t {
  // UNKNOWN is 0 and differs from JOG_IDLE, which is 1. A zero-initialised state is thus not the
  // idle state, and a state machine has to be put into JOG_IDLE explicitly.
  UNKNOWN = 0, JOG_IDLE, JOG_STEP_MOVE, JOG_CONTINUOUS_MOVE, JOG_SLOW_DOWN, JOG_STOPPED
};
inline constexpr NameTable<6> CartJogStateName{
    "CartJogStateName",
    {"UNKNOWN", "JOG_IDLE", "JOG_STEP_MOVE", "JOG_CONTINUOUS_MOVE", "JOG_SLOW_DOWN", "JOG_STOPPED"}};

// ---------------------------------------------------------------------------
// Tool calibration, tests and identification
// ---------------------------------------------------------------------------

inline constexpr char k_toolCaliFilePath[] = "./";
inline constexpr char k_toolCaliFileSuffix[] = ".txt";
inline constexpr char k_comJntTrqNoToolFile[] = "comJntTrqNoTool";
inline constexpr char k_inerJntTrqNoToolFile[] = "inerJntTrqNoTool";
inline constexpr char k_toolCaliResultFile[] = "toolInertialCaliResult";
// Ends with an underscore, unlike the other base names, so that a distinguishing part can follow
// before the suffix. The other names are complete apart from directory and suffix, which means a
// second run with the same directory would address the same file.
inline constexpr char k_inertialCaliRawDataFile[] = "toolInertialCaliRawDataFile_";

enum class QzvToolInertialCaliState : std::int32_t {
  // Zero is the first calibration step, caliForceSensorOnX, and no value stands for "not started".
  // Whether a calibration is running has to be kept separately. caliPause is last, so counting up
  // from caliToolInertial leads to the pause and not to an end state.
  caliForceSensorOnX = 0, caliForceSensorOnY, caliForceSensorOnZ, caliToolCOM, initPosture, caliToolInertial,
  caliPause
};
inline constexpr NameTable<7> QzvToolInertialCaliStateName{
    "QzvToolInertialCaliStateName",
    {"caliForceSensorOnX", "caliForceSensorOnY", "caliForceSensorOnZ", "caliToolCOM", "initPosture",
     "caliToolInertial", "caliPause"}};

enum class JointPerformanceTestType : std::int32_t { UNKNOWN = 0, CMD_TRACKING, STEP_RESPONSE, CMD_TRACKING_TORQUE_MODE };
inline constexpr NameTable<4> JointPerformanceTestTypeName{
    "JointPerformanceTestTypeName", {"UNKNOWN", "CMD_TRACKING", "STEP_RESPONSE", "CMD_TRACKING_TORQUE_MODE"}};

// The first three values agree in number and text with JointPerformanceTestType, which has a
// torque-mode test as a fourth. A joint test value of 3 has no counterpart here and would be
// reported as a value without text.
enum class CartesianPerformanceTestType : std::int32_t { UNKNOWN = 0, CMD_TRACKING, STEP_RESPONSE };
inline constexpr NameTable<3> CartesianPerformanceTestTypeName{"CartesianPerformanceTestTypeName",
                                                               {"UNKNOWN", "CMD_TRACKING", "STEP_RESPONSE"}};

enum class ExcitationSignalType : std::int32_t { UNKNOWN = 0, CHIRP, MULTISINE };
inline constexpr NameTable<3> ExcitationSignalTypeName{"ExcitationSignalTypeName", {"UNKNOWN", "CHIRP", "MULTISINE"}};

// The table name starts with a lower-case letter.
enum class LinkPosCaliTestType : std::int32_t { UNKNOWN = 0, SINGLE_TEST, DOUBLE_TESTS_1ST, DOUBLE_TESTS_2ND };
inline constexpr NameTable<4> linkPosCaliTestTypeName{
    "linkPosCaliTestTypeName", {"UNKNOWN", "SINGLE_TEST", "DOUBLE_TESTS_1ST", "DOUBLE_TESTS_2ND"}};

// ---------------------------------------------------------------------------
// Polishing, demonstration and global variables
// ---------------------------------------------------------------------------

// Relative directory piece in the path of a learned polishing trajectory file.
inline constexpr char k_polishILCFileDir[] = "/../../trajectory/";

// Zero is the real shape POINT, so an unset value cannot be told from a chosen point; a shape read
// as text should be accepted on the conversion status.
enum class BallTrajType : std::int32_t { POINT = 0, LINE, CIRCLE, INFSHAPE };
inline constexpr NameTable<4> BallTrajName{"BallTrajName", {"POINT", "LINE", "CIRCLE", "INFSHAPE"}};

// A bare file name with its suffix already in it. The directory has to come from the caller, and
// no further suffix may be added.
inline constexpr char k_globalVarFileName[] = "globalVars.var";

}  // namespace qzv
