/*
 * Moves plans between PlanParams objects and protobuf text, which lives in a plan file or inside a
 * project archive. Writing converts the plan to a proto message, prints it and stores the text as
 * the last step. Loading runs the other way: the text is parsed, then PlanConverter fills the
 * caller's plan with the help of the catalog. For archives, loadFromTarFile reads the bytes,
 * loadFromTarBytes has planTextFromTarBytes extract the plan text, and loadFromFileBuffer parses
 * it. Plan file names must pass isPlainFileName before they are joined to a folder.
 */
#include "PlanFileIO.h"

#include <google/protobuf/text_format.h>

#include <map>
#include <sstream>

#include "PlanTextParse.h"
#include "QzvArchiveFile.h"
#include "QzvFileSystem.h"

namespace qzv {

namespace {
constexpr char k_planKey[] = "plan_file_name:";
// sizeof counts the terminating zero, so one is taken off. The key is 15 characters long, which
// puts the value 17 characters after the start of the key, provided exactly one blank and a quote
// lie between.
constexpr std::size_t k_planKeyLen = sizeof(k_planKey) - 1;
constexpr std::size_t k_planValueOffset = k_planKeyLen + 2;  // the blank and the opening quote
}  // namespace

bool PlanFileIO::isPlanFileName(const std::string& name) {
  const std::size_t n = sizeof(k_planFileSuffix) - 1;
  // The size test must come first: for a name shorter than the suffix the subtraction would wrap
  // around and compare would throw on the position.
  return name.size() >= n && name.compare(name.size() - n, n, k_planFileSuffix) == 0;
}

bool PlanFileIO::isPlainFileName(const std::string& name) {
  // The explicit length 3 makes the zero byte part of the searched set; built from the bare
  // literal, the string would end before it and a name with an embedded zero would pass.
  return !name.empty() && name != "." && name != ".." && name.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

namespace {
// Walks the plan tree depth first, a plan before its children, and returns the first reason found.
// An empty result means planNameRefusal accepted the names at all levels.
std::string namesRefusal(const proto::ProtoPlanParams& plan) {
  if (std::string why = planNameRefusal(plan.plan_name()); !why.empty()) return why;
  for (const proto::ProtoPlanParams& child : plan.child_plans()) {
    if (std::string why = namesRefusal(child); !why.empty()) return why;
  }
  return std::string();
}
}  // namespace

// An empty result means no refused name was found. Text that does not parse gives an empty result
// too, so this is no test for a valid plan; the load methods report parse errors.
std::string PlanFileIO::planTextRefusal(const std::string& text) {
  google::protobuf::TextFormat::Parser parser;
  parser.AllowPartialMessage(true);  // a name is judged even where a required field is missing
  planfile::QuietErrors errors;
  parser.RecordErrorsTo(&errors);
  proto::ProtoPlanParams message;
  if (!parser.ParseFromString(text, &message)) return std::string();
  return namesRefusal(message);
}

// planName comes without the suffix, which is added here, whereas loadFromFile expects the
// complete file name. The path is a plain concatenation, so m_projectDirPath has to end with a
// separator.
QzvSt PlanFileIO::writeToFile(const PlanParams& plan, const std::string& planName) const {
  if (!isPlainFileName(planName)) {
    return _QZV_ERROR(QZV_FAULT, "plan name [{}] is refused: it must be a file name without path characters", planName);
  }
  const std::string path = m_projectDirPath + planName + k_planFileSuffix;
  proto::ProtoPlanParams message;
  PlanConverter converter;
  const QzvSt st = converter.qzvPlanToProtoPlan(plan, &message);
  if (st != QZV_OK) return _QZV_ERROR(st);
  _QZV_INFO("open path:{}", path);
  // The whole text is built in memory before anything is written, so a failed conversion or print
  // leaves a plan file already at this path as it was.
  std::string text;
  if (!google::protobuf::TextFormat::PrintToString(message, &text)) {
    return _QZV_ERROR(QZV_FAULT, "printing protobuf to string failed");
  }
  if (filesystem::_WriteFileAtomic(path, text) != QZV_OK) {
    return _QZV_ERROR(QZV_FAULT,
                      "creating output file failed, make sure the directory in m_projectDirPath exists, or is created, "
                      "and the planName variable contains no file path characters");
  }
  _QZV_INFO("successfully generated protobuf plan file {:s}", path);
  return QZV_OK;
}

QzvSt PlanFileIO::loadFromFile(const std::string& fileName, const PlanCatalog& catalog, PlanParams* plan) const {
  if (plan == nullptr) return _QZV_ERROR(QZV_FAULT);
  if (!isPlainFileName(fileName)) {
    return _QZV_ERROR(QZV_FAULT, "plan file name [{}] is refused: it must be a file name without path characters",
                      fileName);
  }
  const std::string path = m_projectDirPath + fileName;
  std::string text;
  std::string why;
  if (filesystem::_ReadFileBeneath(m_projectDirPath, fileName, k_maxPlanFileBytes, &text, &why) != QZV_OK) {
    return _QZV_ERROR(QZV_FAULT, "opening plan file failed: {} ({})", path, why);
  }
  const QzvSt st = loadFromText(path, text, catalog, plan);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt PlanFileIO::loadFromText(const std::string& path, const std::string& text, const PlanCatalog& catalog,
                               PlanParams* plan) const {
  if (plan == nullptr) return _QZV_ERROR(QZV_FAULT);
  // Set before parsing, so the plan carries the new path even when the load then fails.
  plan->m_filePath = path;
  proto::ProtoPlanParams message;
  if (const std::string where = planfile::parseQuietly(text, &message); !where.empty()) {
    return _QZV_ERROR(QZV_FAULT, "failed to parse file {:s}: {}", path, where);
  }
  PlanConverter converter;
  if (converter.protoPlanToQzvPlan(message, catalog, plan) != QZV_OK) {
    return _QZV_ERROR(QZV_FAULT, "failed to load the plan [{:s}]", path);
  }
  return QZV_OK;
}

QzvSt PlanFileIO::loadFromFileBuffer(const std::string& text, const PlanCatalog& catalog, PlanParams* plan) const {
  _QZV_ASSERT(plan != nullptr, "no plan to load the file buffer into");
  plan->m_filePath = m_projectDirPath;
  proto::ProtoPlanParams message;
  if (const std::string where = planfile::parseQuietly(text, &message); !where.empty()) {
    return _QZV_ERROR(QZV_FAULT, "failed to parse file buffer: {}", where);
  }
  PlanConverter converter;
  if (converter.protoPlanToQzvPlan(message, catalog, plan) != QZV_OK) {
    return _QZV_ERROR(QZV_FAULT, "failed to load the plan file buffer");
  }
  return QZV_OK;
}

QzvSt PlanFileIO::loadFromTarFile(const std::string& archivePath, const PlanCatalog& catalog, PlanParams* plan) const {
  _QZV_ASSERT(plan != nullptr, "no plan to load the archive into");
  std::string dir, fileName;
  filesystem::_SplitPathAndFilename(archivePath, &dir, &fileName);
  std::string bytes;
  std::string why;
  // An archive that cannot be read is an empty one: the project text is then missing.
  if (filesystem::_ReadFileBeneath(dir, fileName, k_maxArchiveFileBytes, &bytes, &why) != QZV_OK) {
    _QZV_WARNING("project archive [{}] cannot be read: {}", archivePath, why);
    bytes.clear();
  }
  const QzvSt st = loadFromTarBytes(archivePath, std::move(bytes), catalog, plan);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt PlanFileIO::loadFromTarBytes(const std::string& archivePath, std::string bytes, const PlanCatalog& catalog,
                                   PlanParams* plan) const {
  _QZV_ASSERT(plan != nullptr, "no plan to load the archive into");
  std::string planText;
  if (planTextFromTarBytes(archivePath, std::move(bytes), &planText) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
  const QzvSt st = loadFromFileBuffer(planText, catalog, plan);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

// Works in two steps: the project entry named after the archive gives the plan's file name, and
// that name selects the plan entry. planText is written only on success, while inflated, which may
// be null, is also set when the search for the name fails.
QzvSt PlanFileIO::planTextFromTarBytes(const std::string& archivePath, std::string bytes, std::string* planText,
                                       std::size_t* inflated) {
  if (planText == nullptr) return _QZV_ERROR(QZV_FAULT);
  if (inflated != nullptr) *inflated = 0;
  std::string dir, fileName;
  filesystem::_SplitPathAndFilename(archivePath, &dir, &fileName);
  const std::size_t suffixLen = sizeof(k_tarFileSuffix) - 1;
  // The suffix is cut off by its length, and a name shorter than the suffix is used whole. A
  // remaining name of "Demo" leads to the entry "Project/Demo.proj".
  const std::string projectName =
      fileName.size() >= suffixLen ? fileName.substr(0, fileName.size() - suffixLen) : fileName;
  const std::string projectEntry = "Project/" + projectName + ".proj";

  // One pass over the archive keeps the project file and every plan beside it:
  // which plan the project names is known only from its text. All that is
  // inflated is bounded by what one plan file may hold.
  QzvArchiveFile archive;
  std::map<std::string, std::string> texts;
  std::uint64_t entryBytes = 0;
  // An archive or entry that cannot be read leaves the texts empty; the key search below then fails.
  if (archive.initFromBytes(archivePath, std::move(bytes)) == QZV_OK &&
      archive.setSizeLimits(k_maxArchiveInflatedBytes, k_maxArchiveInflatedBytes) == QZV_OK) {
    (void)archive.readArchiveFiles(
        [&](const std::string& name) {
          return name == projectEntry || (name.compare(0, 8, "Project/") == 0 && isPlanFileName(name));
        },
        &texts, &entryBytes);
  }
  if (inflated != nullptr) *inflated = static_cast<std::size_t>(entryBytes);
  // operator[] adds an empty text if the entry was not read, so the reference is valid either way
  // and a missing project file ends in the key error below.
  const std::string& projectText = texts[projectEntry];

  const std::size_t key = projectText.find(k_planKey);
  if (key == std::string::npos) {
    return _QZV_ERROR(QZV_FAULT, "cannot find plan file name in project file [{:s}]", projectEntry);
  }
  // The plan's file name is the quoted value after the key: the first ".plan" plus closing quote after it.
  const std::size_t valueStart = key + k_planValueOffset;
  const std::size_t suffix = valueStart <= projectText.size() ? projectText.find(".plan\"", valueStart) : std::string::npos;
  if (suffix == std::string::npos) {
    return _QZV_ERROR(QZV_FAULT, "cannot find .plan suffix file decription in project file [{:s}]", projectEntry);
  }
  // With plan_file_name: "Main.plan" at offset 0, valueStart is 17, the suffix is found at 21 and
  // the name is the 4 characters Main.
  const std::string planName = projectText.substr(valueStart, suffix - valueStart);
  // The suffix found may belong to a later value. For plan_file_name: "a.txt" x: "b.plan" the cut
  // is a.txt" x: "b, and the quotes inside it are what get it refused.
  if (!isPlainFileName(planName + k_planFileSuffix) || planName.find('"') != std::string::npos) {
    return _QZV_ERROR(QZV_FAULT, "plan name [{}] in project file [{:s}] is refused", planName, projectEntry);
  }
  // A plan the project names but the archive does not hold is an empty text, as before.
  const auto it = texts.find("Project/" + planName + k_planFileSuffix);
  planText->clear();
  if (it != texts.end()) *planText = std::move(it->second);
  return QZV_OK;
}

void PlanFileIO::printOutProtoPlan(const proto::ProtoPlanParams& plan) const {
  _QzvInfoHandler(" ========= Protobuf Plan Info ============================ \n");
  // The dump is passed as an argument because braces in it would be read as format fields if it
  // were the format string itself.
  _QzvInfoHandler("{:s}", plan.DebugString());
  _QzvInfoHandler(" ========================================================= \n");
}

void PlanFileIO::printOutQzvPlan(const PlanParams& plan) const {
  std::stringstream ss;
  plan.getPlanInfo(ss);
  _QzvInfoHandler(" ============== Qzv Plan Info ============================ \n");
  _QzvInfoHandler("{:s}", ss.str());
  _QzvInfoHandler(" ========================================================= \n");
}

}  // namespace qzv
