// Primitive specification files: each primitive, its sub-primitives, the
// common and own parameter configurations, UI settings and default transition.
#include <algorithm>
#include <sstream>

#include "ParamFactory.h"
#include "QzvLoaderShared.h"
#include "QzvParser.h"

namespace qzv {

using namespace loader;

namespace {

// Loads a primitive file and hands its root to read.
template <typename Read>
QzvSt readPrimitiveFile(const std::string& path, const char* what, Read&& read) {
    // The document lives just for this call, and the handle given to read points into it. The
    // callback must copy what it needs and keep no handle or element pointer.
    TiXmlDocument doc;
    if (const QzvSt st = loadFile(&doc, path, what); st != QZV_OK) return st;
    return read(rootOf(&doc));
}

}  // namespace

// Builds the complete primitive set: the listed primitive files first, then the tool list and the
// AI, UI and system files. It stops at the first failure, with everything read before it left in
// set.
QzvSt QzvParser::parsePtSystemData(QzvRobotType robotType, const TiXmlHandle& root, PtParamsSet* set) const {
    if (set == nullptr) return _QZV_ERROR(QZV_FAULT, "primitive system pointer is NULL");
    if (!has(root, "primitive_file")) return _QZV_ERROR(QZV_FAULT, "did not define any primitive file");
    std::size_t count = 0;
    for (TiXmlElement* e = root.FirstChildElement("primitive_file").ToElement(); e;
         e = e->NextSiblingElement("primitive_file")) {
        ++count;
    }
    // Drops earlier entries and creates the final number at once. Each file is then parsed in
    // place, and as the vector does not grow meanwhile, the address handed to parsePtDataGuarded
    // stays valid.
    set->m_ptConfigs.assign(count, PtConfigParams{});
    std::size_t i = 0;
    for (TiXmlElement* e = root.FirstChildElement("primitive_file").ToElement(); e;
         e = e->NextSiblingElement("primitive_file"), ++i) {
        const std::string path = m_configPath + _FirstWord(_ElementText(e));
        const QzvSt st = readPrimitiveFile(path, "primitive file", [&](const TiXmlHandle& file) {
            // The chain starts with the file itself, so it cannot name itself as a sub-primitive.
            // Each top-level file gets a fresh chain, which lets several primitives share the same
            // sub-primitive file.
            std::vector<std::string> open{path};
            return parsePtDataGuarded(robotType, file, &set->m_ptConfigs[i], &open);
        });
        if (st != QZV_OK) return st;
    }
    QzvSt st = parseToolList(m_toolsDir, &set->m_toolParams);
    if (st != QZV_OK) return st;
    st = parseAIFile(m_systemConfigDir, &set->m_aiConfig.m_aiCmdConfigs, &set->m_aiConfig.m_aiStateConfigs);
    if (st != QZV_OK) return st;
    st = parseUIFile(m_systemConfigDir, &set->m_uiConfig.m_uiStateConfigs);
    if (st != QZV_OK) return st;
    return parseSysFile(m_systemConfigDir, &set->m_sysConfig.m_sysStateConfigs);
}

// Parses a primitive from a root that is already loaded. Its path is not known here, so the chain
// starts empty and a loop is found one round later: if A names B and B names A, the chain grows to
// B, A, and the second mention of B is refused.
QzvSt QzvParser::parsePtData(QzvRobotType robotType, const TiXmlHandle& root, PtConfigParams* pt) const {
    std::vector<std::string> open;
    return parsePtDataGuarded(robotType, root, pt, &open);
}

// Does the work for parsePtData and parsePtSystemData and calls itself for sub-primitives. open
// lists the files being read between the starting file and this one. Name, robot type and
// primitive type come first, then sub-primitives or tasks, the control mode, and finally the
// common and own parameter files. pt is filled along the way and is incomplete after an error.
QzvSt QzvParser::parsePtDataGuarded(QzvRobotType robotType, const TiXmlHandle& root, PtConfigParams* pt,
                                    std::vector<std::string>* open) const {
    if (pt == nullptr) return _QZV_ERROR(QZV_FAULT, "primitive pointer is NULL!");
    const TiXmlHandle p = root.FirstChildElement("primitive");
    if (!firstWordOf(p, "primitive_name", &pt->m_name)) return _QZV_ERROR(QZV_FAULT, "cannot find primitive name");
    if (!has(p, "robot_type")) return _QZV_ERROR(QZV_FAULT, "did not define robot type in primitive {:s}", pt->m_name);
    {
        const std::string word = _FirstWord(textOf(p, "robot_type"));
        // A name that is not in the table counts as entry 0 and is then compared like any other
        // type.
        const int32_t t = std::max<int32_t>(0, slotOf(QzvRobotTypeName, word));
        const int32_t cfg = static_cast<int32_t>(robotType);
        // The types must be equal, with one exception that works in one direction: a primitive
        // written for Bullet is also accepted when the configuration says RirIveZev, but not the
        // reverse.
        const bool ok = t == cfg || (t == static_cast<int32_t>(QzvRobotType::Bullet) &&
                                     cfg == static_cast<int32_t>(QzvRobotType::RirIveZev));
        if (!ok) {
            return _QZV_ERROR(QZV_FAULT,
                              "primitive ({:s})'s robot type {:s} is not compatible with the robot type {:s} defined "
                              "in config file",
                              pt->m_name, word, std::string(_EnumName(QzvRobotTypeName, robotType)));
        }
    }
    if (!firstWordOf(p, "primitive_type", &pt->m_type)) return _QZV_ERROR(QZV_FAULT, "cannot find primitive type");
    // There are three cases. A primitive with "sub_primitives" reads just those and ignores "task"
    // elements of its own; without them its tasks are read; and a primitive of type "PLAN" without
    // sub-primitives reads neither.
    if (has(p, "sub_primitives")) {
        const TiXmlHandle subs = p.FirstChildElement("sub_primitives");
        if (!has(subs, "primitive_file")) {
            return _QZV_ERROR(QZV_FAULT, "did not define any sub-primitive file in {:s}", pt->m_name);
        }
        for (TiXmlElement* e = subs.FirstChildElement("primitive_file").ToElement(); e;
             e = e->NextSiblingElement("primitive_file")) {
            const std::string path = m_configPath + _FirstWord(_ElementText(e));
            // A file that is already being read further up would be followed without end.
            if (std::find(open->begin(), open->end(), path) != open->end()) {
                return _QZV_ERROR(QZV_FAULT, "primitive [{:s}] refers to its own primitive file {:s} as sub-primitive",
                                  pt->m_name, path);
            }
            const QzvSt st = readPrimitiveFile(path, "primitive controller file", [&](const TiXmlHandle& file) {
                // Done inside the callback, so an entry is added only after the file has loaded.
                // The reference to back() stays valid during the recursion, because the nested
                // call appends to the new entry's list and not to this one.
                pt->m_subPtConfigs.emplace_back();
                open->push_back(path);
                const QzvSt read = parsePtDataGuarded(robotType, file, &pt->m_subPtConfigs.back(), open);
                // Removed whether or not the read succeeded. open thus holds the current chain and
                // not every file seen: A may use B directly and again through C, because B has
                // left the list by then.
                open->pop_back();
                return read;
            });
            if (st != QZV_OK) return st;
        }
    } else if (pt->m_type != "PLAN") {
        for (TiXmlElement* e = p.FirstChildElement("task").ToElement(); e; e = e->NextSiblingElement("task")) {
            QzvTaskParams task;
            // Parsed into a local first, so a task that fails is not added to the list.
            if (parseCtrlTaskParams(TiXmlHandle(e), &task) != QZV_OK) {
                return _QZV_ERROR(QZV_FAULT, "Primitive [{:s}] failed to parse the task parameters", pt->m_name);
            }
            pt->m_taskParams.push_back(std::move(task));
        }
    }
    {
        // Without a "control_mode" element the primitive gets CMD_CTRL_POS_SENSOR, which goes
        // through the same setCtrlMode check as a name from the file.
        const std::string mode = has(p, "control_mode") ? _FirstWord(textOf(p, "control_mode"))
                                                        : std::string("CMD_CTRL_POS_SENSOR");
        // An unknown name is reported by the record itself.
        if (pt->setCtrlMode(mode) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
    }
    if (has(p, "dithering_sine_frequency")) {
        readNumbersInto(textOf(p, "dithering_sine_frequency"), &pt->m_ditheringSineFrequency, 7);
    }
    if (has(p, "dithering_sine_amplitude")) {
        readNumbersInto(textOf(p, "dithering_sine_amplitude"), &pt->m_ditheringSineAmplitude, 7);
    }
    {
        // The common parameter file is read before the primitive's own, and both go into the same
        // pt. A name used in the common file can therefore not be declared again in the same list,
        // and groups in the own file can refer to common inputs.
        const std::string path = m_primitivesDir + k_commonParamsFileName;
        TiXmlDocument doc;
        if (const QzvSt st = loadFile(&doc, path, "primitive configuration file"); st != QZV_OK) return st;
        const QzvSt st = parsePtParams(rootOf(&doc).FirstChildElement("primitive"), pt);
        if (st != QZV_OK) return st;
    }
    if (!has(p, "param_configs")) {
        return _QZV_ERROR(QZV_FAULT, "primitive [{:s}] did not name its parameter configuration file", pt->m_name);
    }
    const std::string path = m_primitivesDir + _FirstWord(textOf(p, "param_configs"));
    TiXmlDocument doc;
    if (const QzvSt st = loadFile(&doc, path, "primitive configuration file"); st != QZV_OK) return st;
    const TiXmlHandle cfg = rootOf(&doc).FirstChildElement("primitive");
    // Description and plan name are optional, but once the element exists a failed read is an
    // error. The && keeps parseString from running for an absent element.
    if (has(cfg, "pt_desc") && parseString(cfg, "pt_desc", &pt->m_ptDesc) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
    if (has(cfg, "pt_plan_name") && parseString(cfg, "pt_plan_name", &pt->m_ptPlanName) != QZV_OK) {
        return _QZV_ERROR(QZV_FAULT);
    }
    // Second pass over the same pt. It adds to the parameters of the common file, and UI settings
    // given here replace the common ones.
    return parsePtParams(cfg, pt);
}

namespace {

// Tests a range of enum values, both ends included. The array types must therefore stay next to
// each other in ParamType, with ARRAY_VEC_3d first and ARRAY_TYPE last; one placed outside that
// range would be treated as a single value.
bool isArrayType(ParamType t) {
    const int v = static_cast<int>(t);
    return v >= static_cast<int>(ParamType::ARRAY_VEC_3d) && v <= static_cast<int>(ParamType::ARRAY_TYPE);
}

bool hasName(const std::vector<ParamConfig>& list, const std::string& name) {
    return std::any_of(list.begin(), list.end(), [&](const ParamConfig& p) { return p.m_name == name; });
}

// Takes shared ownership of the object the factory creates. The result can be empty, so callers
// test it before loading text into it.
std::shared_ptr<ParamBase> newParam(ParamType type) {
    return std::shared_ptr<ParamBase>(ParamFactory::getInstance().createParam(type));
}

QzvSt loadText(ParamBase& p, const std::string& text) {
    std::stringstream ss(text);
    return p.loadStreamData(ss);
}

// Splits at white space, so an option cannot contain a blank. Empty text gives an empty list.
std::vector<std::string> wordsOf(const std::string& text) {
    std::istringstream is(text);
    std::vector<std::string> out;
    std::string w;
    while (is >> w) out.push_back(w);
    return out;
}

}  // namespace

// Adds the contents of one parameter file to pt, which may already hold those of an earlier one.
// The order matters: groups look up inputs by name, so inputs come first, and the default
// transition looks up a state parameter, so it comes last. Entries added before an error remain in
// pt.
QzvSt QzvParser::parsePtParams(const TiXmlHandle& h, PtConfigParams* pt) const {
    if (pt == nullptr) return _QZV_ERROR(QZV_FAULT);
    if (has(h, "ui_par_config")) {
        const QzvSt st = parsePtUIParams(h.FirstChildElement("ui_par_config"), pt);
        if (st != QZV_OK) return st;
    }
    // Groups of an earlier file refer to inputs by address; keep their
    // positions so they can be pointed at the list again once it has grown.
    std::vector<std::vector<std::size_t>> memberSlots;
    // Has one entry for each group present on entry, in the same order, and one slot per member.
    memberSlots.reserve(pt->m_inputParamGroups.size());
    for (const ParamGroupConfig& g : pt->m_inputParamGroups) {
        memberSlots.emplace_back();
        for (const auto& m : g.m_members) {
            // The distance from the start of the list is the index: a member that points at the
            // third input gives 2. This has to be taken before any input is appended, because
            // growth can move the list and make the old address useless.
            memberSlots.back().push_back(static_cast<std::size_t>(m.second - pt->m_inputParamConfigs.data()));
        }
    }
    // Points the earlier groups at their inputs again when the function returns. Being a
    // destructor, it also runs on each early error return, so those groups are not left with old
    // addresses. It is declared after memberSlots and is therefore destroyed first, while the
    // slots still exist.
    struct Rebind {
        PtConfigParams* pt;
        const std::vector<std::vector<std::size_t>>& slots;
        ~Rebind() {
            // Goes by the groups counted on entry. Groups added during this call are not touched;
            // they are bound after the input list has stopped growing.
            for (std::size_t g = 0; g < slots.size(); ++g) {
                for (std::size_t m = 0; m < slots[g].size(); ++m) {
                    pt->m_inputParamGroups[g].m_members[m].second = &pt->m_inputParamConfigs[slots[g][m]];
                }
            }
        }
    } rebind{pt, memberSlots};
    // Reads every element of one kind of parameter into its list; names are unique per list.
    using ParseFn = QzvSt (QzvParser::*)(const TiXmlHandle&, ParamConfig*) const;
    // parse is a pointer to the member function for this kind of parameter, which lets inputs,
    // outputs and states share one loop.
    auto readConfigs = [&](const char* tag, std::vector<ParamConfig>& list, ParseFn parse, const char* kind) -> QzvSt {
        for (TiXmlElement* e = h.FirstChildElement(tag).ToElement(); e; e = e->NextSiblingElement(tag)) {
            std::string name;
            const QzvSt st = parseString(TiXmlHandle(e), "par_name", &name);
            if (st != QZV_OK) return st;
            // The name is read and compared before the new entry is appended. Afterwards the
            // parser writes the name into that entry, and the search would find the parameter
            // itself. Lists are checked separately, so an input and an output may have the same
            // name.
            if (hasName(list, name)) {
                return _QZV_ERROR(QZV_FAULT, "the parameter [{}] already existed in primitive [{}]", name, pt->m_name);
            }
            list.emplace_back();
            if ((this->*parse)(TiXmlHandle(e), &list.back()) != QZV_OK) {
                return _QZV_ERROR(QZV_FAULT, "Primitive [{:s}] failed to parse the {:s} parameters", pt->m_name, kind);
            }
        }
        return QZV_OK;
    };
    // Has to finish before the group loop, which stores addresses of elements in this list;
    // another append after that could invalidate them.
    if (const QzvSt st = readConfigs("input_par_config", pt->m_inputParamConfigs, &QzvParser::parseInputParamConfig, "input");
        st != QZV_OK) {
        return st;
    }
    for (TiXmlElement* e = h.FirstChildElement("input_par_group").ToElement(); e;
         e = e->NextSiblingElement("input_par_group")) {
        const TiXmlHandle g(e);
        if (!has(g, "group_name")) return _QZV_ERROR(QZV_FAULT, "cannot find the group name in primitive [{}]", pt->m_name);
        ParamGroupConfig group;
        if (parseString(g, "group_name", &group.m_groupName) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
        // The group joins the list before its members are known, and added refers to it there. The
        // reference holds because no other group is appended until the next round of the loop.
        pt->m_inputParamGroups.push_back(group);
        ParamGroupConfig& added = pt->m_inputParamGroups.back();
        if (!has(g, "par_name")) {
            return _QZV_ERROR(QZV_FAULT, "the group [{}] in primitive [{}] didn't specify any parameter",
                              added.m_groupName, pt->m_name);
        }
        for (TiXmlElement* m = g.FirstChildElement("par_name").ToElement(); m; m = m->NextSiblingElement("par_name")) {
            const std::string word = _FirstWord(_ElementText(m));
            std::size_t idx = 0;
            while (idx < pt->m_inputParamConfigs.size() && pt->m_inputParamConfigs[idx].m_name != word) ++idx;
            if (idx == pt->m_inputParamConfigs.size()) {
                return _QZV_ERROR(QZV_FAULT, "cannot find the input parameter[{}] in primitive {}", word, pt->m_name);
            }
            // Groups are limited to array parameters; a single-valued input in a group is an
            // error, even when its name is found.
            if (!isArrayType(pt->m_inputParamConfigs[idx].m_type)) {
                return _QZV_ERROR(QZV_FAULT, "the parameter [{}] in primitive [{}] is not array type", word, pt->m_name);
            }
            // Stores the name together with the address of the input. On a later call for the same
            // pt this address is turned into an index and back.
            added.m_members.emplace_back(word, &pt->m_inputParamConfigs[idx]);
        }
        // The earlier test ensured that there is one member; a group also needs a second one, so a
        // single "par_name" fails here.
        if (added.m_members.size() < 2) {
            return _QZV_ERROR(QZV_FAULT, "the parameter number of group [{}] in primitive [{}] cannot be less than 2",
                              added.m_groupName, pt->m_name);
        }
    }
    if (const QzvSt st = readConfigs("output_par_config", pt->m_outputParamConfigs, &QzvParser::parseOutputParamConfig, "output");
        st != QZV_OK) {
        return st;
    }
    if (const QzvSt st = readConfigs("state_par_config", pt->m_stateParamConfigs, &QzvParser::parseStateParamConfig, "state");
        st != QZV_OK) {
        return st;
    }
    // The left side of the condition is looked up among the state parameters, so this has to
    // follow the reading of the states, from this file or an earlier one.
    if (has(h, "default_transition_condition")) {
        return parsePtDefaultTransParams(h.FirstChildElement("default_transition_condition"), pt);
    }
    return QZV_OK;
}

namespace {

// Name, description, type and unit: the part every kind of parameter shares.
QzvSt parseCommonParam(const QzvParserBase& p, const TiXmlHandle& h, ParamConfig* param, const char* kind) {
    // The two strings share one status, so a missing name skips the description. Type and unit
    // follow, and the type must be known before defaults and limits can be read by the callers.
    QzvSt st = p.parseString(h, "par_name", &param->m_name);
    if (st == QZV_OK) st = p.parseString(h, "par_desc", &param->m_desc);
    if (st != QZV_OK) return _QZV_ERROR(st);
    std::string typeWord;
    if (!firstWordOf(h, "par_type", &typeWord)) return _QZV_ERROR(QZV_FAULT, "did not specify the parameter type");
    const ParamType type = _GetParamType(typeWord);
    // A negative value is the mark for an unknown type name, and it is tested before anything is
    // stored in param.
    if (static_cast<int>(type) < 0) {
        return _QZV_ERROR(QZV_FAULT, "failed to parse parameters {:s} , type = {:s}", param->m_name, typeWord);
    }
    param->m_type = type;
    if (!has(h, "par_unit")) {
        return _QZV_ERROR(QZV_FAULT, "did not specify the unit for {:s} parameter [{}]", kind, param->m_name);
    }
    const std::string unitText = textOf(h, "par_unit");
    // The unit is matched against the full text of the element, not against its first word as the
    // type is.
    const QzvUnit unit = _GetQzvUnit(unitText);
    if (unit == QzvUnit::unknown) {
        return _QZV_ERROR(QZV_FAULT, "cannot recognize the unit [{}] in parameter [{}]", unitText, param->m_name);
    }
    param->m_unit = unit;
    return QZV_OK;
}

// par_default into a new object of the parameter's type; absence is left to the caller.
QzvSt parseDefaultData(const TiXmlHandle& h, ParamConfig* param, bool inputMessage) {
    // The object is created from param->m_type, so parseCommonParam must have run before. It is
    // attached to param after the text has loaded, so a failed load leaves m_data as it was.
    std::shared_ptr<ParamBase> data = newParam(param->m_type);
    if (!data) return _QZV_ERROR(QZV_FAULT);
    if (loadText(*data, textOf(h, "par_default")) != QZV_OK) {
        // The flag selects just whether the parameter is named in the message; the status is the
        // same either way.
        if (inputMessage) return _QZV_ERROR(QZV_FAULT, "failed to parse default data [{}].", param->m_name);
        return _QZV_ERROR(QZV_FAULT);
    }
    param->m_data = data;
    return QZV_OK;
}

// par_max and par_min of the parameter.
QzvSt parseLimits(const QzvParserBase& p, const TiXmlHandle& h, ParamConfig* param) {
    // Both limits are interpreted by the parameter's type, which must already be set. The minimum
    // is skipped if the maximum fails.
    QzvSt st = p.parseParamsLimit(h, param->m_name, param->m_type, "par_max", param->m_max);
    if (st == QZV_OK) st = p.parseParamsLimit(h, param->m_name, param->m_type, "par_min", param->m_min);
    return st;
}

// The words of par_option appended to the parameter's options.
void appendOptions(const TiXmlHandle& h, ParamConfig* param) {
    // Adds to the options already present, in the order of the text.
    for (std::string& w : wordsOf(textOf(h, "par_option"))) param->m_options.push_back(std::move(w));
}

}  // namespace

// Reads an input parameter: the common part, the required flag, the default value, the limits and,
// for some types, a list of options. The common part comes first because the default and the
// limits depend on its type.
QzvSt QzvParser::parseInputParamConfig(const TiXmlHandle& h, ParamConfig* param) const {
    if (param == nullptr) return _QZV_ERROR(QZV_FAULT);
    param->m_category = ParamCategory::PT_INPUT;
    if (parseCommonParam(*this, h, param, "input") != QZV_OK) return _QZV_ERROR(QZV_FAULT);
    if (!valueOf(*this, h, "par_required", &param->m_required)) {
        return _QZV_ERROR(QZV_FAULT, "did not specify the parameter required flag");
    }
    // A default may be left out in two cases: the parameter is required, so a value has to be
    // supplied, or it is an array type. An optional single value without one is an error.
    if (has(h, "par_default")) {
        if (parseDefaultData(h, param, true) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
    } else if (!param->m_required && !isArrayType(param->m_type)) {
        return _QZV_ERROR(QZV_FAULT,
                          "did not specify the default data. It is required to defined the default data if the "
                          "parameter is optional");
    }
    if (parseLimits(*this, h, param) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
    const ParamType t = param->m_type;
    // Only these five types take options; for any other type a "par_option" element is passed over
    // without a message.
    if ((t == ParamType::COORD || t == ParamType::TYPE || t == ParamType::FILE || t == ParamType::ARRAY_COORD ||
         t == ParamType::ARRAY_TYPE) &&
        has(h, "par_option")) {
        appendOptions(h, param);
    }
    (void)valueOf(*this, h, "par_freedrive", &param->m_freeDrive);
    return QZV_OK;
}

// Reads an output parameter. Compared with an input it has no required flag, limits or options,
// and a missing default is accepted.
QzvSt QzvParser::parseOutputParamConfig(const TiXmlHandle& h, ParamConfig* param) const {
    if (param == nullptr) return _QZV_ERROR(QZV_FAULT);
    param->m_category = ParamCategory::PT_OUTPUT;
    if (parseCommonParam(*this, h, param, "output") != QZV_OK) return _QZV_ERROR(QZV_FAULT);
    if (has(h, "par_default") && parseDefaultData(h, param, false) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
    return QZV_OK;
}

// Reads a state parameter. The default is optional, options are taken for TYPE alone, and the
// limits are read as for an input. The type stored here is what a default transition later uses
// for both of its sides.
QzvSt QzvParser::parseStateParamConfig(const TiXmlHandle& h, ParamConfig* param) const {
    if (param == nullptr) return _QZV_ERROR(QZV_FAULT);
    param->m_category = ParamCategory::PT_STATE;
    if (parseCommonParam(*this, h, param, "state") != QZV_OK) return _QZV_ERROR(QZV_FAULT);
    if (has(h, "par_default") && parseDefaultData(h, param, false) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
    if (param->m_type == ParamType::TYPE && has(h, "par_option")) {
        appendOptions(h, param);
    }
    if (parseLimits(*this, h, param) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
    return QZV_OK;
}

// Reads the UI settings, each of them optional. parsePtParams may run twice for one primitive, so
// a setting that is absent here keeps the value from the earlier file, and one that is present
// replaces it.
QzvSt QzvParser::parsePtUIParams(const TiXmlHandle& h, PtConfigParams* pt) const {
    _QZV_ASSERT(pt != nullptr);
    if (has(h, "icon")) pt->m_icon = textOf(h, "icon");
    if (has(h, "block_edit_color")) pt->m_blockEditColor = textOf(h, "block_edit_color");
    if (has(h, "block_execute_color")) pt->m_blockExecuteColor = textOf(h, "block_execute_color");
    // Each word of the child as its slot in the table, handed to add; an unknown word fails.
    auto slots = [&h](const char* name, const auto& table, const char* what, auto&& add) -> QzvSt {
        for (const std::string& w : wordsOf(textOf(h, name))) {
            // Unknown names are an error here and do not fall back to entry 0. Words before the
            // unknown one have already been handed to add.
            const int32_t slot = slotOf(table, w);
            if (slot < 0) return _QZV_ERROR(QZV_FAULT, "cannot identify the primitive UI {:s} [{}]", what, w);
            add(slot);
        }
        return QZV_OK;
    };
    if (has(h, "menu_option")) {
        // Cleared only when the element exists, so the own file replaces the common menu instead
        // of extending it, and an absent element leaves it alone.
        pt->m_menuOptions.clear();
        const QzvSt st = slots("menu_option", PtUIActionName, "action",
                               [pt](int32_t s) { pt->m_menuOptions.push_back(static_cast<PtUIAction>(s)); });
        if (st != QZV_OK) return st;
    }
    if (has(h, "menu_exe_option")) {
        pt->m_menuExeOptions.clear();
        const QzvSt st =
            slots("menu_exe_option", PtUIRunModeActionName, "execute action",
                  [pt](int32_t s) { pt->m_menuExeOptions.push_back(static_cast<PtUIRunModeAction>(s)); });
        if (st != QZV_OK) return st;
    }
    if (has(h, "app_option")) {
        // Each word overwrites the previous one, so with several words the last one counts. All of
        // them must still be in the table.
        const QzvSt st = slots("app_option", UIPtAppName, "action", [pt](int32_t s) { pt->m_appOption = s; });
        if (st != QZV_OK) return st;
    }
    if (has(h, "block_shortcut")) {
        pt->m_blockShortcuts.clear();
        // Shortcuts are free text: they are stored as written, without a lookup in a table.
        for (const std::string& w : wordsOf(textOf(h, "block_shortcut"))) {
            pt->m_blockShortcuts.push_back(w);
            _QZV_INFO("primitive [{}] added block shortcut [{}]", pt->m_name, w);
        }
    }
    return QZV_OK;
}

// Fills the default transition condition of pt, which compares a state parameter on the left with
// a right side given by category and, optionally, name and data. The state parameters must already
// be in pt. Fields are written directly, so an error leaves a partly filled condition.
QzvSt QzvParser::parsePtDefaultTransParams(const TiXmlHandle& h, PtConfigParams* pt) const {
    _QZV_ASSERT(pt != nullptr);
    TCParamsConfig& tc = pt->m_defaultTransitCondition;
    ParamConfig& lhs = tc.m_params.first;
    ParamConfig& rhs = tc.m_params.second;
    std::string text;
    if (parseString(h, "condition_type", &text) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
    // Slot 0 stands for no usable condition. A name that is not in the table goes from a negative
    // slot to 0, so it meets the same error below as the name of entry 0 itself.
    const int32_t type = std::max<int32_t>(0, slotOf(TCTypeName, text));
    tc.m_type = static_cast<TCType>(type);
    if (type == 0) {
        return _QZV_ERROR(QZV_FAULT, "cannot find the condition type [{}] for primitive default transition condition.",
                          text);
    }
    if (parseString(h, "lhs_param_name", &lhs.m_name) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
    if (parseString(h, "lhs_param_category", &text) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
    // An unknown category also becomes 0 and is then turned down by the comparison with PT_STATE.
    lhs.m_category = static_cast<ParamCategory>(std::max<int32_t>(0, slotOf(ParamCategoryName, text)));
    if (lhs.m_category != ParamCategory::PT_STATE) {
        return _QZV_ERROR(QZV_FAULT, "LHS category can only be primitive state for now");
    }
    // The type is not written in the condition; it is taken from the declared state parameter, so
    // a name that matches no such parameter is an error.
    const ParamConfig* state = pt->getStateParamConfig(lhs.m_name);
    if (state == nullptr) {
        return _QZV_ERROR(QZV_FAULT, "cannot find the default transition parameter [{}] in primitive type [{}]",
                          lhs.m_name, pt->m_type);
    }
    lhs.m_type = state->m_type;
    // The name is optional on the right side, because the value can be given directly in
    // "rhs_param_data".
    if (has(h, "rhs_param_name") && parseString(h, "rhs_param_name", &rhs.m_name) != QZV_OK) {
        return _QZV_ERROR(QZV_FAULT);
    }
    if (parseString(h, "rhs_param_category", &text) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
    const int32_t cat = std::max<int32_t>(0, slotOf(ParamCategoryName, text));
    rhs.m_category = static_cast<ParamCategory>(cat);
    if (cat == 0) return _QZV_ERROR(QZV_FAULT, "RHS category cannot be unknown");
    // Both sides get the same type, so the text of "rhs_param_data" is parsed as the type of the
    // state it is compared with. For a state of an integer type, for instance, the data is loaded
    // as that integer type.
    rhs.m_type = lhs.m_type;
    if (has(h, "rhs_param_data")) {
        std::shared_ptr<ParamBase> data = newParam(lhs.m_type);
        if (!data) return _QZV_ERROR(QZV_FAULT);
        if (loadText(*data, textOf(h, "rhs_param_data")) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
        // Attached only after the text has loaded. Without the element m_data keeps what it had,
        // which on a second file can be the data of the first.
        rhs.m_data = data;
    }
    return QZV_OK;
}

}  // namespace qzv
