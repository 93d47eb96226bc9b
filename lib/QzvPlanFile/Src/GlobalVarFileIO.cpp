/*
 * Turns global variables into a protobuf text file and back, one entry per variable with its head,
 * unit and value. Loading reads the file whole within its bound, parses it and converts entry by
 * entry. Writing builds the full message first, so a variable that cannot be converted stops the
 * call before any file or buffer is touched. The value text and the parameter head come from
 * helpers shared with the plan converter.
 */
#include "GlobalVarFileIO.h"

#include <google/protobuf/text_format.h>

#include <sstream>

#include "ParamTextForm.h"
#include "PlanConverter.h"
#include "PlanTextParse.h"
#include "QzvFileSystem.h"
#include "QzvNameTables.h"

namespace qzv {

using planfile::nameOf;

QzvSt GlobalVarFileIO::qzvParamConfigToProtoParams(const ParamConfig& param, proto::ProtoParams* out) const {
  if (out == nullptr) return _QZV_ERROR(QZV_FAULT);
  planfile::writeParamHead(param, out);
  // Written for every category, while the plan converter writes a unit for some categories only.
  out->set_robotunit(nameOf(QzvUnitName, _EnumValue(param.m_unit)));
  // A variable without a value keeps its head and unit and gets no data entries; reading it back
  // gives an empty value object.
  if (param.m_data && param.m_data->m_hasData && planfile::appendValueTokens(*param.m_data, out) != QZV_OK) {
    return _QZV_ERROR(QZV_FAULT, "failed to write the data of global variable [{}]", param.m_name);
  }
  return QZV_OK;
}

QzvSt GlobalVarFileIO::protoParamsToQzvParamConfig(const proto::ProtoParams& in, ParamConfig* param) const {
  _QZV_ASSERT(param != nullptr, "no destination for global variable [{}]", in.name());
  if (const QzvSt st = planfile::readParamHead(in, param, "global variable"); st != QZV_OK) return st;
  // A missing unit and an unknown unit name both end as QzvUnit::unknown; neither refuses the
  // variable.
  const std::int32_t unit = in.has_robotunit() ? _FindNameSlot(QzvUnitName, in.robotunit()) : -1;
  param->m_unit = unit < 0 ? QzvUnit::unknown : static_cast<QzvUnit>(unit);

  param->m_data = planfile::createValue(param->m_type);
  if (!param->m_data) return _QZV_ERROR(QZV_FAULT);
  if (in.data_size() > 0) {
    // The value object reads one stream, so the entries are joined with blanks: "1", "2.5" and "3"
    // become "1 2.5 3".
    std::string joined;
    for (int i = 0; i < in.data_size(); ++i) {
      if (i > 0) joined += ' ';
      joined += in.data(i);
    }
    std::stringstream ss(joined);
    const QzvSt st = param->m_data->loadStreamData(ss);
    if (st != QZV_OK) return _QZV_ERROR(st);
  }
  // Description and options are not read from the entry. They are set here, and coordinate types
  // get the world origin as their single option.
  param->m_desc = "this is global var value";
  param->m_options.clear();
  if (planfile::isCoordType(param->m_type)) param->m_options.push_back(planCoordVarOption());
  return QZV_OK;
}

QzvSt GlobalVarFileIO::toMessage(const std::vector<ParamConfig>& vars, proto::ProtoGlobalVarList* list) const {
  for (const ParamConfig& v : vars) {
    const QzvSt st = qzvParamConfigToProtoParams(v, list->add_var_list());
    if (st != QZV_OK) return _QZV_ERROR(st);
  }
  return QZV_OK;
}

QzvSt GlobalVarFileIO::loadFromFile(const std::string& folder, std::vector<ParamConfig>* vars) const {
  if (vars == nullptr) return _QZV_ERROR(QZV_FAULT);
  const std::string path = folder + k_globalVarFileName;
  std::string text;
  std::string why;
  if (filesystem::_ReadFileBeneath(folder, k_globalVarFileName, k_maxFileBytes, &text, &why) != QZV_OK) {
    return _QZV_ERROR(QZV_FAULT, "cannot load the global variable file {}: {}", path, why);
  }
  proto::ProtoGlobalVarList list;
  if (const std::string where = planfile::parseQuietly(text, &list); !where.empty()) {
    return _QZV_ERROR(QZV_FAULT, "failed to parse file {:s}: {}", path, where);
  }
  for (const proto::ProtoParams& p : list.var_list()) {
    ParamConfig cfg;
    const QzvSt st = protoParamsToQzvParamConfig(p, &cfg);
    if (st != QZV_OK) return _QZV_ERROR(st);
    // Loaded variables are appended to what the caller's list already holds. When a later entry
    // fails, the ones before it stay in the list.
    vars->push_back(std::move(cfg));
  }
  _QZV_INFO("loaded global variable file successfully.");
  return QZV_OK;
}

QzvSt GlobalVarFileIO::writeToFile(const std::vector<ParamConfig>& vars, const std::string& folder) const {
  proto::ProtoGlobalVarList list;
  const QzvSt st = toMessage(vars, &list);
  if (st != QZV_OK) return _QZV_ERROR(st);
  const std::string path = folder + k_globalVarFileName;
  std::string text;
  if (!google::protobuf::TextFormat::PrintToString(list, &text)) return _QZV_ERROR(QZV_FAULT);
  if (filesystem::_WriteFileAtomic(path, text) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
  _QZV_INFO("successfully generated protobuf variable file {:s}", path);
  return QZV_OK;
}

QzvSt GlobalVarFileIO::writeToBuffer(const std::vector<ParamConfig>& vars, std::string* text) const {
  if (text == nullptr) return _QZV_ERROR(QZV_FAULT);
  proto::ProtoGlobalVarList list;
  const QzvSt st = toMessage(vars, &list);
  if (st != QZV_OK) return _QZV_ERROR(st);
  // Printed into a local string first, so the caller's text stays as it was when printing fails.
  std::string out;
  if (!google::protobuf::TextFormat::PrintToString(list, &out)) return _QZV_ERROR(QZV_FAULT);
  *text = std::move(out);
  _QZV_INFO("successfully generated protobuf variable data buffer");
  return QZV_OK;
}

}  // namespace qzv
