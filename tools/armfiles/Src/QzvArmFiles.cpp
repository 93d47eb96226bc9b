/*
 * Turns the text of one arm description into the whole set of configuration files, held in memory
 * as paths and texts. ReadArm parses and checks the XML into an Arm; the makers after it take that
 * Arm unchanged and print the text of one file each. MakeArmFiles runs them in a fixed order, adds
 * the scrambled copies and parses the readable results again before handing them over. A few
 * shared formatters fix the digits of the numbers, while safety function values pass through as
 * written. Angles of links and joint limits stay in degrees in the Arm and are converted where a
 * file is printed.
 */
#include "QzvArmFiles.h"

#include <tinyxml2.h>

#include <Eigen/Eigenvalues>
#include <Eigen/Geometry>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "QzvValueScrambler.h"
#include "safety_board_params.h"

namespace qzv::armfiles {
namespace {

// Sizes the arrays of Arm and bounds the loops, but it is not the only place that knows the
// number: some refusal messages, the index of the sixth joint and the flange's parent "link7" have
// it written out.
constexpr int kJoints = 7;
constexpr double kPi = 3.14159265358979323846;

// What the description gives of one link, in the frame of the joint that carries it.
struct Body {
  // In kilograms; CheckBody refuses zero and less.
  double mass = 0;
  double com[3] = {0, 0, 0};
  // The description and the robot model share this order. The URDF and the matrix in CheckBody
  // need another, so both pick the entries by index.
  double inertia[6] = {0, 0, 0, 0, 0, 0};  // Ixx Iyy Izz Ixy Ixz Iyz about the centre of mass
};
// Places the link's frame in its parent's: along x by a, about x by alpha, then along z by d (see
// JointPosition). The lengths go into the URDF unconverted, so they are in metres; alpha is in
// degrees and has to be converted by each user.
struct Link {
  double a = 0, alphaDeg = 0, d = 0;
  Body body;
};
// One joint's values as the description gives them. The position limits min and max are in degrees
// and are printed through Rad; velocity and torque go into the URDF as they are, so they are in
// rad/s and Nm. The zeros are only starting values: ReadJoint needs each number to be present or
// refuses the description.
struct Joint {
  std::string serial;
  double min = 0, max = 0, velocity = 0, reducedVelocity = 0, torque = 0, torqueRate = 0, currentLimit = 0;
  double gear = 0, rotorInertia = 0, motorKt = 0, continuousCurrent = 0, stiffness = 0, viscous = 0, coulomb = 0;
  double kp = 0, kd = 0, damping = 0, sensorGain = 0, sensorOffset = 0, prefer = 0;
  double torqueKd = 0, dampingConstant = 0, torqueKt = 0, torqueKs = 0, torqueKp = 0;
};
// A value already in its printed form, for entries that carry no subindex.
struct NamedValue {
  std::string name, value;
};
// The whole description after reading. ReadArm may leave it half filled when it fails, so it is
// fit for use only after ReadArm has returned true.
struct Arm {
  std::string model, serial, boardFirmware, jointFirmware;
  double gravity[3] = {0, 0, 0};
  double sphereInner = 0, sphereOuter = 0, stopTime = 0;
  double inputConfiguration = 0, planeConfiguration = 0, planeActivation = 0;
  std::vector<NamedValue> safetyFunctions;
  Body base;
  Link links[kJoints];
  double flangePosition[3] = {0, 0, 0};
  // The column order is also Eigen's default storage order, which lets FlangeRotation map these
  // nine numbers without transposing. Given row by row, they would yield the inverse rotation.
  double flangeRotation[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};  // column by column
  std::string ringName;
  // The link's number from 1 to 7 as used in link names, not an index into links.
  int ringLink = 0;
  double ringPosition[3] = {0, 0, 0};
  Joint joints[kJoints];
};

// ---- Numbers ----

std::string Fmt(double v) {
  if (v == 0.0) return "0";  // no "-0"
  char b[64];
  // Nine significant digits are enough to bring a 32-bit float back exactly from its text, and
  // short values stay short: 0.1 prints as 0.1, a third as 0.333333333.
  std::snprintf(b, sizeof b, "%.9g", v);
  return b;
}
// A limit in radians to the five decimals that helmsman keeps of it.
std::string Rad(double degrees) {
  char b[64];
  // For example 120 degrees becomes 2.09440 and -115 becomes -2.00713; trailing zeros stay, unlike
  // in Fmt.
  std::snprintf(b, sizeof b, "%.5f", degrees * kPi / 180.0);
  return b;
}
// Rounds to the nearest whole number, halves away from zero, so 2.5 gives 3.
std::string Whole(double v) { return std::to_string(static_cast<long long>(std::llround(v))); }
// The list form used for vectors, inertias and rotations: single blanks between the numbers and
// none at either end.
std::string Fmts(const double* v, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) {
    if (i > 0) s += ' ';
    s += Fmt(v[i]);
  }
  return s;
}

// Reads typed values out of XML elements and keeps the reason for the first failure. Its methods
// return false or null on a fault, so callers can chain them with && and look at `why` once at the
// end.
class Reader {
public:
  std::string why;
  // n numbers, blank-separated, all finite, from an attribute (or the text when attr is null).
  bool Numbers(const tinyxml2::XMLElement* e, const char* attr, double* out, int n, const std::string& where) {
    const char* text = attr != nullptr ? e->Attribute(attr) : e->GetText();
    const std::string what = where + (attr != nullptr ? std::string(" ") + attr : std::string());
    if (text == nullptr) return Fail(what + " is missing");
    const char* p = text;
    for (int i = 0; i < n; ++i) {
      char* end = nullptr;
      // strtod skips blanks before a number itself, so the loop only has to move on to where the
      // last number ended. Numbers before a bad one have already been written to `out` when the
      // call fails.
      const double v = std::strtod(p, &end);
      // No progress means no number, as with "fast"; the finite test is needed as well because
      // strtod accepts "inf" and "nan".
      if (end == p || !std::isfinite(v)) return Fail(what + " \"" + text + "\" is not " + std::to_string(n) + " number(s)");
      out[i] = v;
      p = end;
    }
    while (*p == ' ' || *p == '\t' || *p == '\n') ++p;
    // Anything but blanks after the last number is refused, so a unit or a surplus number is not
    // silently dropped: "3.2 kg" stops here at the k.
    if (*p != '\0') return Fail(what + " \"" + text + "\" is not " + std::to_string(n) + " number(s)");
    return true;
  }
  bool Number(const tinyxml2::XMLElement* e, const char* attr, double* out, const std::string& where) {
    return Numbers(e, attr, out, 1, where);
  }
  bool Text(const tinyxml2::XMLElement* e, const char* attr, std::string* out, const std::string& where) {
    const char* t = e->Attribute(attr);
    // An attribute that is present but empty counts as missing.
    if (t == nullptr || *t == '\0') return Fail(where + " " + attr + " is missing");
    *out = t;
    return true;
  }
  const tinyxml2::XMLElement* Child(const tinyxml2::XMLElement* e, const char* name) {
    const tinyxml2::XMLElement* c = e->FirstChildElement(name);
    // The reason is recorded here, so a caller only has to test the pointer for null.
    if (c == nullptr) Fail(std::string("the description has no ") + name + " element");
    return c;
  }
  bool Fail(const std::string& w) {
    // The first reason stays, since later ones could merely follow from it. The constant false
    // lets callers write `return Fail(...)` or `ok = ... || Fail(...)`.
    if (why.empty()) why = w;
    return false;
  }
};

// A rigid body that can exist: positive mass, an inertia about its centre of
// mass that is positive definite and whose principal moments obey the triangle
// inequality (no moment larger than the other two together).
bool CheckBody(const Body& b, const std::string& where, Reader* r) {
  // Negated rather than written as `<= 0` so that a NaN would be refused too.
  if (!(b.mass > 0.0)) return r->Fail(where + " mass " + Fmt(b.mass) + " kg is not positive");
  Eigen::Matrix3d I;
  const double* v = b.inertia;
  // Spreads the six stored numbers over the symmetric matrix, each product of inertia standing on
  // both sides of the diagonal.
  I << v[0], v[3], v[4], v[3], v[1], v[5], v[4], v[5], v[2];
  // The solver returns the principal moments in rising order. That is why testing m[0] is enough
  // for positive definiteness, and one sum is enough for the triangle inequality.
  const Eigen::Vector3d m = Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d>(I, Eigen::EigenvaluesOnly).eigenvalues();
  if (!(m[0] > 0.0)) return r->Fail(where + " inertia is not positive definite (least principal moment " + Fmt(m[0]) + ")");
  // Equality passes, because a flat plate has it: 0.002 + 0.002 against 0.004 is taken, while
  // 0.002 + 0.002 against 0.006729 is refused.
  if (m[0] + m[1] < m[2])
    return r->Fail(where + " inertia breaks the triangle inequality: principal moments " + Fmt(m[0]) + " + " +
                   Fmt(m[1]) + " < " + Fmt(m[2]));
  return true;
}

bool ReadBody(const tinyxml2::XMLElement* e, const std::string& where, Body* b, Reader* r) {
  // The order matters: CheckBody may only run once mass and inertia have been read, and && sees to
  // that.
  return r->Number(e, "mass", &b->mass, where) && r->Numbers(e, "center_of_mass", b->com, 3, where) &&
         r->Numbers(e, "inertia", b->inertia, 6, where) && CheckBody(*b, where, r);
}

bool ReadJoint(const tinyxml2::XMLElement* e, const std::string& where, Joint* j, Reader* r) {
  // Pairs each attribute name with the member it fills. A new numeric attribute needs a member in
  // Joint and a line here, and from then on descriptions without it are refused.
  const std::pair<const char*, double Joint::*> fields[] = {
      {"min", &Joint::min},
      {"max", &Joint::max},
      {"velocity", &Joint::velocity},
      {"reduced_velocity", &Joint::reducedVelocity},
      {"torque", &Joint::torque},
      {"torque_rate", &Joint::torqueRate},
      {"current_limit", &Joint::currentLimit},
      {"gear", &Joint::gear},
      {"rotor_inertia", &Joint::rotorInertia},
      {"motor_kt", &Joint::motorKt},
      {"continuous_current", &Joint::continuousCurrent},
      {"stiffness", &Joint::stiffness},
      {"viscous", &Joint::viscous},
      {"coulomb", &Joint::coulomb},
      {"kp", &Joint::kp},
      {"kd", &Joint::kd},
      {"damping", &Joint::damping},
      {"sensor_gain", &Joint::sensorGain},
      {"sensor_offset", &Joint::sensorOffset},
      {"prefer", &Joint::prefer},
      {"torque_kd", &Joint::torqueKd},
      {"damping_constant", &Joint::dampingConstant},
      {"torque_kt", &Joint::torqueKt},
      {"torque_ks", &Joint::torqueKs},
      {"torque_kp", &Joint::torqueKp},
  };
  if (!r->Text(e, "serial", &j->serial, where)) return false;
  for (const auto& [name, member] : fields)
    if (!r->Number(e, name, &(j->*member), where)) return false;
  // Equal limits are refused too, as they leave the joint no range.
  if (!(j->min < j->max))
    return r->Fail(where + " position limits " + Fmt(j->min) + " .. " + Fmt(j->max) + " degrees hold no position");
  // The drive takes its gear ratio as a whole 16-bit number.
  if (!(j->gear >= 1.0 && j->gear <= 65535.0 && j->gear == std::floor(j->gear)))
    return r->Fail(where + " gear ratio " + Fmt(j->gear) + " is not a whole number from 1 to 65535");
  return true;
}

// Reads the elements in a fixed order, with `ok` guarding each step: once it is false the later
// reads are skipped, so `e` is not used after a failed lookup and the first fault is the one
// reported. `why` is written only on failure.
bool ReadArm(const std::string& xml, Arm* arm, std::string* why) {
  tinyxml2::XMLDocument doc;
  Reader r;
  if (doc.Parse(xml.c_str(), xml.size()) != tinyxml2::XML_SUCCESS) {
    *why = std::string("the description is no XML: ") + doc.ErrorStr();
    return false;
  }
  const tinyxml2::XMLElement* root = doc.FirstChildElement("arm");
  // Fail returns false, so a missing root both records its reason and clears `ok`, which keeps
  // `root` from being used below.
  bool ok = root != nullptr || r.Fail("the description has no arm element");
  ok = ok && r.Text(root, "model", &arm->model, "arm") && r.Text(root, "serial", &arm->serial, "arm");
  const tinyxml2::XMLElement* e = nullptr;
  ok = ok && (e = r.Child(root, "gravity")) != nullptr && r.Numbers(e, nullptr, arm->gravity, 3, "gravity");
  ok = ok && (e = r.Child(root, "firmware")) != nullptr && r.Text(e, "safety_board", &arm->boardFirmware, "firmware") &&
       r.Text(e, "joint", &arm->jointFirmware, "firmware");
  ok = ok && (e = r.Child(root, "safety_spheres")) != nullptr && r.Number(e, "inner", &arm->sphereInner, "safety_spheres") &&
       r.Number(e, "outer", &arm->sphereOuter, "safety_spheres");
  ok = ok && (e = r.Child(root, "stop")) != nullptr && r.Number(e, "deceleration_time", &arm->stopTime, "stop");
  ok = ok && (e = r.Child(root, "safety_configuration")) != nullptr &&
       r.Number(e, "input", &arm->inputConfiguration, "safety_configuration") &&
       r.Number(e, "plane", &arm->planeConfiguration, "safety_configuration") &&
       r.Number(e, "activation", &arm->planeActivation, "safety_configuration");
  ok = ok && (e = r.Child(root, "safety_functions")) != nullptr;
  if (ok) {
    // The list may be empty; only the enclosing safety_functions element is required.
    for (const tinyxml2::XMLElement* f = e->FirstChildElement("safety_function"); ok && f != nullptr;
         f = f->NextSiblingElement("safety_function")) {
      NamedValue nv;
      double v = 0;
      ok = r.Text(f, "name", &nv.name, "safety_function") && r.Number(f, "value", &v, "safety_function " + nv.name);
      // The value was parsed only to prove that it is a finite number. Its text is kept as
      // written, so "0.50" reaches the safety file as 0.50 and not as 0.5.
      if (ok) nv.value = f->Attribute("value");
      arm->safetyFunctions.push_back(nv);
    }
  }
  ok = ok && (e = r.Child(root, "base")) != nullptr && ReadBody(e, "base", &arm->base, &r);
  int links = 0;
  for (e = ok ? root->FirstChildElement("link") : nullptr; ok && e != nullptr; e = e->NextSiblingElement("link")) {
    const std::string where = "link " + std::to_string(links + 1);
    // Held as a double, so a number such as 2.5 is seen and refused instead of being cut to a
    // whole one.
    double number = 0;
    ok = r.Number(e, "number", &number, "link");
    // Links have to stand in rising order without gaps or repeats. The count is tested before the
    // array is indexed, so an eighth link ends here with "link 8 stands where link 8 of 7 belongs"
    // instead of writing past the end.
    if (ok && (links >= kJoints || number != links + 1))
      ok = r.Fail("link " + Fmt(number) + " stands where link " + std::to_string(links + 1) + " of " +
                  std::to_string(kJoints) + " belongs");
    if (!ok) break;
    Link& l = arm->links[links++];
    ok = r.Number(e, "a", &l.a, where) && r.Number(e, "alpha", &l.alphaDeg, where) && r.Number(e, "d", &l.d, where) &&
         ReadBody(e, where, &l.body, &r);
  }
  // The loop catches a wrong or surplus link; a list that ends early is caught only here.
  if (ok && links != kJoints) ok = r.Fail("the description has " + std::to_string(links) + " links, the arm 7");
  ok = ok && (e = r.Child(root, "flange")) != nullptr && r.Numbers(e, "position", arm->flangePosition, 3, "flange") &&
       r.Numbers(e, "rotation", arm->flangeRotation, 9, "flange");
  double ringLink = 0;
  ok = ok && (e = r.Child(root, "led_ring")) != nullptr && r.Text(e, "name", &arm->ringName, "led_ring") &&
       r.Number(e, "link", &ringLink, "led_ring") && r.Numbers(e, "position", arm->ringPosition, 3, "led_ring");
  if (ok && !(ringLink >= 1 && ringLink <= kJoints && ringLink == std::floor(ringLink)))
    ok = r.Fail("led_ring link " + Fmt(ringLink) + " is none of the links 1 to 7");
  arm->ringLink = static_cast<int>(ringLink);
  int joints = 0;
  for (e = ok ? root->FirstChildElement("joint") : nullptr; ok && e != nullptr; e = e->NextSiblingElement("joint")) {
    double number = 0;
    ok = r.Number(e, "number", &number, "joint");
    // The same rule as for links: joint 3 straight after joint 1 is refused, and an eighth joint
    // never reaches the array.
    if (ok && (joints >= kJoints || number != joints + 1))
      ok = r.Fail("joint " + Fmt(number) + " stands where joint " + std::to_string(joints + 1) + " of " +
                  std::to_string(kJoints) + " belongs");
    if (ok) {
      const std::string where = "joint " + std::to_string(joints + 1);
      ok = ReadJoint(e, where, &arm->joints[joints], &r);
      ++joints;
    }
  }
  if (ok && joints != kJoints) ok = r.Fail("the description has " + std::to_string(joints) + " joints, the arm 7");
  if (!ok) *why = r.why;
  return ok;
}

// ---- The arm driver's files ----

std::string Header(const Arm& arm) {
  // Holds nothing that changes from run to run, such as a time, because the files are compared
  // byte for byte. The makers put it after the XML declaration, which has to come first in a file.
  return "<!-- Made by qzv_arm_files from " + arm.serial +
         "/arm_description.xml, the one description of the arm: edit that file, not this one. -->\n";
}

// One entry of an object in a slave file. It has no subindex of its own: SlaveXml gives it one
// from its place in the list. Access is "RW" unless the entry says otherwise.
struct Sdo {
  std::string name, value, type, access = "RW";
};
// Common printer of the safety board and joint files: first the objects with their numbered
// entries, then the entries without a subindex.
std::string SlaveXml(const std::string& name, const std::string& header,
                     const std::vector<std::pair<std::string, std::vector<Sdo>>>& objects,
                     const std::vector<NamedValue>& nonSdo) {
  std::string x = "<?xml version=\"1.0\"?>\n" + header + "<slave Name=\"" + name + "\">\n";
  for (const auto& [index, entries] : objects) {
    x += "  <sdo_address Index=\"" + index + "\">\n";
    // Subindexes start at 1 again for each object and follow the order of the entries. Putting an
    // entry in the middle of a list therefore renumbers those after it.
    int sub = 1;
    for (const Sdo& s : entries)
      x += "    <sdo Name=\"" + s.name + "\" Value=\"" + s.value + "\" SubIndex=\"" + std::to_string(sub++) +
           "\" Type=\"" + s.type + "\" Access=\"" + s.access + "\"/>\n";
    x += "  </sdo_address>\n";
  }
  for (const NamedValue& n : nonSdo) x += "  <non_sdo Name=\"" + n.name + "\" Value=\"" + n.value + "\"/>\n";
  return x + "</slave>\n";
}

std::string LinkName(int n, const char* what) { return "link" + std::to_string(n) + what; }

// Prints the file twice: once without the CRC reference, for the arm driver to read and take the
// CRC of, and once with it. `xml` is set only on success.
bool SafetyBoardXml(const Arm& arm, std::string* xml, std::string* why) {
  std::vector<Sdo> mdh, com, inertia;
  // Grouped by parameter, not by link: the seven a take subindexes 1 to 7, the seven d 8 to 14 and
  // the seven alpha 15 to 21, so d of link 3 is at 10.
  for (int n = 1; n <= kJoints; ++n) mdh.push_back({"mdh_param_a" + std::to_string(n), Fmt(arm.links[n - 1].a), "REAL"});
  for (int n = 1; n <= kJoints; ++n) mdh.push_back({"mdh_param_d" + std::to_string(n), Fmt(arm.links[n - 1].d), "REAL"});
  for (int n = 1; n <= kJoints; ++n)
    mdh.push_back({"mdh_param_alpha" + std::to_string(n), Fmt(arm.links[n - 1].alphaDeg * kPi / 180.0), "REAL"});
  // The outer loop runs over the axes, so the seven x come first, then y, then z, and the masses
  // follow from 22 on; the y of link 3 is at 10 and its mass at 24.
  for (int k = 0; k < 3; ++k)
    for (int n = 1; n <= kJoints; ++n)
      com.push_back({LinkName(n, k == 0 ? "_com_x" : (k == 1 ? "_com_y" : "_com_z")), Fmt(arm.links[n - 1].body.com[k]), "REAL"});
  for (int n = 1; n <= kJoints; ++n) com.push_back({LinkName(n, "_mass"), Fmt(arm.links[n - 1].body.mass), "REAL"});
  const char* moments[6] = {"_inertia_Ixx", "_inertia_Iyy", "_inertia_Izz", "_inertia_Ixy", "_inertia_Ixz", "_inertia_Iyz"};
  // Here the outer loop runs over the links, unlike above: each link has six subindexes in a row,
  // so Ixx of link 2 is at 7 and Iyz of link 7 at 42.
  for (int n = 1; n <= kJoints; ++n)
    for (int k = 0; k < 6; ++k) inertia.push_back({LinkName(n, moments[k]), Fmt(arm.links[n - 1].body.inertia[k]), "REAL"});
  // The sixth joint; arrays count from 0, names from 1.
  const Joint& j6 = arm.joints[5];
  const std::vector<std::pair<std::string, std::vector<Sdo>>> objects = {
      {"0x9000", {{"firmware_version", arm.boardFirmware, "STRING", "RO"}}},
      {"0x8001",
       {{"config_control_word", "0", "UDINT"},
        {"sphere_inner_radius", Fmt(arm.sphereInner), "REAL"},
        {"sphere_outer_radius", Fmt(arm.sphereOuter), "REAL"}}},
      {"0x8002", {{"cat1_cat2_deceleration_time", Fmt(arm.stopTime), "REAL"}}},
      {"0x8003", mdh},
      {"0x8004", com},
      {"0x8005", inertia},
      {"0x8006",
       {{"gravity_x", Fmt(arm.gravity[0]), "REAL"},
        {"gravity_y", Fmt(arm.gravity[1]), "REAL"},
        {"gravity_z", Fmt(arm.gravity[2]), "REAL"},
        {"link6_min_position", Rad(j6.min), "REAL"},
        {"link6_max_position", Rad(j6.max), "REAL"}}},
      {"0x7000", {{"fault_code_processor", "0", "UDINT", "RO"}, {"fault_safety_input_mismatch", "0", "USINT", "RO"}}}};
  const std::string header = Header(arm);
  const std::string unsigned_ = SlaveXml("SafetyBoard", header, objects, {});
  // The reference is the arm driver's own CRC of these values, taken by its own reader.
  zarnik::arm_driver::SafetyBoardParams params;
  // The driver gets the printed text and not the Arm, so the CRC is taken of the rounded numbers
  // that stand in the file. This is also where a firmware version that breaks the XML, say one
  // with a quotation mark, is refused.
  if (params.ParseFromXmlString(unsigned_, 0, "") != 0) {
    *why = "the arm driver cannot read the safety board file made from the description";
    return false;
  }
  *xml = SlaveXml("SafetyBoard", header, objects, {{"crc_reference", std::to_string(params.CalculateCRC())}});
  return true;
}

// Makes the file of joint n, counted from 1. Values that come from the description differ by
// joint; those written as literals are the same for all seven.
std::string JointXml(const Arm& arm, int n) {
  const Joint& j = arm.joints[n - 1];
  // Printed once and used twice, as entries of 0x8003 and as non_sdo entries, so the two places
  // cannot disagree.
  const std::string min = Rad(j.min), max = Rad(j.max);
  const std::vector<std::pair<std::string, std::vector<Sdo>>> objects = {
      {"0x9000", {{"firmware_version", arm.jointFirmware, "STRING", "RO"}, {"joint_type", "1", "UINT", "RO"}}},
      {"0x8000",
       {{"gear_ratio", Fmt(j.gear), "REAL"},
        {"motor_kt", Fmt(j.motorKt), "REAL"},
        {"motor_inertia", Fmt(j.rotorInertia), "REAL"},
        {"joint_stiffness", Fmt(j.stiffness), "REAL"},
        {"friction_viscous", Fmt(j.viscous), "REAL"}}},
      {"0x8001",
       {{"motor_temperature_limit", "90", "USINT"},
        {"mcu_temperature_limit", "85", "USINT"},
        {"motor_continuous_current_limit", Fmt(j.continuousCurrent), "REAL"},
        {"link_velocity_limit", Fmt(j.velocity), "REAL"},
        {"measured_torque_limit", Fmt(j.torque), "REAL"}}},
      {"0x8002", {{"parameter_update_flag", "256", "UINT"}, {"connection_id", std::to_string(n), "USINT"}}},
      {"0x8003", {{"link_position_min", min, "REAL"}, {"link_position_max", max, "REAL"}}},
      {"0x3000",
       {{"torque_sensor_gain_a", Whole(j.sensorGain), "UINT"},
        {"torque_sensor_gain_b", "0", "UINT"},
        {"torque_sensor_offset_a", Whole(j.sensorOffset), "UINT"},
        {"torque_sensor_offset_b", "0", "UINT"},
        {"kp_current", "55", "UINT"}}},
      {"0x7000",
       {{"jcb_processor_fault_code", "0", "UINT", "RO"},
        {"jsb_processor_fault_code", "0", "UINT", "RO"},
        {"motor_temperature", "35", "USINT", "RO"},
        {"mcu_temperature", "40", "USINT", "RO"},
        {"torque_sensor_channel_a", "32768", "UINT", "RO"},
        {"torque_sensor_channel_b", "32768", "UINT", "RO"},
        {"mcu_run_flag", "0", "UINT"}}}};
  // The names here are apart from those of the objects above: measured_torque_limit stands in both
  // and comes from the same number, so a change to one has to reach the other.
  return SlaveXml("Joint" + std::to_string(n), Header(arm), objects,
                  {{"joint_type", "KM2"},
                   {"link_position_min", min},
                   {"link_position_max", max},
                   {"position_control_gain_kp", Fmt(j.kp)},
                   {"position_control_gain_kd", Fmt(j.kd)},
                   {"position_control_gain_ki", "0"},
                   {"position_control_gain_kt", "0"},
                   {"position_control_gain_ks", "0"},
                   {"position_control_iclamp", "0"},
                   {"torque_control_gain_kt", "0"},
                   {"torque_control_gain_ks", "0"},
                   {"deceleration_damping", Fmt(j.damping)},
                   {"deceleration_transition_time", "0"},
                   {"measured_torque_limit", Fmt(j.torque)},
                   {"mcu_temperature_limit", "85"},
                   {"link_encoder_linearization", "0 0 0 0 1 0"},
                   {"serial_number", j.serial}});
}

// Unlike the safety board file, this one has no objects or subindexes, only named entries. Its
// position and torque limits and velocities come from the same Joint members as the joint files,
// so the two agree by construction.
std::string SafetyFunctionsXml(const Arm& arm) {
  std::string x = "<?xml version=\"1.0\" ?>\n" + Header(arm) + "<slave Name=\"SafetyBoard\">\n";
  auto entry = [&x](const std::string& name, const std::string& value) {
    x += "    <non_sdo Name=\"" + name + "\" Value=\"" + value + "\" />\n";
  };
  entry("input_configuration", Whole(arm.inputConfiguration));
  entry("plane_configuration", Whole(arm.planeConfiguration));
  entry("plane_activation", Whole(arm.planeActivation));
  for (int n = 1; n <= kJoints; ++n) {
    const Joint& j = arm.joints[n - 1];
    const std::string s = std::to_string(n);
    entry("link" + s + "_min_position", Rad(j.min));
    entry("link" + s + "_max_position", Rad(j.max));
    entry("motor" + s + "_max_reduced_speed", Fmt(j.reducedVelocity));
    entry("motor" + s + "_max_normal_speed", Fmt(j.velocity));
    entry("link" + s + "_torque_limit", Fmt(j.torque));
    entry("motor" + s + "_current_limit", Fmt(j.currentLimit));
  }
  // The description's own functions go between the joint limits and the gravity, in the order in
  // which they were listed. Names are not checked against the fixed entries around them.
  for (const NamedValue& f : arm.safetyFunctions) entry(f.name, f.value);
  entry("gravity_x", Fmt(arm.gravity[0]));
  entry("gravity_y", Fmt(arm.gravity[1]));
  entry("gravity_z", Fmt(arm.gravity[2]));
  entry("cat1_cat2_deceleration_time", Fmt(arm.stopTime));
  entry("position_flange_in_frame7", Fmts(arm.flangePosition, 3));
  // Written in the column order of the description, whereas the robot model gets the same rotation
  // as a quaternion and the URDF gets it as angles.
  entry("rotation_flange_in_frame7", Fmts(arm.flangeRotation, 9));
  return x + "</slave>\n";
}

// ---- helmsman's files ----

Eigen::Matrix3d FlangeRotation(const Arm& arm) { return Eigen::Map<const Eigen::Matrix3d>(arm.flangeRotation); }

// w x y z of a rotation.
std::string Quaternion(const Eigen::Matrix3d& r) {
  const Eigen::Quaterniond q(r);
  // Eigen keeps the scalar part last in memory, so the parts are named one by one to print w
  // first. A turn of 90 degrees about x gives "0.707106781 0.707106781 0 0".
  const double v[4] = {q.w(), q.x(), q.y(), q.z()};
  return Fmts(v, 4);
}

// Where the frame of link n sits in its parent's frame: Trans_x(a) Rot_x(alpha) Trans_z(d).
Eigen::Vector3d JointPosition(const Link& l) {
  const double alpha = l.alphaDeg * kPi / 180.0;
  // The shift by d happens after the turn about x, so it runs along the turned z axis. With alpha
  // at 90 degrees and d = 0.4, the frame sits about 0.4 along the parent's negative y.
  return Eigen::Vector3d(l.a, -std::sin(alpha) * l.d, std::cos(alpha) * l.d);
}
Eigen::Matrix3d JointRotation(const Link& l) {
  // Only the fixed turn about x belongs to the link's placement; the joint's own angle about z is
  // added by whoever moves the arm.
  return Eigen::AngleAxisd(l.alphaDeg * kPi / 180.0, Eigen::Vector3d::UnitX()).toRotationMatrix();
}
std::string Vec(const Eigen::Vector3d& v) {
  const double a[3] = {v.x(), v.y(), v.z()};
  return Fmts(a, 3);
}

// Prints the chain from the base to the flange for helmsman. Joint position limits are not part of
// this file; among helmsman's files they are in the URDF.
std::string RobotModelXml(const Arm& arm) {
  std::string x = "<?xml version=\"1.0\" ?>\n" + Header(arm) +
                  "<!-- Seven-joint torque-controlled arm " + arm.model +
                  ": links from the base out (each link's frame is the frame of the joint that turns it), the LED "
                  "ring and the flange. -->\n<qzv>\n";
  auto el = [&x](const char* indent, const std::string& name, const std::string& value) {
    x += std::string(indent) + "<" + name + ">" + value + "</" + name + ">\n";
  };
  // The meshes are found by name alone: link 3 uses meshes/link3.stl, so renaming a link here also
  // changes the file it points to.
  auto graphics = [&](const char* indent, const std::string& mesh) {
    const std::string in(indent);
    x += in + "<graphics>\n" + in + "    <obj_file>\n";
    el((in + "        ").c_str(), "path", "meshes/" + mesh + ".stl");
    el((in + "        ").c_str(), "position_in_parent", "0 0 0");
    el((in + "        ").c_str(), "orientation_in_parent", "1 0 0 0");
    el((in + "        ").c_str(), "scaling", "1 1 1");
    x += in + "    </obj_file>\n" + in + "</graphics>\n";
  };
  // Number 0 stands for the base, which has a body but neither a Link nor a Joint. Each use of n -
  // 1 below therefore has to stay behind a test of `base`, or it would index before the arrays.
  for (int n = 0; n <= kJoints; ++n) {
    const bool base = n == 0;
    const Body& b = base ? arm.base : arm.links[n - 1].body;
    const std::string name = base ? "base" : "link" + std::to_string(n);
    x += "    <link>\n";
    const char* in = "        ";
    el(in, "link_name", name);
    el(in, "joint_name", "joint" + std::to_string(n));
    el(in, "joint_type", base ? "fixed" : "rz");
    // Builds the chain: the base hangs on "world", link1 on "base", and each further link on the
    // one before it.
    el(in, "parent_link_name", base ? "world" : (n == 1 ? "base" : "link" + std::to_string(n - 1)));
    el(in, "position_in_parent", base ? "0 0 0" : Vec(JointPosition(arm.links[n - 1])));
    el(in, "orientation_in_parent", base ? "1 0 0 0" : Quaternion(JointRotation(arm.links[n - 1])));
    el(in, "mass", Fmt(b.mass));
    el(in, "inertia", Fmts(b.inertia, 6));
    el(in, "center_of_mass", Fmts(b.com, 3));
    const Joint* j = base ? nullptr : &arm.joints[n - 1];
    // This file takes the velocity limit in degrees per second, so 3.1 rad/s is written as about
    // 177.6; the safety files and the URDF keep the radians.
    el(in, "joint_max_vel", j ? Fmt(j->velocity * 180.0 / kPi) : "0");
    el(in, "joint_max_torque", j ? Fmt(j->torque) : "0");
    el(in, "joint_max_torque_diff", j ? Fmt(j->torqueRate) : "0");
    el(in, "prefer_joint_position", j ? Fmt(j->prefer) : "0");
    el(in, "gravity_joint_position", "0");
    el(in, "joint_offset", "0");
    el(in, "vel_filter", "1");
    el(in, "torque_direction", "1");
    el(in, "joint_direction", "1");
    el(in, "joint_position_mode_torque_cmd_cutoff", "FREQ_100");
    el(in, "coulomb_friction", j ? Fmt(j->coulomb) : "0");
    el(in, "stiction_factor", "1.2");
    el(in, "viscous_friction", j ? Fmt(j->viscous) : "0");
    graphics(in, name);
    x += "    </link>\n";
  }
  x += "    <ring>\n";
  el("        ", "ring_name", arm.ringName);
  el("        ", "parent_link_name", "link" + std::to_string(arm.ringLink));
  el("        ", "position_in_parent", Fmts(arm.ringPosition, 3));
  el("        ", "orientation_in_parent", "1 0 0 0");
  graphics("        ", "ring");
  x += "    </ring>\n    <robot_flange>\n";
  el("        ", "parent_link_name", "link7");
  el("        ", "position_in_link", Fmts(arm.flangePosition, 3));
  el("        ", "orientation_in_link", Quaternion(FlangeRotation(arm)));
  x += "    </robot_flange>\n</qzv>\n";
  return x;
}

// The URDF names the moments row by row (ixx ixy ixz iyy iyz izz), hence the index order 0 3 4 1 5
// 2. The zero rpy says that the inertia's axes are parallel to the link's frame.
std::string Inertial(const Body& b) {
  const double* i = b.inertia;
  return "    <inertial>\n      <origin xyz=\"" + Fmts(b.com, 3) + "\" rpy=\"0 0 0\"/>\n      <mass value=\"" +
         Fmt(b.mass) + "\"/>\n      <inertia ixx=\"" + Fmt(i[0]) + "\" ixy=\"" + Fmt(i[3]) + "\" ixz=\"" + Fmt(i[4]) +
         "\" iyy=\"" + Fmt(i[1]) + "\" iyz=\"" + Fmt(i[5]) + "\" izz=\"" + Fmt(i[2]) + "\"/>\n    </inertial>\n";
}

// Describes the same chain as RobotModelXml in URDF form, from the same JointPosition, so both
// models place the joints alike.
std::string UrdfXml(const Arm& arm) {
  std::string x = "<?xml version=\"1.0\"?>\n" + Header(arm) + "<robot name=\"" + arm.model + "\">\n";
  x += "  <link name=\"base\">\n" + Inertial(arm.base) + "  </link>\n";
  for (int n = 1; n <= kJoints; ++n)
    x += "  <link name=\"link" + std::to_string(n) + "\">\n" + Inertial(arm.links[n - 1].body) + "  </link>\n";
  // A frame without mass, fixed to link7 below; the flange adds nothing to the dynamics.
  x += "  <link name=\"flange\"/>\n";
  for (int n = 1; n <= kJoints; ++n) {
    const Link& l = arm.links[n - 1];
    const Joint& j = arm.joints[n - 1];
    // The origin carries the position and a roll of alpha, which together are the link's fixed
    // placement; the joint then turns about its own z.
    x += "  <joint name=\"joint" + std::to_string(n) + "\" type=\"revolute\">\n    <parent link=\"" +
         (n == 1 ? std::string("base") : "link" + std::to_string(n - 1)) + "\"/>\n    <child link=\"link" +
         std::to_string(n) + "\"/>\n    <origin xyz=\"" + Vec(JointPosition(l)) + "\" rpy=\"" +
         Fmt(l.alphaDeg * kPi / 180.0) + " 0 0\"/>\n    <axis xyz=\"0 0 1\"/>\n    <limit lower=\"" + Rad(j.min) +
         "\" upper=\"" + Rad(j.max) + "\" effort=\"" + Fmt(j.torque) + "\" velocity=\"" + Fmt(j.velocity) +
         "\"/>\n    <zarnik>\n      <mdh_to_rca_coordinate_transform>\n        <direction>1</direction>\n"
         "        <offset>0</offset>\n      </mdh_to_rca_coordinate_transform>\n    </zarnik>\n  </joint>\n";
  }
  // The angles come back in the order of the axes asked for: z, y, x. URDF wants roll, pitch, yaw
  // for the same product Rz Ry Rx, so the next line turns them round.
  const Eigen::Vector3d ypr = FlangeRotation(arm).eulerAngles(2, 1, 0);
  const double rpy[3] = {ypr[2], ypr[1], ypr[0]};
  x += "  <joint name=\"link7_to_flange\" type=\"fixed\">\n    <parent link=\"link7\"/>\n    <child link=\"flange\"/>\n"
       "    <origin xyz=\"" + Fmts(arm.flangePosition, 3) + "\" rpy=\"" + Fmts(rpy, 3) + "\"/>\n  </joint>\n";
  return x + "</robot>\n";
}

// The joints are written without a number, so their place in the list is all that tells them
// apart; it follows the order that ReadArm enforces.
std::string JointDrivesXml(const Arm& arm) {
  std::string x = "<?xml version=\"1.0\" ?>\n" + Header(arm) + "<zarnik>\n    <joint_parameters>\n";
  for (const Joint& j : arm.joints) {
    x += "        <joint>\n";
    // These torque gains come from the description. The torque_control_gain entries of the joint
    // files have similar names but are fixed at 0 there.
    const std::pair<const char*, double> v[] = {{"torque_kd", j.torqueKd},   {"gear_ratio", j.gear},
                                                {"motor_inertia", j.rotorInertia}, {"spring_constant", j.stiffness},
                                                {"damping_constant", j.dampingConstant}, {"torque_kt", j.torqueKt},
                                                {"torque_ks", j.torqueKs},   {"torque_kp", j.torqueKp}};
    for (const auto& [name, value] : v)
      x += std::string("            <") + name + ">" + Fmt(value) + "</" + name + ">\n";
    x += "        </joint>\n";
  }
  return x + "    </joint_parameters>\n</zarnik>\n";
}

// Has to give the same bytes for the same text, as the shipped .bin files are compared with
// freshly made ones.
std::string Scrambled(const std::string& plain) {
  return zarnik::encryption::encode(plain, zarnik::encryption::getKey());
}

}  // namespace

// Runs the makers and owns the rule that the caller gets either the complete set or an empty list.
// Nothing is written to disk here.
bool MakeArmFiles(const std::string& descriptionXml, std::vector<ArmFile>* files, std::string* why) {
  std::string ignored;
  // Lets the code below write a reason without testing for null each time.
  if (why == nullptr) why = &ignored;
  if (files == nullptr) {
    *why = "no place for the files";
    return false;
  }
  // Done before anything can fail, so a refused description does not leave files of an earlier
  // call in the list.
  files->clear();
  Arm arm;
  if (!ReadArm(descriptionXml, &arm, why)) return false;
  const std::string dir = arm.serial + "/";
  std::string board;
  if (!SafetyBoardXml(arm, &board, why)) return false;
  // The readable and the scrambled copy are made from one string, so they hold the same text, CRC
  // reference included.
  files->push_back({dir + "plain/safety_board.xml", board});
  files->push_back({dir + "safety_board.bin", Scrambled(board)});
  for (int n = 1; n <= kJoints; ++n) {
    const std::string joint = JointXml(arm, n);
    files->push_back({dir + "plain/joint" + std::to_string(n) + ".xml", joint});
    files->push_back({dir + "joint" + std::to_string(n) + ".bin", Scrambled(joint)});
  }
  files->push_back({dir + "safety.xml", SafetyFunctionsXml(arm)});
  std::string model = arm.model;
  // Only the file names are in lower case; inside the files the model keeps its spelling. The cast
  // to unsigned char is needed because tolower is undefined for negative values.
  for (char& c : model) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  files->push_back({"specs/robot/" + model + ".xml", RobotModelXml(arm)});
  files->push_back({"specs/robot/" + model + ".urdf", UrdfXml(arm)});
  // This path holds neither serial nor model, so the sets of two arms written beneath one root
  // would share it.
  files->push_back({"specs/safety/jointParams.xml", JointDrivesXml(arm)});
  // Text of the description (a name, a version) that breaks a file's XML makes no files.
  for (const ArmFile& f : *files) {
    // Scrambled files are no XML and are passed over; their text has a readable twin that is
    // parsed. The size test comes first, as the subtraction would wrap round on a path shorter
    // than four characters.
    if (f.path.size() < 4 || f.path.compare(f.path.size() - 4, 4, ".bin") == 0) continue;
    tinyxml2::XMLDocument doc;
    if (doc.Parse(f.text.c_str(), f.text.size()) != tinyxml2::XML_SUCCESS) {
      *why = f.path + " made from the description is no XML: " + doc.ErrorStr();
      // One unreadable file voids the whole set, so a caller cannot end up writing part of an arm.
      files->clear();
      return false;
    }
  }
  return true;
}

}  // namespace qzv::armfiles
