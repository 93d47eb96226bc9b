#pragma once
// Small helpers the configuration loader's section readers share: element
// look-ups, number lists, file loading and the lists of repeated elements.
// Helpers that can fail return false or a status without a report of their
// own where the caller names the missing element in its report.
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include <Eigen/Core>

#include "QzvConfigNames.h"
#include "QzvParser.h"
#include "QzvParserBase.h"
#include "QzvStatus.h"
#include "QzvXmlLoad.h"

namespace qzv::loader {

inline constexpr double k_pi180 = 0.017453292519943295;
inline constexpr double k_twoPi = 6.283185307179586;
// Largest task or joint controller dimension read from a file: every gain
// vector is sized by it, so a wrong number must not become a huge allocation.
inline constexpr uint32_t k_maxDof = 64;

inline bool has(const TiXmlHandle& h, const char* name) { return h.FirstChildElement(name).ToElement() != nullptr; }

inline std::string textOf(const TiXmlHandle& h, const char* name) {
    return _ElementText(h.FirstChildElement(name).ToElement());
}

// The first word of the child `name` into *out; false (and *out untouched) when the child is absent.
inline bool firstWordOf(const TiXmlHandle& h, const char* name, std::string* out) {
    if (!has(h, name)) return false;
    *out = _FirstWord(textOf(h, name));
    return true;
}

// The value of the child `name`, read as parseValue reads it; false when the
// child is absent (a value that does not read is left as parseValue leaves it).
template <typename T>
bool valueOf(const QzvParserBase& p, const TiXmlHandle& h, const char* name, T* out) {
    if (!has(h, name)) return false;
    (void)p.parseValue(h, name, out);
    return true;
}

// The numbers of the child `name` into the fixed-size vector; false when the child is absent.
template <typename Vec>
bool vecOf(const QzvParserBase& p, const TiXmlHandle& h, const char* name, Vec& out) {
    if (!has(h, name)) return false;
    (void)p.parseVec(h, name, out);
    return true;
}

// An optional number of the element `name` in [lo, hi] (whole when asked);
// absent leaves *out alone.
inline QzvSt optionalNumberIn(const TiXmlHandle& h, const char* name, double lo, double hi, bool whole,
                              double* out) {
    if (h.FirstChildElement(name).ToElement() == nullptr) return QZV_OK;
    const std::string text = _FirstWord(textOf(h, name));
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    if (text.empty() || end == nullptr || *end != '\0' || !std::isfinite(v) || v < lo || v > hi ||
        (whole && v != std::floor(v))) {
        return _QZV_ERROR(QZV_FAULT, "[{:s}] is [{:s}]; it takes a {:s} from {} to {}", name, text,
                          whole ? "whole number" : "number", lo, hi);
    }
    *out = v;
    return QZV_OK;
}

// The index of the name in the table (whole word, with case), -1 when none.
template <std::size_t N>
int32_t slotOf(const NameTable<N>& table, const std::string& word) {
    return _FindNameSlot(table, word);
}

// n numbers of a text into a dynamic vector sized n (zeros first); the
// numbers missing at the end stay zero.
inline void readNumbersInto(const std::string& text, Eigen::VectorXd* v, int n) {
    *v = Eigen::VectorXd::Zero(n);
    std::istringstream is(text);
    for (int i = 0; i < n; ++i) {
        double x = 0.0;
        if (!(is >> x)) return;
        (*v)[i] = x;
    }
}

// n numbers of the child `name` into a vector sized n; false (and *v untouched) when the child is absent.
inline bool numbersOf(const TiXmlHandle& h, const char* name, Eigen::VectorXd* v, int n) {
    if (!has(h, name)) return false;
    readNumbersInto(textOf(h, name), v, n);
    return true;
}

// The symmetric inertia of its six numbers xx yy zz xy xz yz.
inline Eigen::Matrix3d inertiaFrom(const Eigen::Matrix<double, 6, 1>& i6) {
    Eigen::Matrix3d m;
    m << i6[0], i6[3], i6[4], i6[3], i6[1], i6[5], i6[4], i6[5], i6[2];
    return m;
}

// The six inertia numbers of the child `name` as a matrix; false when the child is absent.
inline bool inertiaOf(const QzvParserBase& p, const TiXmlHandle& h, const char* name, Eigen::Matrix3d* out) {
    Eigen::Matrix<double, 6, 1> i6 = Eigen::Matrix<double, 6, 1>::Zero();
    if (!vecOf(p, h, name, i6)) return false;
    *out = inertiaFrom(i6);
    return true;
}

// The orientation (w x y z, a unit quaternion) of the child `name` into the
// frame's rotation (QzvParserBase::parseOrientation); false when the child is
// absent or is not a unit quaternion (reported), the frame then unchanged.
inline bool orientationOf(const QzvParserBase& p, const TiXmlHandle& h, const char* name, QzvFrame* frame) {
    if (!has(h, name)) return false;
    return p.parseOrientation(h, name, frame) == QZV_OK;
}

// The last link of the list with the name, null when none.
inline const QzvRobotLinkParams* linkNamed(const std::vector<QzvRobotLinkParams>& links, const std::string& name) {
    const QzvRobotLinkParams* found = nullptr;
    for (const QzvRobotLinkParams& l : links) {
        if (l.linkName == name) found = &l;
    }
    return found;
}

inline bool loadDoc(TiXmlDocument* doc, const std::string& path) {
    doc->SetValue(path);
    return parser::_LoadXmlChecked(doc);
}

// Loads a file of the configuration; the report names what the file is.
// A file that names a file outside its folder is refused, naming the entry.
inline QzvSt loadFile(TiXmlDocument* doc, const std::string& path, const char* what) {
    if (!loadDoc(doc, path)) return _QZV_ERROR(QZV_FAULT, "{:s}", _XmlLoadError(*doc, what, path));
    if (const std::string refusal = parser::_ConfigNameRefusal(*doc); !refusal.empty()) {
        doc->Clear();
        return _QZV_ERROR(QZV_FAULT, "The {:s} {:s} is refused: {:s}", what, path, refusal);
    }
    return QZV_OK;
}

// The qzv element of a loaded file.
inline TiXmlHandle rootOf(TiXmlDocument* doc) { return TiXmlHandle(doc).FirstChildElement("qzv"); }

// Every child element `tag` of parent, in order, handed to visit(element)
// until one fails; that status is returned.
template <typename Visit>
QzvSt forEachChild(const TiXmlHandle& parent, const char* tag, Visit&& visit) {
    for (TiXmlElement* e = parent.FirstChildElement(tag).ToElement(); e != nullptr; e = e->NextSiblingElement(tag)) {
        const QzvSt st = visit(e);
        if (st != QZV_OK) return st;
    }
    return QZV_OK;
}

// A list of parameter elements `tag` read one after another into list by
// read(handle, &entry); a failure is reported with `failure` and ends the list.
template <typename Read>
QzvSt readParamList(const TiXmlHandle& parent, const char* tag, std::vector<ParamConfig>* list,
                    const std::string& failure, Read&& read) {
    return forEachChild(parent, tag, [&](TiXmlElement* e) -> QzvSt {
        list->emplace_back();
        if (read(TiXmlHandle(e), &list->back()) != QZV_OK) return _QZV_ERROR(QZV_FAULT, "{:s}", failure);
        return QZV_OK;
    });
}

}  // namespace qzv::loader
