#pragma once
// Reader and writer of plan files (".plan", protobuf text of the plan
// schema), of plan-file text in memory and of plans inside project archives
// (".zarn": "Project/<project>.proj" names the plan "Project/<plan>.plan").
//
// m_projectDirPath is the plan folder and ends with its separator. Plan and
// file names are single names inside that folder: names with a path
// separator, "." or ".." are refused, and a plan file that is a symbolic link
// is not read. A plan file is replaced as one step (temporary file + rename).
//
// A file is read beneath its folder without links, without waiting and only
// when it is a regular file within its bound (filesystem::_ReadFileBeneath).
// A text that does not parse is reported with its file and the line and
// column where parsing stopped, never with any of its content.
#include <cstddef>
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
  // Largest plan file read: the sample's plan of 12 nodes takes 7 KiB, so 4 MiB
  // holds some 7,000 nodes, far more than any plan an operator builds.
  static constexpr std::size_t k_maxPlanFileBytes = 4u << 20;
  // Largest project archive read: the largest file the file service stores.
  static constexpr std::size_t k_maxArchiveFileBytes = 10u << 20;
  // Most bytes a project archive's entries inflate to, all together: what one
  // plan file may hold. The archive is inflated block by block and refused at
  // the first block past it.
  static constexpr std::size_t k_maxArchiveInflatedBytes = k_maxPlanFileBytes;

  PlanFileIO() = default;
  virtual ~PlanFileIO() = default;

  QzvSt writeToFile(const PlanParams& plan, const std::string& planName) const;
  // fileName carries its own suffix.
  QzvSt loadFromFile(const std::string& fileName, const PlanCatalog& catalog, PlanParams* plan) const;
  QzvSt loadFromFileBuffer(const std::string& text, const PlanCatalog& catalog, PlanParams* plan) const;
  // A plan file's text already read; path is the file the plan records and reports name.
  QzvSt loadFromText(const std::string& path, const std::string& text, const PlanCatalog& catalog,
                     PlanParams* plan) const;
  QzvSt loadFromTarFile(const std::string& archivePath, const PlanCatalog& catalog, PlanParams* plan) const;
  // A project archive's bytes already read; archivePath names it as in loadFromTarFile.
  QzvSt loadFromTarBytes(const std::string& archivePath, std::string bytes, const PlanCatalog& catalog,
                         PlanParams* plan) const;
  // The text of the plan a project archive's bytes hold (the plan its project
  // file names), read in one pass over the archive within k_maxArchiveInflatedBytes;
  // *inflated (when given) is what all its entries inflated to (0 when it could not be read).
  static QzvSt planTextFromTarBytes(const std::string& archivePath, std::string bytes, std::string* planText,
                                    std::size_t* inflated = nullptr);
  void printOutProtoPlan(const proto::ProtoPlanParams& plan) const;
  void printOutQzvPlan(const PlanParams& plan) const;

  // True for a plan file's name: it ends in ".plan".
  static bool isPlanFileName(const std::string& name);
  // True when the name can only name a file directly inside the plan folder.
  static bool isPlainFileName(const std::string& name);
  // Why a plan file's text is not to be stored, empty when it may be: it names its plan
  // or a child plan as no plan may be named (planNameRefusal). For a writer of plan
  // files from outside (the file service); a text that does not parse is left to loading.
  static std::string planTextRefusal(const std::string& text);

  std::string m_projectDirPath;
};

}  // namespace qzv
