#pragma once
// The external control interface of the primitive system: the interface's
// records are read and written every cycle (mode, plan names, the current
// primitive's states, the computed robot states, the gripper command), plans
// are chosen by name or index, and primitive commands are parsed by a
// task-pool job and handed to the cycle. Runs on the control thread as part
// of the primitive system, whose plans and sequence it uses.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "QzvExternalData.h"
#include "QzvPtSets.h"

namespace qzv {

class CPtSystem;
class ParamSet;

class PtExternalControl {
public:
  explicit PtExternalControl(CPtSystem& sys);
  PtExternalControl(const PtExternalControl&) = delete;
  PtExternalControl& operator=(const PtExternalControl&) = delete;

  QzvSt processExternalInterface(const QzvStateSet& states, QzvCmdSet* cmds);
  zarnik::ControlMode getCurExternalCtrlMode(zarnik::ControlMode requested) const;
  QzvSt switchToExternalCtrlMode(const QzvExternalIn& in, QzvExternalOut* out);
  QzvSt sendPtStatesToEthernetInterface(QzvExternalOut* out);
  /// The state texts "name = value" of the primitive states; written into the
  /// texts' own storage (allocates nothing in steady state).
  QzvSt getCurPtStateString(const ParamSet* params, std::vector<std::string>* states);
  QzvSt sendComputedStatesToEthernetInterface(const QzvStateSet& states, const QzvActuatorData& act,
                                              QzvExternalOut* out);
  /// Task-pool side of a primitive command: parses it and hands it to the cycle.
  /// The job holds no pointer to the primitive system, so it may even run after it is gone.
  QzvSt switchToPrimitive(QzvExternalOut* out, const std::string& cmd, int tcpIndex);
  /// The cycle: sets the inputs and the TCP and queues the parsed commands (refused in FAULT).
  QzvSt applyPendingPtCmds(QzvCmdSet* cmds);
  bool hasPendingPtCmd() const;

private:
  /// A primitive command parsed by the task-pool job, waiting for the cycle.
  struct PendingPtCmd {
    std::string ptName;
    int tcpIndex = 0;
    // Names and value texts, each text already in its stream: the cycle only reads them.
    std::vector<std::pair<std::string, std::unique_ptr<std::stringstream>>> params;
    std::string unknownText;  // the operator's text should the primitive be unknown
  };
  /// Commands in flight at once: a new command index waits (is taken by a later
  /// cycle) while every text is still with its parsing job.
  static constexpr std::size_t k_cmdTexts = 4;
  /// A command's text handed from the cycle to its parsing job: written by the
  /// cycle while free, read by the job, given back by the job when it is done.
  /// Each holds the longest command the parser takes (k_maxPrimitiveCommandLength),
  /// made at construction; a longer one is refused by the cycle.
  struct CmdText {
    std::string text;
    int tcpIndex = 0;
    std::atomic<bool> busy{false};
  };
  /// Parsed primitive commands on their way from the task pool to the cycle,
  /// and the texts on their way to the task pool.
  struct PtCmdMailbox {
    PtCmdMailbox();
    std::mutex mutex;  // the cycle only try-locks it
    std::vector<PendingPtCmd> cmds;
    std::atomic<bool> ready{false};
    std::array<CmdText, k_cmdTexts> texts;
  };
  /// The task-pool job of one command text: kept in the job's own slot (no
  /// allocation when the cycle queues it); gives the text back when it is
  /// destroyed, whether it ran or was dropped.
  class ParseCmdJob;
  static QzvSt postPtCmd(PtCmdMailbox& mailbox, const std::string& cmd, int tcpIndex);
  /// The i-th text of `texts`, made from the spare texts when the list is shorter.
  std::string& stateText(std::vector<std::string>& texts, std::size_t i);
  /// Shortens `texts` to n, keeping the storage of the texts taken off.
  void keepStateTexts(std::vector<std::string>& texts, std::size_t n);

  /// State texts provided for (the primitive name and the states) and their room.
  static constexpr std::size_t k_stateTextSlots = 64;
  static constexpr std::size_t k_stateTextReserve = 192;
  std::vector<std::string> m_spareTexts;
  std::stringstream m_valueStream;
  std::string m_valueText;
  std::ios_base::fmtflags m_streamFlags{};

  CPtSystem& m_sys;
  std::uint64_t m_ptCmdIndex = 0;
  std::uint64_t m_lastPtCmdIndex = 0;
  bool m_ptCmdInFlight = false;  // a command job was queued and its result has not reached the cycle
  std::shared_ptr<PtCmdMailbox> m_ptCmdMailbox = std::make_shared<PtCmdMailbox>();
};

}  // namespace qzv
