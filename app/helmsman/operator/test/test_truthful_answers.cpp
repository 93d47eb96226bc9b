// Answers that tell the truth: a fault reset that does not clear the fault says
// so and why, a refused value says why in the call's status, and the external
// plan index marks the plans that are not loaded.
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <thread>

#include "OperatorTestFixture.h"

using namespace qzv;
using namespace qzv::test;

namespace {

/// Runs fn over and over (a pause between) on its own thread while it lives: the control thread's part.
class Ticker {
public:
  explicit Ticker(std::function<void()> fn, std::chrono::microseconds pause = std::chrono::microseconds(1000))
      : m_fn(std::move(fn)), m_thread([this, pause] {
          while (!m_stop.load()) {
            m_fn();
            std::this_thread::sleep_for(pause);
          }
        }) {}
  ~Ticker() {
    m_stop.store(true);
    m_thread.join();
  }

private:
  std::function<void()> m_fn;
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

SystemState stateOf(CQzvDatabase* db) { return std::atomic_ref<SystemState>(db->m_curSystemState).load(); }

}  // namespace

TEST_F(OperatorFixture, ClearFaultSaysWhenTheRobotStaysInFaultAndWhy) {
  cyclesDuringCalls = false;  // each case drives the control side itself
  const struct {
    const char* label;
    bool fault;           // the robot is in FAULT before the call
    int drive;            // 0: no cycle, 1: cycles that publish an arm in error, 2: the real cycle
    bool result;
    const char* reason;   // in the status message when refused
  } cases[] = {
      {"not in FAULT", false, 0, true, ""},
      {"no cycle runs", true, 0, false, "the control cycle did not run"},
      {"the arm's hardware reports an error", true, 1, false, "the arm's hardware status is Error"},
      {"a cause that is gone", true, 2, true, ""},
  };
  for (const auto& c : cases) {
    std::atomic_ref<SystemState>(db->m_curSystemState).store(c.fault ? SystemState::FAULT : SystemState::STOPPED_MANUAL);
    if (c.drive == 2) {
      // A fault of one cycle (its cause gone at once): the state machine is in FAULT.
      for (int i = 0; i < 300 && !robot->getPtSystem()->status().atHold; ++i) (void)cycles(1);
      robot->raiseFault();
      (void)cycles(3);
      ASSERT_EQ(stateOf(db), SystemState::FAULT);
    }
    // The state machine leaves FAULT once it has seen the request in 20 cycles;
    // the scheduler runs one per millisecond over the 25 ms the request is held.
    // A test thread of normal priority on a loaded machine can be starved of
    // that many, so a refusal counts only when the request was seen often enough:
    // the call is made again until once it was (or the time is up).
    constexpr int k_cyclesToClear = 20;
    pb::clearFaultResponse rep;
    grpc::Status st;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (true) {
      std::atomic<int> cyclesWithRequest{0};
      std::unique_ptr<Ticker> control;
      if (c.drive == 1) {
        control = std::make_unique<Ticker>([this] {
          (void)db->m_stateSnapshot.tryPublish([](RobotStateSnapshot& s) { s.sensor.hw_status = QzvRobotHWStatus::Error; });
        });
      } else if (c.drive == 2) {
        control = std::make_unique<Ticker>(
            [this, &cyclesWithRequest] {
              const bool requested = std::atomic_ref<bool>(db->m_ioData.user_input.clear_fault_request).load();
              (void)robot->periodicPrimitiveTaskCore();
              if (requested) cyclesWithRequest.fetch_add(1);
            },
            std::chrono::microseconds(200));
      }
      rep.Clear();
      const auto t0 = std::chrono::steady_clock::now();
      st = call(&Stub::clearFault, Empty(), &rep);
      EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(25)) << c.label;
      control.reset();
      if (c.drive != 2 || rep.result() || cyclesWithRequest.load() > k_cyclesToClear) break;
      if (std::chrono::steady_clock::now() > giveUp) {
        ADD_FAILURE() << c.label << ": the test's cycles never saw the request " << k_cyclesToClear
                      << " times within one call";
        break;
      }
    }
    EXPECT_EQ(rep.result(), c.result) << c.label;
    EXPECT_FALSE(db->m_ioData.user_input.clear_fault_request) << c.label;
    if (c.result) {
      EXPECT_TRUE(st.ok()) << c.label << ": " << st.error_message();
      EXPECT_NE(stateOf(db), SystemState::FAULT) << c.label;
    } else {
      EXPECT_EQ(st.error_code(), grpc::StatusCode::FAILED_PRECONDITION) << c.label;
      EXPECT_NE(st.error_message().find("the robot stays in FAULT"), std::string::npos) << c.label << st.error_message();
      EXPECT_NE(st.error_message().find(c.reason), std::string::npos) << c.label << ": " << st.error_message();
    }
  }
}

// Replies that carry only a result give the reason of a refusal in the call's
// status; the client's reply then keeps its default, result false.
TEST_F(OperatorFixture, RefusalsWithoutAMessageFieldGiveTheReasonInTheStatus) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    const char* label;
    std::function<grpc::Status(bool*)> rpc;
    const char* reason;
  } cases[] = {
      {"velocity scale 500%",
       [&](bool* result) {
         pb::setPlanVelocityScaleRequest q;
         q.set_velocity_scale(500);
         pb::setPlanVelocityScaleResponse r;
         const grpc::Status st = call(&Stub::setPlanVelocityScale, q, &r);
         *result = r.result();
         return st;
       },
       "500% refused: it must be 0 to 100%"},
      {"velocity scale -5%",
       [&](bool* result) {
         pb::setPlanVelocityScaleRequest q;
         q.set_velocity_scale(-5);
         pb::setPlanVelocityScaleResponse r;
         const grpc::Status st = call(&Stub::setPlanVelocityScale, q, &r);
         *result = r.result();
         return st;
       },
       "-5% refused: it must be 0 to 100%"},
      {"an output the robot does not have",
       [&](bool* result) {
         pb::setGPIORequest q;
         q.set_gpio_index(1000);
         q.set_gpio_output_value(1);
         pb::setGPIOResponse r;
         const grpc::Status st = call(&Stub::setGpioCmd, q, &r);
         *result = r.result();
         return st;
       },
       "no GPIO output [gpioOut1000]"},
      {"a joint position that is not a number",
       [&](bool* result) {
         pb::userDefinedJntParamsRequest q;
         for (int i = 0; i < 7; ++i) q.mutable_params()->add_jointpos(i == 3 ? nan : 0.1);
         pb::generalResponse r;
         const grpc::Status st = call(&Stub::updateUserDefinedJntParams, q, &r);
         *result = r.result();
         return st;
       },
       "user defined joint positions refused"},
      {"a teach mode that does not exist",
       [&](bool* result) {
         pb::teachModeConfig q;
         q.set_mode(7);
         pb::teachDataResponse r;
         const grpc::Status st = call(&Stub::updateTeachData, q, &r);
         *result = r.result();
         return st;
       },
       "teach mode 7 is not supported"},
  };
  for (const auto& c : cases) {
    bool result = true;
    const grpc::Status st = c.rpc(&result);
    EXPECT_EQ(st.error_code(), grpc::StatusCode::INVALID_ARGUMENT) << c.label;
    EXPECT_FALSE(result) << c.label;
    EXPECT_NE(st.error_message().find(c.reason), std::string::npos) << c.label << ": [" << st.error_message() << "]";
  }
  EXPECT_DOUBLE_EQ(robot->getPtSystem()->velocityScale(), 1.0) << "a refused scale changes nothing";
}

// The sample's index names "pickAndPlace", which no plan file of the sample holds.
TEST_F(OperatorFixture, ExternalPlanIndexListMarksPlansThatAreNotLoaded) {
  pb::SetExternalPlanIndexRequest q;
  for (const auto& [index, name] : {std::pair{1, "pickAndPlace"}, std::pair{2, "demoSquare"}}) {
    pb::ExternalPlanIndexData* d = q.add_data_list();
    d->set_index(index);
    d->set_plan_name(name);
  }
  pb::SetExternalPlanIndexResponse set;
  ASSERT_TRUE(call(&Stub::setExternalPlanIndex, q, &set).ok());
  ASSERT_TRUE(set.result()) << set.error_message();
  pb::ExternalPlanIndexDataList list;
  ASSERT_TRUE(call(&Stub::getExternalPlanIndexList, Empty(), &list).ok());
  ASSERT_EQ(list.data_list_size(), 2);
  EXPECT_EQ(list.data_list(0).plan_name(), "pickAndPlace");
  EXPECT_FALSE(list.data_list(0).plan_loaded());
  EXPECT_EQ(list.data_list(1).plan_name(), "demoSquare");
  EXPECT_TRUE(list.data_list(1).plan_loaded());
}
