/*
 * Converts between XML elements and typed values for the parsers. Reading takes the text of a
 * child element through _ElementText to stream extraction or, for parameters, into a ParamBase
 * object created for the type read just before. Writing turns values back into text, replaces or
 * appends elements in the document in memory, and ends in saveMountedFile. An absent child is an
 * error for the basic readers, whereas text that is no number reads as zero. The member templates
 * are defined here and instantiated explicitly, so a further type needs its own instantiation
 * line.
 */
#include "QzvParserBase.h"

#include "QzvXmlLoad.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <type_traits>
#include <iomanip>
#include <sstream>
#include <string_view>

#include "ParamFactory.h"
#include "QzvFileSystem.h"

namespace qzv {

// ---------------------------------------------------------------------------
// Free helpers
// ---------------------------------------------------------------------------

std::string _XmlLoadError(const TiXmlDocument& doc, const std::string& what, const std::string& path) {
    // A document without a recorded error has no position or description to show, so it is treated
    // like one that could not be opened and the cause is looked up from the path.
    if (doc.ErrorId() == TiXmlBase::TIXML_ERROR_OPENING_FILE || !doc.Error()) {
        const std::string problem = parser::_XmlFileProblem(path);
        return "Could not open " + what + " " + path + (problem.empty() ? std::string() : ": " + problem);
    }
    std::string text = "Could not parse " + what + " " + path + ": ";
    if (doc.ErrorRow() > 0 && doc.ErrorId() != TiXmlBase::TIXML_ERROR_DOCUMENT_EMPTY) {
        text += "line " + std::to_string(doc.ErrorRow()) + ", column " + std::to_string(doc.ErrorCol()) + ": ";
    }
    return text + doc.ErrorDesc();
}

ParamType _GetParamType(const std::string& typeName) {
    const std::int32_t slot = _FindNameSlot(ParamTypeName, typeName);
    if (slot < 0) {
        _QZV_ERROR(QZV_FAULT, "cannot find the parameter type {:s}", typeName);
        // The result is not a valid enumerator; callers must test for a negative value before they
        // use it, as parseNameDescType does.
        return static_cast<ParamType>(-1);
    }
    return static_cast<ParamType>(slot);
}

QzvUnit _GetQzvUnit(const std::string& unitName) {
    const std::int32_t slot = _FindNameSlot(QzvUnitName, unitName);
    // Unlike an unknown type, this is not reported here; parseUnit reports it together with the
    // parameter's name.
    return slot < 0 ? QzvUnit::unknown : static_cast<QzvUnit>(slot);
}

// The stream's default format keeps six significant digits: 0.123456789 becomes "0.123457" and
// 1234567 becomes "1.23457e+06".
std::string _ValueText(double value) {
    std::ostringstream os;
    os << value;
    return os.str();
}

std::string _VecTextGeneral(const double* v, int n) {
    std::ostringstream os;
    // A blank follows every number, the last one too: 1 and 0.5 give "1 0.5 ". The readers skip
    // white space, so it does no harm.
    for (int i = 0; i < n; ++i) os << v[i] << ' ';
    return os.str();
}

std::string _VecTextFixed3(const double* v, int n) {
    std::ostringstream os;
    // Digits after the third decimal are lost: 0.0004 is written as "0.000".
    os << std::fixed << std::setprecision(3);
    for (int i = 0; i < n; ++i) os << v[i] << ' ';
    return os.str();
}

// Leading white space is skipped, and a text without a word gives an empty string.
std::string _FirstWord(const std::string& text) {
    std::istringstream is(text);
    std::string word;
    is >> word;
    return word;
}

std::string _ElementText(const TiXmlElement* element) {
    if (element == nullptr) return {};
    // Only the first child counts. If it is a nested element, its Value is the tag name, so an
    // element that holds just <b/> reads as "b". An absent element or one without children gives
    // an empty string, which lets callers pass the result of ToElement unchecked.
    const TiXmlNode* first = element->FirstChild();
    if (first == nullptr || first->Value() == nullptr) return {};
    return first->Value();
}

namespace {

// Reads one item the way formatted stream extraction does.
template <typename T>
void readFirst(const std::string& text, T* out) {
    std::istringstream is(text);
    // A flag is read as an integer: "1" and "2" give true, "0" gives false, and so does the word
    // "true", because the extraction fails and stores 0.
    if constexpr (std::is_same_v<T, bool>) {
        long long v = 0;
        is >> v;  // a failed read stores 0: false
        *out = (v != 0);
    } else {
        // *out is overwritten even when the extraction fails: "abc" read as int gives 0, and an
        // empty text read as string gives an empty string.
        T v{};
        is >> v;
        *out = v;
    }
}

// True when the word is a number that is not finite ("nan", "inf", or beyond
// the range of a double).
bool nonFiniteWord(const std::string& word) {
    char* end = nullptr;
    // strtod returns an infinite value for "1e999", which is thereby caught along with "inf" and
    // "nan". A word without a leading number leaves end at the start and is not counted as
    // non-finite.
    const double v = std::strtod(word.c_str(), &end);
    return end != word.c_str() && !std::isfinite(v);
}

// Numbers of a text one after another into n slots; an exhausted text keeps the
// remaining slots, an item that is not a number stores 0 and ends the reading.
// False (slots untouched) when one of the first n items is a non-finite number.
template <typename Get>
bool readNumbers(const std::string& text, int n, Get&& slot) {
    {
        // A separate pass looks at the words before any slot is written; checking while storing
        // would leave the vector half changed on a refusal. With n = 3, "1 nan 3" is refused and
        // "1 2 3 nan" is accepted.
        std::istringstream words(text);
        std::string w;
        for (int i = 0; i < n && (words >> w); ++i) {
            if (nonFiniteWord(w)) return false;
        }
    }
    std::istringstream is(text);
    for (int i = 0; i < n; ++i) {
        is >> std::ws;
        // Skipping white space first tells an exhausted text from a bad item: "1 2" for three
        // slots sets two of them and keeps the caller's third value.
        if (is.eof()) return true;
        double v = 0.0;
        is >> v;
        // "1 x 3" gives 1 and 0, leaves the third slot alone and still counts as read.
        if (is.fail()) {
            slot(i) = 0.0;
            return true;
        }
        slot(i) = v;
    }
    return true;
}

int countWords(const std::string& text) {
    std::istringstream is(text);
    std::string w;
    int n = 0;
    while (is >> w) ++n;
    return n;
}

std::shared_ptr<ParamBase> createParam(ParamType type) {
    // The shared_ptr takes over the object from the factory. It can be null, so callers test it
    // before they load data into it.
    return std::shared_ptr<ParamBase>(ParamFactory::getInstance().createParam(type));
}

QzvSt loadParamText(ParamBase& param, const std::string& text) {
    std::stringstream ss(text);
    return param.loadStreamData(ss);
}

// Name, description and type of every parameter element.
QzvSt parseNameDescType(const QzvParserBase& p, const TiXmlHandle& handle, ParamConfig* param,
                        const char* typeFailFormat) {
    // The type has to be known before any data is read, since it decides which ParamBase object is
    // created; this helper therefore runs first in each parameter reader.
    QzvSt st = p.parseString(handle, "par_name", &param->m_name);
    if (st != QZV_OK) return _QZV_ERROR(st);
    st = p.parseString(handle, "par_desc", &param->m_desc);
    if (st != QZV_OK) return _QZV_ERROR(st);
    std::string typeWord;
    st = p.parseValue(handle, "par_type", &typeWord);
    if (st != QZV_OK) return _QZV_ERROR(st);
    const ParamType type = _GetParamType(typeWord);
    // The caller's format must have two string places, for the parameter name and then the type
    // word.
    if (static_cast<int>(type) < 0) return _QZV_ERROR(QZV_FAULT, typeFailFormat, param->m_name, typeWord);
    param->m_type = type;
    return QZV_OK;
}

QzvSt parseUnit(const QzvParserBase& p, const TiXmlHandle& handle, ParamConfig* param) {
    std::string unitText;
    const QzvSt st = p.parseString(handle, "par_unit", &unitText);
    if (st != QZV_OK) return _QZV_ERROR(st);
    const QzvUnit unit = _GetQzvUnit(unitText);
    // The unit is stored before it is judged, so after a failure the parameter holds unknown.
    param->m_unit = unit;
    if (unit == QzvUnit::unknown) {
        return _QZV_ERROR(QZV_FAULT, "cannot recognize the unit [{}] in parameter [{}]", unitText, param->m_name);
    }
    return QZV_OK;
}

QzvSt parseDefault(const TiXmlHandle& handle, ParamConfig* param) {
    const TiXmlElement* def = handle.FirstChildElement("par_default").ToElement();
    // A missing default is no error here and leaves m_data unset; parseCmdParams decides whether
    // that is allowed.
    if (def == nullptr) return QZV_OK;
    std::shared_ptr<ParamBase> data = createParam(param->m_type);
    if (!data) return _QZV_ERROR(QZV_FAULT);
    // The object is attached before its text is loaded, so after a failure m_data may be set
    // without holding usable data. Go by the status, not by the pointer.
    param->m_data = data;
    const QzvSt st = loadParamText(*data, _ElementText(def));
    if (st != QZV_OK) return _QZV_ERROR(st);
    return QZV_OK;
}

void parseOptions(const TiXmlHandle& handle, ParamConfig* param) {
    // Options exist only for the type TYPE; for other types a par_option element is ignored.
    if (param->m_type != ParamType::TYPE) return;
    const TiXmlElement* opt = handle.FirstChildElement("par_option").ToElement();
    if (opt == nullptr) return;
    std::istringstream is(_ElementText(opt));
    std::string w;
    while (is >> w) param->m_options.push_back(w);
}

QzvSt appendText(TiXmlElement* parent, const std::string& name, const std::string& text) {
    // The parent is tested before anything is allocated. LinkEndChild then passes ownership on, so
    // the new nodes are deleted together with the parent.
    if (parent == nullptr) return _QZV_ERROR(QZV_FAULT, "xml parent element is nullptr");
    auto* element = new TiXmlElement(name);
    element->LinkEndChild(new TiXmlText(text));
    parent->LinkEndChild(element);
    return QZV_OK;
}

QzvSt replaceText(const TiXmlHandle& handle, const std::string& name, const std::string& text) {
    TiXmlElement* element = handle.FirstChildElement(name).ToElement();
    if (element == nullptr) return _QZV_ERROR(QZV_FAULT, "failed to load {:s}", name);
    TiXmlNode* first = element->FirstChild();
    // An element such as <name/> has no child to change and gets a new text node. Otherwise the
    // first child's value is replaced and further children stay.
    if (first == nullptr) {
        element->LinkEndChild(new TiXmlText(text));
    } else {
        first->SetValue(text);
    }
    return QZV_OK;
}

std::string optionsText(const std::vector<std::string>& options) {
    std::string out;
    for (const std::string& o : options) out += o + ' ';
    // The blank after each option is what parseOptions splits on when the text is read back.
    return out;
}

QzvSt appendNameDescTypeUnit(const QzvParserBase& p, TiXmlElement* parent, const ParamConfig& param) {
    // The chain stops at the first failure; elements appended before it stay in the parent.
    QzvSt st = p.createParamSingleElement("par_name", param.m_name, parent);
    if (st == QZV_OK) st = p.createParamSingleElement("par_desc", param.m_desc, parent);
    if (st == QZV_OK) st = p.createParamSingleElement("par_type", std::string(_EnumName(ParamTypeName, param.m_type)), parent);
    if (st == QZV_OK) st = p.createParamSingleElement("par_unit", std::string(_EnumName(QzvUnitName, param.m_unit)), parent);
    if (st != QZV_OK) return _QZV_ERROR(st);
    return QZV_OK;
}

QzvSt paramText(const ParamBase& data, std::string* text) {
    // *text is assigned only after the data has been written successfully, so it is unchanged on
    // failure.
    std::stringstream ss;
    const QzvSt st = data.getStreamData(&ss);
    if (st != QZV_OK) return _QZV_ERROR(st);
    *text = ss.str();
    return QZV_OK;
}

}  // namespace

// ---------------------------------------------------------------------------
// Typed child readers
// ---------------------------------------------------------------------------

QzvSt QzvParserBase::parseString(const TiXmlHandle& handle, const std::string& name, std::string* value) const {
    if (value == nullptr) return _QZV_ERROR(QZV_FAULT, "failed to parse [{:s}]", name);
    const TiXmlElement* element = handle.FirstChildElement(name).ToElement();
    if (element == nullptr) return _QZV_ERROR(QZV_FAULT, "failed to load {:s}", name);
    *value = _ElementText(element);
    return QZV_OK;
}

// Reads the first item of the child's text. Only a null target, an absent child or a non-finite
// floating-point number is a failure; "abc" read as int gives 0 with QZV_OK. A string receives the
// first word, so text with blanks needs parseString.
template <typename T>
QzvSt QzvParserBase::parseValue(const TiXmlHandle& handle, const std::string& name, T* value) const {
    if (value == nullptr) return _QZV_ERROR(QZV_FAULT, "failed to parse [{:s}]", name);
    const TiXmlElement* element = handle.FirstChildElement(name).ToElement();
    if (element == nullptr) return _QZV_ERROR(QZV_FAULT, "failed to load {:s}", name);
    // The check runs before the conversion, so a refused number leaves *value untouched.
    if constexpr (std::is_floating_point_v<T>) {
        if (nonFiniteWord(_FirstWord(_ElementText(element)))) {
            return _QZV_ERROR(QZV_FAULT, "failed to load {:s}: [{:s}] is not a finite number", name,
                              _ElementText(element));
        }
    }
    readFirst(_ElementText(element), value);
    return QZV_OK;
}

template <typename Vec>
QzvSt QzvParserBase::parseVec(const TiXmlHandle& handle, const std::string& name, Vec& vec) const {
    const TiXmlElement* element = handle.FirstChildElement(name).ToElement();
    if (element == nullptr) return _QZV_ERROR(QZV_FAULT, "failed to load {:s}", name);
    // The number of items comes from the vector's present size. A dynamic vector must therefore be
    // sized before the call; with size 0 nothing is read and the result is still QZV_OK.
    if (!readNumbers(_ElementText(element), static_cast<int>(vec.size()), [&vec](int i) -> double& { return vec[i]; })) {
        return _QZV_ERROR(QZV_FAULT, "failed to load {:s}: [{:s}] holds a number that is not finite", name,
                          _ElementText(element));
    }
    return QZV_OK;
}

QzvSt QzvParserBase::parseOrientation(const TiXmlHandle& handle, const std::string& name, QzvFrame* frame) const {
    if (frame == nullptr) return _QZV_ERROR(QZV_FAULT);
    // The start value is the identity rotation in the order w x y z. Since parseVec keeps slots
    // without text, an element with empty text reads as no rotation.
    Eigen::Vector4d q(1.0, 0.0, 0.0, 0.0);
    const QzvSt st = parseVec(handle, name, q);
    if (st != QZV_OK) return _QZV_ERROR(st);
    // q is passed on only after the whole text was read, so a non-finite number never reaches the
    // frame.
    if (!frame->setUnitRotVec(q)) {
        return _QZV_ERROR(QZV_FAULT, "{:s} [{:.64s}] is not a unit quaternion (w x y z)", name,
                          _ElementText(handle.FirstChildElement(name).ToElement()));
    }
    return QZV_OK;
}

// Other source files see only the declaration, so calling parseValue with a type that is not
// instantiated here fails at link time.
template QzvSt QzvParserBase::parseValue<std::string>(const TiXmlHandle&, const std::string&, std::string*) const;
template QzvSt QzvParserBase::parseValue<bool>(const TiXmlHandle&, const std::string&, bool*) const;
template QzvSt QzvParserBase::parseValue<int>(const TiXmlHandle&, const std::string&, int*) const;
template QzvSt QzvParserBase::parseValue<unsigned int>(const TiXmlHandle&, const std::string&, unsigned int*) const;
template QzvSt QzvParserBase::parseValue<double>(const TiXmlHandle&, const std::string&, double*) const;
template QzvSt QzvParserBase::parseVec<Eigen::Vector2d>(const TiXmlHandle&, const std::string&, Eigen::Vector2d&) const;
template QzvSt QzvParserBase::parseVec<Eigen::Vector3d>(const TiXmlHandle&, const std::string&, Eigen::Vector3d&) const;
template QzvSt QzvParserBase::parseVec<Eigen::Vector4d>(const TiXmlHandle&, const std::string&, Eigen::Vector4d&) const;
template QzvSt QzvParserBase::parseVec<Eigen::Matrix<double, 6, 1>>(const TiXmlHandle&, const std::string&,
                                                                    Eigen::Matrix<double, 6, 1>&) const;
template QzvSt QzvParserBase::parseVec<Eigen::Matrix<double, 7, 1>>(const TiXmlHandle&, const std::string&,
                                                                    Eigen::Matrix<double, 7, 1>&) const;
// This is the instantiation whose size is known only at run time.
template QzvSt QzvParserBase::parseVec<Eigen::VectorXd>(const TiXmlHandle&, const std::string&, Eigen::VectorXd&) const;

// ---------------------------------------------------------------------------
// Parameter elements
// ---------------------------------------------------------------------------

QzvSt QzvParserBase::parseConfigParams(const TiXmlHandle& handle, ParamConfig* param) const {
    if (param == nullptr) return _QZV_ERROR(QZV_FAULT);
    QzvSt st = parseNameDescType(*this, handle, param, "failed to parse parmeters {:s} , type = {:s}");
    if (st != QZV_OK) return _QZV_ERROR(st);
    // A config parameter is always required, so no par_required element is read for it.
    param->m_required = true;
    const TiXmlElement* value = handle.FirstChildElement("par_value").ToElement();
    // There is no fallback to par_default: a config parameter carries its data in par_value or is
    // refused.
    if (value == nullptr) {
        return _QZV_ERROR(QZV_FAULT, "It is required to define the default data for config parameter [{:s}]",
                          param->m_name);
    }
    std::shared_ptr<ParamBase> data = createParam(param->m_type);
    if (!data) return _QZV_ERROR(QZV_FAULT);
    param->m_data = data;
    st = loadParamText(*data, _ElementText(value));
    if (st != QZV_OK) return _QZV_ERROR(st);
    return QZV_OK;
}

// A state parameter must have a unit and may have a default and options. Limits and par_required
// are not read for it.
QzvSt QzvParserBase::parseStateParams(const TiXmlHandle& handle, ParamConfig* param) const {
    if (param == nullptr) return _QZV_ERROR(QZV_FAULT);
    QzvSt st = parseNameDescType(*this, handle, param, "failed to parse parmeters {:s} , type = {:s}");
    if (st != QZV_OK) return _QZV_ERROR(st);
    // parseUnit would also fail on an absent element, but its report would name only par_unit and
    // not the parameter concerned.
    if (handle.FirstChildElement("par_unit").ToElement() == nullptr) {
        return _QZV_ERROR(QZV_FAULT, "didn't specify the unit in parameter [{}]", param->m_name);
    }
    st = parseUnit(*this, handle, param);
    if (st != QZV_OK) return _QZV_ERROR(st);
    st = parseDefault(handle, param);
    if (st != QZV_OK) return _QZV_ERROR(st);
    parseOptions(handle, param);
    return QZV_OK;
}

// Reads the fullest form of a parameter: unit and par_required are mandatory, while limits and
// options may be absent. The element names match those createCmd writes, so a written command can
// be read back.
QzvSt QzvParserBase::parseCmdParams(const TiXmlHandle& handle, ParamConfig* param) const {
    if (param == nullptr) return _QZV_ERROR(QZV_FAULT);
    QzvSt st = parseNameDescType(*this, handle, param, "failed to parse parameters {:s} , type = {:s}");
    if (st != QZV_OK) return _QZV_ERROR(st);
    if (handle.FirstChildElement("par_unit").ToElement() == nullptr) {
        return _QZV_ERROR(QZV_FAULT, "did not specify the unit for input parameter [{}]", param->m_name);
    }
    st = parseUnit(*this, handle, param);
    if (st != QZV_OK) return _QZV_ERROR(st);
    st = parseValue(handle, "par_required", &param->m_required);
    if (st != QZV_OK) return _QZV_ERROR(st);
    if (handle.FirstChildElement("par_default").ToElement() != nullptr) {
        st = parseDefault(handle, param);
        if (st != QZV_OK) return _QZV_ERROR(st);
    } else if (!param->m_required) {
        // An optional parameter needs a value for the case that nobody sets it. With par_required
        // 1 and no default the element is accepted and m_data stays unset; with 0 it is refused
        // here.
        return _QZV_ERROR(QZV_FAULT,
                          "did not specify the default data. It is required to defined the default data if the "
                          "parameter is optional");
    }
    st = parseParamsLimit(handle, param->m_name, param->m_type, "par_max", param->m_max);
    if (st != QZV_OK) return _QZV_ERROR(st);
    st = parseParamsLimit(handle, param->m_name, param->m_type, "par_min", param->m_min);
    if (st != QZV_OK) return _QZV_ERROR(st);
    parseOptions(handle, param);
    return QZV_OK;
}

QzvSt QzvParserBase::parseParamsLimit(const TiXmlHandle& handle, const std::string& paramName, ParamType type,
                                      const std::string& limitName, std::shared_ptr<ParamBase>& limit) const {
    const TiXmlElement* element = handle.FirstChildElement(limitName).ToElement();
    // Without the element the parameter simply has no limit, and the pointer stays as it was.
    if (element == nullptr) return QZV_OK;
    // The limit is stored in the bound type derived from the parameter's type, so its dimension
    // may differ from that of the parameter's own data.
    const ParamType boundType = _GetBoundDataType(type);
    std::shared_ptr<ParamBase> data = createParam(boundType);
    // The pointer is set before the text is checked. After a failure it can refer to an object
    // that was never loaded.
    limit = data;
    if (!data) return _QZV_ERROR(QZV_FAULT);
    // The count is checked before the text is handed to the parameter object,
    // whose own reader refuses a short vector without naming the limit.
    const std::string text = _ElementText(element);
    const int count = countWords(text);
    // With a dimension of 3, the text "1 2" counts two words and is refused, and the report gives
    // both numbers.
    if (count != data->m_dataDim) {
        return _QZV_ERROR(QZV_FAULT,
                          "Failed to load {} of array-type parameter [{}]. The data size should be [{}] instead of [{}]",
                          limitName, paramName, data->m_dataDim, count);
    }
    const QzvSt st = loadParamText(*data, text);
    if (st != QZV_OK) return _QZV_ERROR(st);
    return QZV_OK;
}

// ---------------------------------------------------------------------------
// Graphic objects
// ---------------------------------------------------------------------------

QzvSt QzvParserBase::parseGraphicObjData(const std::string& prefix, const TiXmlHandle& handle,
                                         GraphicParams* grObj) const {
    // A null record goes to the assertion handler, whereas the two list overloads below return a
    // status for it.
    if (grObj == nullptr) _QzvAssertHandler("grObj != nullptr", __FILE__, __func__, __LINE__);
    std::string word;
    QzvSt st = parseValue(handle, "path", &word);
    if (st != QZV_OK) return _QZV_ERROR(st);
    // The prefix is joined as it is, so a folder must end in a slash: "objects/" and "cup.obj"
    // give "objects/cup.obj". Only the first word of the path is taken, so it cannot contain
    // blanks.
    grObj->meshPath = prefix + word;
    // The collision model is optional; without it the record keeps its own initial path.
    if (const TiXmlElement* coll = handle.FirstChildElement("collision_model").ToElement()) {
        grObj->collisionModelPath = prefix + _FirstWord(_ElementText(coll));
    }
    st = parseVec(handle, "position_in_parent", grObj->frameInParent.m_pos);
    if (st != QZV_OK) return _QZV_ERROR(st);
    if (handle.FirstChildElement("orientation_in_parent").ToElement() == nullptr) {
        return _QZV_ERROR(QZV_FAULT, "cannot load orientation in parent for obj file");
    }
    st = parseOrientation(handle, "orientation_in_parent", &grObj->frameInParent);
    if (st != QZV_OK) return _QZV_ERROR(st);
    // The scaling element is mandatory, but a text with fewer numbers than slots leaves the
    // remaining factors at the record's initial values.
    st = parseVec(handle, "scaling", grObj->scaling);
    if (st != QZV_OK) return _QZV_ERROR(st);
    return QZV_OK;
}

QzvSt QzvParserBase::parseGraphicObjData(const std::string& prefix, const TiXmlHandle& handle,
                                         std::vector<GraphicParams>* grObjs) const {
    if (grObjs == nullptr) return _QZV_ERROR(QZV_FAULT);
    for (TiXmlElement* obj = handle.FirstChildElement("obj_file").ToElement(); obj != nullptr;
         obj = obj->NextSiblingElement("obj_file")) {
        // A fresh record for each obj_file keeps values from spilling over from one object to the
        // next. It is appended only when complete, and a parent without obj_file elements adds
        // nothing and succeeds.
        GraphicParams record;
        const QzvSt st = parseGraphicObjData(prefix, TiXmlHandle(obj), &record);
        if (st != QZV_OK) return _QZV_ERROR(st);
        grObjs->push_back(std::move(record));
    }
    return QZV_OK;
}

QzvSt QzvParserBase::parseGraphicObjData(const std::string& prefix, const TiXmlHandle& handle,
                                         std::vector<std::shared_ptr<GraphicParams>>* grObjs) const {
    if (grObjs == nullptr) return _QZV_ERROR(QZV_FAULT);
    std::vector<GraphicParams> records;
    const QzvSt st = parseGraphicObjData(prefix, handle, &records);
    // The records are handed over before the status is tested, so the objects read ahead of a
    // failure reach the caller, just as in the overload for plain records.
    for (GraphicParams& r : records) grObjs->push_back(std::make_shared<GraphicParams>(std::move(r)));
    if (st != QZV_OK) return _QZV_ERROR(st);
    return QZV_OK;
}

// ---------------------------------------------------------------------------
// Directories
// ---------------------------------------------------------------------------

bool QzvParserBase::dirPathExisted(const std::string& path) const { return filesystem::_PathExists(path); }

QzvSt QzvParserBase::getFileNameList(const std::string& dir, const std::string& filter,
                                     std::vector<std::string>* fileNames) const {
    if (fileNames == nullptr) return _QZV_ERROR(QZV_FAULT);
    std::vector<std::string> files;
    const QzvSt st = filesystem::_ListFiles(dir, &files, true);
    if (st != QZV_OK) return _QZV_ERROR(st);
    // A file is taken by the end of its own name: the folders on its way (a run
    // folder "rows.plansxml") say nothing about what it is.
    for (std::string& f : files) {
        const std::size_t slash = f.find_last_of('/');
        const std::string_view name = std::string_view(f).substr(slash == std::string::npos ? 0 : slash + 1);
        // The filter is a plain ending and not a pattern: ".xml" takes "runs/a.xml" and skips
        // "a.xml.bak". The size test keeps the subtraction from wrapping for names shorter than
        // the filter; an empty filter takes every file.
        if (filter.empty() || (name.size() >= filter.size() && name.substr(name.size() - filter.size()) == filter)) {
            // name is a view into f, so f may be moved only after the comparison.
            fileNames->push_back(std::move(f));
        }
    }
    // Sorting makes the result independent of the order of the listing. It covers the whole
    // vector, including entries the caller had put there before.
    std::sort(fileNames->begin(), fileNames->end());
    return QZV_OK;
}

// ---------------------------------------------------------------------------
// Writers
// ---------------------------------------------------------------------------

template <typename T>
QzvSt QzvParserBase::writeParamValue(const TiXmlHandle& handle, const std::string& name, const T* value) const {
    if (value == nullptr) return _QZV_ERROR(QZV_FAULT, "failed to update param [{:s}]", name);
    std::string text;
    // The text has to be one that readFirst understands: a flag is written as "1" or "0", since
    // the words "true" and "false" would both read back as false.
    if constexpr (std::is_same_v<T, bool>) {
        text = std::string(1, *value ? '1' : '0');
    } else if constexpr (std::is_same_v<T, double>) {
        text = _ValueText(*value);
    } else {
        text = *value;
    }
    // This only updates: an absent element is an error and is not created. New elements come from
    // createParamSingleElement.
    const QzvSt st = replaceText(handle, name, text);
    if (st != QZV_OK) return _QZV_ERROR(st);
    return QZV_OK;
}

template QzvSt QzvParserBase::writeParamValue<std::string>(const TiXmlHandle&, const std::string&,
                                                           const std::string*) const;
template QzvSt QzvParserBase::writeParamValue<bool>(const TiXmlHandle&, const std::string&, const bool*) const;
template QzvSt QzvParserBase::writeParamValue<double>(const TiXmlHandle&, const std::string&, const double*) const;

QzvSt QzvParserBase::writeParamVec(const TiXmlHandle& handle, const std::string& name,
                                   const Eigen::Vector3d& vec) const {
    // These numbers keep six significant digits, unlike those of createParamVecElement, which have
    // three decimals.
    const QzvSt st = replaceText(handle, name, _VecTextGeneral(vec.data(), 3));
    if (st != QZV_OK) return _QZV_ERROR(st);
    return QZV_OK;
}

QzvSt QzvParserBase::writeRemoveValue(const TiXmlHandle& handle, const std::string& name) const {
    TiXmlElement* element = handle.FirstChildElement(name).ToElement();
    TiXmlNode* parent = handle.ToNode();
    if (element == nullptr || parent == nullptr) return _QZV_ERROR(QZV_FAULT, "failed to load {:s}", name);
    // The handle must refer to the direct parent. RemoveChild also deletes the element, so
    // pointers and handles to it are invalid afterwards. Only the first child with the name is
    // removed.
    parent->RemoveChild(element);
    return QZV_OK;
}

template <typename T>
QzvSt QzvParserBase::createParamSingleElement(const std::string& name, const T& value, TiXmlElement* parent) const {
    std::string text;
    if constexpr (std::is_same_v<T, bool>) {
        text = std::string(1, value ? '1' : '0');
    } else if constexpr (std::is_same_v<T, double>) {
        text = _ValueText(value);
    } else {
        // The const char* form needs a non-null value, because a std::string is built from it.
        text = std::string(value);
    }
    const QzvSt st = appendText(parent, name, text);
    if (st != QZV_OK) return st;
    return QZV_OK;
}

template QzvSt QzvParserBase::createParamSingleElement<std::string>(const std::string&, const std::string&,
                                                                    TiXmlElement*) const;
template QzvSt QzvParserBase::createParamSingleElement<const char*>(const std::string&, const char* const&,
                                                                    TiXmlElement*) const;
template QzvSt QzvParserBase::createParamSingleElement<bool>(const std::string&, const bool&, TiXmlElement*) const;
template QzvSt QzvParserBase::createParamSingleElement<double>(const std::string&, const double&,
                                                               TiXmlElement*) const;

template <typename Vec>
QzvSt QzvParserBase::createParamVecElement(const std::string& name, const Vec& vec, TiXmlElement* parent) const {
    if (parent == nullptr) return _QZV_ERROR(QZV_FAULT, "xml parent element is nullptr");
    // The text is built from vec.data(), so the coefficients must lie next to each other in
    // memory, as they do in the two vector types instantiated below.
    const std::string text = _VecTextFixed3(vec.data(), static_cast<int>(vec.size()));
    _QZV_INFO("str::{}", text);
    return appendText(parent, name, text);
}

template QzvSt QzvParserBase::createParamVecElement<Eigen::Vector3d>(const std::string&, const Eigen::Vector3d&,
                                                                     TiXmlElement*) const;
template QzvSt QzvParserBase::createParamVecElement<Eigen::Vector4d>(const std::string&, const Eigen::Vector4d&,
                                                                     TiXmlElement*) const;

// Appends the elements one by one, so after a failure the parent holds an incomplete parameter and
// the document should not be saved.
QzvSt QzvParserBase::createCmd(TiXmlElement* parent, const ParamConfig& param) const {
    if (parent == nullptr) return _QZV_ERROR(QZV_FAULT, "xml parent element is nullptr");
    QzvSt st = appendNameDescTypeUnit(*this, parent, param);
    if (st != QZV_OK) return _QZV_ERROR(st);
    st = createParamSingleElement("par_required", param.m_required, parent);
    if (st != QZV_OK) return _QZV_ERROR(st);
    // A required parameter may come without default data; the element is then
    // left out, which the reader accepts.
    if (param.m_data || !param.m_required) {
        if (!param.m_data) return _QZV_ERROR(QZV_FAULT, "parameter [{:s}] has no data", param.m_name);
        std::string text;
        st = paramText(*param.m_data, &text);
        if (st != QZV_OK) return _QZV_ERROR(st);
        st = createParamSingleElement("par_default", text, parent);
        if (st != QZV_OK) return _QZV_ERROR(st);
    }
    // Limits are written too, so a rewritten parameter keeps its range.
    for (const auto& [name, limit] : {std::pair{"par_max", param.m_max}, std::pair{"par_min", param.m_min}}) {
        // A limit can be absent or be an object that was never loaded; neither has text to write,
        // and the reader accepts a parameter without limits.
        if (!limit || !limit->m_hasData) continue;
        std::string text;
        st = paramText(*limit, &text);
        if (st != QZV_OK) return _QZV_ERROR(st);
        // name is a const char* here, which is why createParamSingleElement is instantiated for
        // that type too.
        st = createParamSingleElement(name, text, parent);
        if (st != QZV_OK) return _QZV_ERROR(st);
    }
    if (param.m_type == ParamType::TYPE) {
        // The element is written even when the list is empty; it then has empty text and reads
        // back as no options.
        st = createParamSingleElement("par_option", optionsText(param.m_options), parent);
        if (st != QZV_OK) return _QZV_ERROR(st);
    }
    return QZV_OK;
}

// Writes name, description, type, unit and, for the type TYPE, the options. A default that
// parseStateParams may have read is not written back.
QzvSt QzvParserBase::createState(TiXmlElement* parent, const ParamConfig& param) const {
    if (parent == nullptr) return _QZV_ERROR(QZV_FAULT, "xml parent element is nullptr");
    QzvSt st = appendNameDescTypeUnit(*this, parent, param);
    if (st != QZV_OK) return _QZV_ERROR(st);
    if (param.m_type == ParamType::TYPE) {
        st = createParamSingleElement("par_option", optionsText(param.m_options), parent);
        if (st != QZV_OK) return _QZV_ERROR(st);
    }
    return QZV_OK;
}

QzvSt QzvParserBase::saveMountedFile(const TiXmlDocument& doc, const std::string& path) {
    TiXmlPrinter printer;
    printer.SetIndent("    ");
    // The whole document is printed into memory first, and the finished text is handed over in a
    // single call, so the target never receives a partly printed document.
    doc.Accept(&printer);
    const QzvSt st = filesystem::_WriteFileAtomic(path, printer.Str());
    if (st != QZV_OK) return _QZV_ERROR(st);
    return QZV_OK;
}

}  // namespace qzv
