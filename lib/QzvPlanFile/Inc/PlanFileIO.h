#pragma once
// Reader and writer of plan files (".plan", protobuf text of the plan
// schema), of plan-file text in memory and of plans inside project archives
// (".zarn": "Project/<project>.proj" names the plan "Project/<plan>.plan").
//
// m_projectDirPath is the plan folder and ends with its separator. Plan and
// file names are single names inside that folder: names with a path
// separator, "." or ".." are refused, and a plan file that is a symbolic link
// is not read. A plan file is replaced as one step (temporary file + rename).
#include <string>

#include "PlanCatalog.h"
#include "PlanConverter.h"
#include "PlanParams.h"
#include "ProtoPlanParams.pb.h"
#include "QzvStatus.h"

namespace qzv {

inline constexpr char k_planFileSuffix[] = ".plan";
inline constexpr char k_tarFileSuffix[] = ".zarn";

class PlanFileIO {
public:
  PlanFileIO() = default;
  virtual ~PlanFileIO() = default;

  QzvSt writeToFile(const PlanParams& plan, const std::string& planName) const;
  // fileName carries its own suffix.
  QzvSt loadFromFile(const std::string& fileName, const PlanCatalog& catalog, PlanParams* plan) const;
  QzvSt loadFromFileBuffer(const std::string& text, const PlanCatalog& catalog, PlanParams* plan) const;
  QzvSt loadFromTarFile(const std::string& archivePath, const PlanCatalog& catalog, PlanParams* plan) const;
  void printOutProtoPlan(const proto::ProtoPlanParams& plan) const;
  void printOutQzvPlan(const PlanParams& plan) const;

  // True when the name can only name a file directly inside the plan folder.
  static bool isPlainFileName(const std::string& name);
  // Why a plan file's text is not to be stored, empty when it may be: it names its plan
  // or a child plan as no plan may be named (planNameRefusal). For a writer of plan
  // files from outside (the file service); a text that does not parse is left to loading.
  static std::string planTextRefusal(const std::string& text);

  std::string m_projectDirPath;
};

}  // namespace qzv
