#pragma once
// The hand-held motion bar: MotionBarBase turns the bar's button states into
// the per-cycle motion-bar record (mode, enabling, confirm and free-drive
// clicks, emergency) with its click detection; MotionBarDummy is the simulated
// bar, driven by button events ("Auto", "Manual", "Pressed", "Released",
// "FreeDrive", "MBarConfirm") posted under the event id "MotionBarDummy".
//
// Three threads touch a bar: the control task (step), the bar's worker
// ("MotionBar-UpdateData") and, for the simulated bar, the event queue's thread;
// the fields they share are atomics.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "ModbusMaster.h"
#include "QzvDeviceLink.h"
#include "RobotDevices.h"

namespace qzv {

class QzvEvent;
class QzvEventQueue;

class MotionBarBase : public QzvMotionBarBase {
public:
  // Pause of the worker between two updates.
  static constexpr int k_updatePeriodMs = 30;
  // A press shorter than this is a click (cycles of 1 ms).
  static constexpr int k_clickLimitMs = 2000;
  // After a counted confirm click, further presses are ignored for this long.
  static constexpr int k_confirmLockMs = 1000;

  explicit MotionBarBase(const QzvMotionBarParams& params);
  // Stops and joins the worker.
  ~MotionBarBase() override;

  QzvSt initGPIO(DigitalImage* inputs, DigitalImage* outputs) override;
  // Connects (up to five attempts) and starts the worker.
  QzvSt start() override;
  QzvSt step(const QzvSensorData& sensor, const SystemState& state, QzvMotionBarData* data) override;

  virtual QzvSt connect() = 0;
  virtual void disconnect() = 0;
  virtual void stop();
  virtual QzvSt updateData() = 0;
  void resetClickDetection();

  bool connected() const { return m_connected.load(); }
  int mode() const { return m_mode.load(); }

protected:
  // Ends the worker's loop and joins it; derived destructors call it before
  // they release what the worker uses.
  void stopWorker();
  void threadUpdateData();
  // The confirm and free-drive buttons for this cycle; a bar whose buttons
  // cannot be trusted fails (and gives both released).
  virtual QzvSt takeButtons(bool* confirmed, bool* floating);

  bool m_simulated = false;
  bool m_spare = false;
  std::atomic<bool> m_connected{false};
  std::atomic<bool> m_running{false};
  bool m_debug = false;
  DigitalImage* m_inputs = nullptr;
  DigitalImage* m_outputs = nullptr;
  std::atomic<int> m_mode{0};
  std::atomic<bool> m_enabled{false};
  std::atomic<bool> m_confirmed{false};
  std::atomic<bool> m_floating{false};
  std::atomic<bool> m_emergency{false};
  std::atomic<bool> m_emergencyRaw{false};
  std::atomic<SystemState> m_systemState{SystemState::UNKNOWN};
  int m_type = 0;
  std::string m_path;
  // Click detection, control task only; timers count 1 ms cycles.
  bool m_prevFloating = false;
  bool m_prevConfirmed = false;
  int m_floatingTimer = 0;
  int m_confirmTimer = 0;
  int m_floatingState = 0;
  int m_confirmState = 0;

private:
  std::mutex m_waitLock;
  std::condition_variable m_wake;
  std::thread m_worker;
};

// The Zarnik motion bar: confirm and free-drive buttons and the status LED over
// Modbus RTU (unit 10, 115200 8N1 on the configured path); mode switch,
// enabling button and emergency circuit arrive in the arm's safety input word.
class QzvMotionBar : public MotionBarBase {
public:
  static constexpr const char* k_modbusMasterType = "MODBUS_RTU";
  static constexpr std::uint8_t k_unit = 10;
  static constexpr int k_readFailureLimit = 10;
  static constexpr int k_writeFailureLimit = 10;

  explicit QzvMotionBar(const QzvMotionBarParams& params) : MotionBarBase(params) {}
  // Stops and joins the worker before the master goes.
  ~QzvMotionBar() override;
  QzvSt step(const QzvSensorData& sensor, const SystemState& state, QzvMotionBarData* data) override;
  QzvSt connect() override;
  void disconnect() override;
  void stop() override;
  QzvSt updateData() override;
  // The LED colour value of a system state (-1: none defined).
  static int ledColor(SystemState state);

  // The buttons as the worker last read them, one record per read. A bar that
  // misses 3 reads in a row or whose last good read is older than 200 ms (one
  // read, one LED write and the 35 ms pause take far less) is not trusted: its
  // step fails, so nothing acts on buttons that may have been released.
  struct Buttons {
    bool confirmed = false, floating = false;
  };
  static constexpr int k_staleMs = 200;
  // The bounds of that rule; set before start (a bar behind a slower line, or
  // a test peer on a loaded machine, may be given more).
  void setLinkLimits(const LinkLimits& limits) { m_limits = limits; }

protected:
  QzvSt takeButtons(bool* confirmed, bool* floating) override;

private:
  LinkRecord<LinkReport<Buttons>> m_link;       // written by the worker (and start-up) only
  LinkWriter<Buttons> m_linkWriter{&m_link};
  LinkReport<Buttons> m_linkSeen;               // control cycle only
  LinkLimits m_limits{LinkLimits::k_defaultMissedReplies, k_staleMs};

  QzvSt recvSts(std::uint16_t* regs);
  QzvSt sendCmd(const std::uint16_t* regs);

  std::unique_ptr<ModbusMasterBase> m_master;  // the worker's once started
  std::uint16_t m_status[3] = {0xFFFF, 0xFFFF, 0xFFFF};
  int m_readFailures = 0;
  int m_writeFailures = 0;
};

class MotionBarDummy : public MotionBarBase {
public:
  static constexpr const char* k_eventIdMotionBarSimulate = "MotionBarDummy";
  static constexpr const char* k_btnEventModeSwitchAuto = "Auto";
  static constexpr const char* k_btnEventModeSwitchManual = "Manual";
  static constexpr const char* k_btnEventEnableBtnPress = "Pressed";
  static constexpr const char* k_btnEventEnableBtnReleased = "Released";
  static constexpr const char* k_btnEventFreeDrive = "FreeDrive";
  static constexpr const char* k_btnEventMBarConfirm = "MBarConfirm";

  explicit MotionBarDummy(const QzvMotionBarParams& params);
  ~MotionBarDummy() override;
  // Starts the bar and listens to the button events of the event queue given
  // with useEventQueue, or else of the program's event queue.
  QzvSt start() override;
  QzvSt connect() override { return QZV_OK; }
  void disconnect() override {}
  QzvSt updateData() override { return QZV_OK; }
  // Applies one button event by its text; other texts do nothing.
  QzvSt onMotionBarDummyEvent(const std::shared_ptr<QzvEvent>& event);

  // An event queue other than the program's for simulated bars started later
  // (null: the program's).
  static void useEventQueue(QzvEventQueue* queue);

private:
  // Lets a listener registered with the queue outlive the bar harmlessly.
  std::shared_ptr<std::atomic<MotionBarDummy*>> m_self;
};

}  // namespace qzv
