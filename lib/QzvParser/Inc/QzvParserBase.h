#pragma once
// Base of the XML configuration readers and writers: the parameter element
// scheme (par_name, par_desc, par_type, par_unit, par_value / par_default,
// par_required, par_min, par_max, par_option), typed readers of plain child
// elements, graphic object descriptions, directory listing, the element
// writers and the shared document save.
//
// Reading rules: a child is the first child element of its name; its text is
// the value of its first child node as TinyXML delivers it (white space
// condensed). An element without any text reads as an empty text.
#include <memory>
#include <string>
#include <vector>

#include <Eigen/Core>
#include <tinyxml.h>

#include "GraphicParams.h"
#include "ParamConfig.h"
#include "QzvFrame.h"
#include "QzvNameTables.h"
#include "QzvStatus.h"

namespace qzv {

// Index of the name in ParamTypeName; -1 after reporting "cannot find the parameter type".
ParamType _GetParamType(const std::string& typeName);
// Index of the name in QzvUnitName; QzvUnit::unknown when the name is not there (no report).
QzvUnit _GetQzvUnit(const std::string& unitName);

// Why a document did not load, for the log: "Could not open <what> <path>"
// when the file cannot be read, "Could not parse <what> <path>: line L,
// column C: <the parser's text>" when it is not well-formed XML.
std::string _XmlLoadError(const TiXmlDocument& doc, const std::string& what, const std::string& path);

class QzvParserBase {
public:
    QzvParserBase() = default;
    virtual ~QzvParserBase() = default;

    // ---- Typed child readers ----
    // Whole text of the child.
    QzvSt parseString(const TiXmlHandle& handle, const std::string& name, std::string* value) const;
    // First blank-separated item of the child's text: a word, an integer, a
    // number, or a switch (an integer, 0 false, anything else true; a text that
    // does not begin with a number is false).
    template <typename T>
    QzvSt parseValue(const TiXmlHandle& handle, const std::string& name, T* value) const;
    // Numbers of the child's text into the vector's elements, first to last;
    // a run-time sized vector keeps the size the caller gave it.
    template <typename Vec>
    QzvSt parseVec(const TiXmlHandle& handle, const std::string& name, Vec& vec) const;
    // The rotation of the quaternion "w x y z" of the child into the frame
    // (stored angles refreshed): the numbers as parseVec reads them, taken only
    // when they are a unit quaternion (QzvFrame::setUnitRotVec), normalised.
    // A refusal names the child and its text; the frame is then unchanged.
    QzvSt parseOrientation(const TiXmlHandle& handle, const std::string& name, QzvFrame* frame) const;

    // ---- Parameter elements ----
    QzvSt parseConfigParams(const TiXmlHandle& handle, ParamConfig* param) const;
    QzvSt parseStateParams(const TiXmlHandle& handle, ParamConfig* param) const;
    QzvSt parseCmdParams(const TiXmlHandle& handle, ParamConfig* param) const;
    QzvSt parseParamsLimit(const TiXmlHandle& handle, const std::string& paramName, ParamType type,
                           const std::string& limitName, std::shared_ptr<ParamBase>& limit) const;

    // ---- Graphic objects ----
    // One object (children path, collision_model, position_in_parent,
    // orientation_in_parent, scaling); paths are prefix + first word.
    QzvSt parseGraphicObjData(const std::string& prefix, const TiXmlHandle& handle, GraphicParams* grObj) const;
    // One record per obj_file child of the element, appended.
    QzvSt parseGraphicObjData(const std::string& prefix, const TiXmlHandle& handle,
                              std::vector<GraphicParams>* grObjs) const;
    QzvSt parseGraphicObjData(const std::string& prefix, const TiXmlHandle& handle,
                              std::vector<std::shared_ptr<GraphicParams>>* grObjs) const;

    // ---- Directories ----
    bool dirPathExisted(const std::string& path) const;
    // Appends every regular file below dir (recursively) whose name ends in
    // filter (all when empty), then sorts the whole vector.
    QzvSt getFileNameList(const std::string& dir, const std::string& filter,
                          std::vector<std::string>* fileNames) const;

    // ---- Writers into existing elements ----
    template <typename T>
    QzvSt writeParamValue(const TiXmlHandle& handle, const std::string& name, const T* value) const;
    QzvSt writeParamVec(const TiXmlHandle& handle, const std::string& name, const Eigen::Vector3d& vec) const;
    QzvSt writeRemoveValue(const TiXmlHandle& handle, const std::string& name) const;

    // ---- Appending new elements ----
    template <typename T>
    QzvSt createParamSingleElement(const std::string& name, const T& value, TiXmlElement* parent) const;
    template <typename Vec>
    QzvSt createParamVecElement(const std::string& name, const Vec& vec, TiXmlElement* parent) const;
    // Children of a command parameter element (with its limits when it has any).
    QzvSt createCmd(TiXmlElement* parent, const ParamConfig& param) const;
    // Children of a state parameter element.
    QzvSt createState(TiXmlElement* parent, const ParamConfig& param) const;

    // Writes the whole document over the file: printed into a temporary file
    // beside it, synced and renamed into place, so the old contents stay
    // whole until the new ones are complete.
    static QzvSt saveMountedFile(const TiXmlDocument& doc, const std::string& path);
};

// Text forms of the writers.
std::string _ValueText(double value);             // 6 significant digits, general notation
std::string _VecTextGeneral(const double* v, int n);   // each value as above, followed by a blank
std::string _VecTextFixed3(const double* v, int n);    // each value with 3 decimals, followed by a blank

// The first blank-separated word of a text (empty when none).
std::string _FirstWord(const std::string& text);
// The text of an element: the value of its first child node, empty when it has none.
std::string _ElementText(const TiXmlElement* element);

}  // namespace qzv
