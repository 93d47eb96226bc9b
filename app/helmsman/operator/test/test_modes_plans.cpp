// Mode switches, confirmations, servo state and plan commands through the client.
#include <algorithm>
#include <chrono>

#include "OperatorTestFixture.h"

using namespace qzv;
using namespace qzv::test;

// The order of calls matters here: external automatic is selected first so that the later switch
// to automatic has a set flag to clear, and the mode switch request it raises is what the reset
// further down must take back.
TEST_F(OperatorFixture, ModeSwitchConfirmationAndReset) {
  pb::switchExtAutoModeResponse ext;
  ASSERT_TRUE(call(&Stub::switchExtAutoMode, Empty(), &ext).ok());
  EXPECT_TRUE(db->m_ioData.user_input.ext_auto_selected);
  pb::switchAutoModeResponse aut;
  ASSERT_TRUE(call(&Stub::switchAutoMode, Empty(), &aut).ok());
  EXPECT_TRUE(aut.result());
  EXPECT_TRUE(db->m_ioData.user_input.mode_switch_request);
  EXPECT_FALSE(db->m_ioData.user_input.ext_auto_selected);

  pb::uiConfirmInfoRequest info;
  // The answer is deliberately outside the expected set: the service still accepts it and stores
  // the text unchanged as the caliFSConfirm state, so a reader of that state must cope with
  // arbitrary text.
  info.set_confirm_info("not a listed answer");
  pb::uiConfirmInfoResponse infoRep;
  ASSERT_TRUE(call(&Stub::setUIConfirmInfo, info, &infoRep).ok());
  EXPECT_TRUE(infoRep.result());
  EXPECT_EQ(infoRep.error_message(), "no error");
  EXPECT_EQ(uiState("caliFSConfirm"), "not a listed answer");

  pb::resetUserConfirmResponse reset;
  ASSERT_TRUE(call(&Stub::resetUserConfirmation, Empty(), &reset).ok());
  EXPECT_TRUE(reset.result());
  // Both this flag and caliFSConfirm held other values just before the reset, so these checks see
  // a real change rather than values left from start-up.
  EXPECT_FALSE(db->m_ioData.user_input.mode_switch_request);
  EXPECT_EQ(uiState("teachMode"), "floating");
  EXPECT_EQ(uiState("caliFSConfirm"), "UNKNOWN");

  Empty alive;
  ASSERT_TRUE(call(&Stub::setAlive, Empty(), &alive).ok());
  EXPECT_TRUE(db->m_ioData.user_input.interface_alive);
}

TEST_F(OperatorFixture, ClearFaultHoldsTheRequestFor25ms) {
  // Taken before the call, so the measured time spans the whole round trip. The check is a lower
  // bound, so a slow machine cannot make it fail, and the steady clock is not moved by changes of
  // the system time.
  const auto t0 = std::chrono::steady_clock::now();
  pb::clearFaultResponse rep;
  ASSERT_TRUE(call(&Stub::clearFault, Empty(), &rep).ok());
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(25));
  EXPECT_TRUE(rep.result());
  // By the time the reply arrives the request is already withdrawn: the handler raises and drops
  // it within the one call, and the client has nothing to reset.
  EXPECT_FALSE(db->m_ioData.user_input.clear_fault_request);
}

TEST_F(OperatorFixture, ServoStateConfirmsTheReleaseOnlyWhenAsked) {
  RobotInterface* ri = robot->getRobotInterface();
  ASSERT_NE(ri, nullptr);
  // Brings the pulse to a known zero. The request with false goes first for the same reason: after
  // the one with true the pulse is no longer zero, and a wrong confirmation by false could not be
  // told apart.
  ri->clearEStopConfirmed();
  pb::setServoStateRequest q;
  pb::setServoStateResponse rep;
  q.set_servo_state(false);
  ASSERT_TRUE(call(&Stub::setServoState, q, &rep).ok());
  EXPECT_EQ(ri->eStopPulse(), 0u);
  q.set_servo_state(true);
  ASSERT_TRUE(call(&Stub::setServoState, q, &rep).ok());
  EXPECT_TRUE(rep.result());
  // The comparison is exact, including the leading blank of the reply text.
  EXPECT_EQ(rep.error_message(), " set servo state no error");
  EXPECT_NE(ri->eStopPulse(), 0u);
}

TEST_F(OperatorFixture, StepModeAndVelocityScale) {
  CPtSystem* pts = robot->getPtSystem();
  pb::setStepModeRequest step;
  step.set_step_mode(true);
  pb::setStepModeResponse stepRep;
  ASSERT_TRUE(call(&Stub::setStepMode, step, &stepRep).ok());
  EXPECT_TRUE(pts->stepMode());

  // The scale is what the robot must hold after the call, not the percentage divided by 100: for
  // the refused 150 and -5 it is 1.0, the value set beforehand. The ends of the range, 0 and 100,
  // are accepted.
  struct Case {
    int pct;
    bool accepted;
    double scale;
  } cases[] = {{50, true, 0.5}, {0, true, 0.0}, {100, true, 1.0}, {150, false, 1.0}, {-5, false, 1.0}};
  for (const Case& c : cases) {
    // Request and reply are new in each pass, so a result of true from an accepted case cannot
    // leak into a refused one.
    pb::setPlanVelocityScaleRequest q;
    q.set_velocity_scale(c.pct);
    pb::setPlanVelocityScaleResponse rep;
    // Before the call: a value the call must replace, or the one a refusal must keep.
    pts->planVelocityScale().setByExternalInput(c.accepted ? 37 : 100);
    const grpc::Status st = call(&Stub::setPlanVelocityScale, q, &rep);
    // A refusal says why in the call's status; the reply keeps result false.
    EXPECT_EQ(st.ok(), c.accepted) << c.pct << ": " << st.error_message();
    if (!c.accepted) {
      EXPECT_EQ(st.error_code(), grpc::StatusCode::INVALID_ARGUMENT) << c.pct;
    }
    EXPECT_EQ(rep.result(), c.accepted) << c.pct;
    // Traced for two cases: 50 starts from 37 and must read 0.5; 150 starts from 100 and must
    // still read 1.0. The start value 37 equals none of the accepted percentages, so a call that
    // did nothing would fail here.
    EXPECT_DOUBLE_EQ(pts->velocityScale(), c.scale) << c.pct;
  }
}

TEST_F(OperatorFixture, PlanCommandsBeforeTheFirstCycleAreRefused) {
  // Has to be set before the first request, because both calls below must meet a robot that has
  // not run a cycle.
  cyclesDuringCalls = false;
  pb::assignPlanRequest q;
  q.set_plan_name("demoSquare");
  pb::assignPlanResponse rep;
  const grpc::Status st = call(&Stub::assignPlan, q, &rep);
  EXPECT_EQ(st.error_code(), grpc::StatusCode::CANCELLED);  // a cancelled call carries no reply body
  pb::generalResponse sync;
  EXPECT_EQ(call(&Stub::syncConfig, Empty(), &sync).error_code(), grpc::StatusCode::CANCELLED);
}

TEST_F(OperatorFixture, AssignPlanStartNodePauseAndStop) {
  CPtSystem* pts = robot->getPtSystem();
  // The null test comes first because there may be no current primitive yet. The loop gives up
  // after 300 cycles instead of hanging, and the two assertions after it tell a missing primitive
  // from a wrong one.
  for (int i = 0; i < 300 && (pts->m_curPt == nullptr || pts->m_curPt->getPtName() != k_holdPt); ++i) (void)cycles(1);
  ASSERT_NE(pts->m_curPt, nullptr);
  ASSERT_EQ(pts->m_curPt->getPtName(), k_holdPt);

  pb::queryPlanRequest query;
  pb::queryPlanResponse queryRep;
  query.set_plan_name(k_holdPt);
  ASSERT_TRUE(call(&Stub::queryPlan, query, &queryRep).ok());
  EXPECT_TRUE(queryRep.result());
  // On success this field carries the kind of the thing found, so a filled error_message does not
  // by itself mean failure; result decides.
  EXPECT_EQ(queryRep.error_message(), "Primitive");
  query.set_plan_name("");
  ASSERT_TRUE(call(&Stub::queryPlan, query, &queryRep).ok());
  EXPECT_EQ(queryRep.error_message(), "no results found");

  pb::assignPlanRequest assign;
  pb::assignPlanResponse assignRep;
  assign.set_plan_name("no such plan");
  // An unknown plan is refused through the call's status, and the null check after it shows that
  // the failed attempt leaves nothing half assigned.
  EXPECT_EQ(call(&Stub::assignPlan, assign, &assignRep).error_code(), grpc::StatusCode::CANCELLED);
  EXPECT_EQ(pts->assignedPlan(), nullptr);
  assign.set_plan_name("demoSquare");
  // Checked on its own so that a plan absent from the list is reported as such, not as a failing
  // assignment.
  const auto& names = pts->planNameList();
  ASSERT_NE(std::find(names.begin(), names.end(), "demoSquare"), names.end());
  ASSERT_TRUE(call(&Stub::assignPlan, assign, &assignRep).ok());
  EXPECT_TRUE(assignRep.result());
  EXPECT_EQ(assignRep.error_message(), "no error");
  ASSERT_NE(pts->assignedPlan(), nullptr);
  pb::variableList vars;  // the plan's variables with a configuration, each named plan::variable
  ASSERT_TRUE(call(&Stub::getPlanVarList, Empty(), &vars).ok());
  // A backward search starting at position 0 can match nowhere but at the start, so a result of 0
  // means the name begins with the prefix.
  for (const pb::dataParams& d : vars.datalist()) EXPECT_EQ(d.name().rfind("demoSquare::", 0), 0u) << d.name();

  // Start node only in a stopped state. The simulated arm stays in INIT (its
  // hardware runs at once and never reports stopped), so it is refused there.
  ASSERT_EQ(db->m_curSystemState, SystemState::INIT);
  const std::string stopOnly = "can ONLY set the start flag when the system is in STOP state";
  pb::setStartNodeRequest node;
  node.set_node_trace("squareB");
  pb::setStartNodeResponse nodeRep;
  // Unlike assignPlan, this refusal travels in the reply: the call's status is OK, and result and
  // error_message tell the outcome.
  ASSERT_TRUE(call(&Stub::setStartNode, node, &nodeRep).ok());
  EXPECT_FALSE(nodeRep.result());
  EXPECT_EQ(nodeRep.error_message(), stopOnly);

  // In a stopped state the assigned plan takes the node; in a working state it is refused.
  struct Case {
    SystemState state;
    bool accepted;
  } cases[] = {{SystemState::STOPPED_AUTO, true},
               {SystemState::STOPPED_MANUAL, true},
               {SystemState::STOPPED_EXTERNAL_AUTO, false},
               {SystemState::WORKING_AUTO_EXECUTE, false}};
  // The accepted states come first and set squareB. The refused ones then ask for squareC, so
  // reading squareB afterwards proves the refusal wrote nothing. STOPPED_EXTERNAL_AUTO is refused
  // with the same text although it is a stopped state by name.
  for (const Case& c : cases) {
    // The field is a plain variable, not an atomic, while a handler may read it from another
    // thread; atomic_ref makes this store atomic without changing the field's type.
    std::atomic_ref<SystemState>(db->m_curSystemState).store(c.state);
    node.set_node_trace(c.accepted ? "squareB" : "squareC");
    ASSERT_TRUE(call(&Stub::setStartNode, node, &nodeRep).ok());
    EXPECT_EQ(nodeRep.result(), c.accepted) << static_cast<int>(c.state);
    EXPECT_EQ(nodeRep.error_message(), c.accepted ? "no error" : stopOnly);
    SystemPlanData info;
    ASSERT_EQ(pts->getSystemPlanInfo(info), QZV_OK);
    EXPECT_EQ(info.startNodePath, "squareB");
  }

  // Pause in the hold primitive does nothing and succeeds; stop marks the current primitive terminated.
  pb::pausePlanResponse pause;
  ASSERT_TRUE(call(&Stub::pausePlan, pb::pausePlanRequest(), &pause).ok());
  EXPECT_TRUE(pause.result());
  pb::stopPlanResponse stop;
  ASSERT_TRUE(call(&Stub::stopPlan, pb::stopPlanRequest(), &stop).ok());
  EXPECT_TRUE(stop.result());
  EXPECT_EQ(stop.error_message(), "no error");
  // Looked up on the primitive itself, as the reply tells that the stop was accepted but not what
  // it did.
  EXPECT_TRUE(pts->m_curPt->m_terminated);
}

TEST_F(OperatorFixture, ExternalPlanIndexFirstEntryWinsAndBadIndexIsRefusedBeforeWriting) {
  const std::string path = db->m_robotData.plans_folder + "externalPlanIndex.xml";
  pb::SetExternalPlanIndexRequest q;
  // Index 3 comes twice and the indices are out of order. The result must be 1 with B and 3 with
  // A: the later C is dropped, and the list comes back sorted by index, not in the order sent.
  const std::pair<int, const char*> entries[] = {{3, "A"}, {1, "B"}, {3, "C"}};
  for (const auto& [i, n] : entries) {
    pb::ExternalPlanIndexData* d = q.add_data_list();
    d->set_index(i);
    d->set_plan_name(n);
  }
  pb::SetExternalPlanIndexResponse rep;
  ASSERT_TRUE(call(&Stub::setExternalPlanIndex, q, &rep).ok());
  EXPECT_TRUE(rep.result()) << rep.error_message();
  EXPECT_EQ(rep.error_message(), "setExternalPlanIndex no error");
  pb::ExternalPlanIndexDataList list;
  ASSERT_TRUE(call(&Stub::getExternalPlanIndexList, Empty(), &list).ok());
  ASSERT_EQ(list.data_list_size(), 2);
  EXPECT_EQ(list.data_list(0).index(), 1);
  EXPECT_EQ(list.data_list(0).plan_name(), "B");
  EXPECT_EQ(list.data_list(1).index(), 3);
  EXPECT_EQ(list.data_list(1).plan_name(), "A");

  // Read after the accepted request, so it holds the two entries; comparing the full text later
  // catches a partial write too. The map's size is checked as well, since file and memory could
  // drift apart.
  const std::string before = readFile(path);
  pb::SetExternalPlanIndexRequest bad;
  bad.add_data_list()->set_index(256);
  ASSERT_TRUE(call(&Stub::setExternalPlanIndex, bad, &rep).ok());
  EXPECT_FALSE(rep.result());
  EXPECT_EQ(readFile(path), before);
  EXPECT_EQ(db->m_extPlanIndexMap.size(), 2u);
}

// A plan's name is a name: a plan file that names its plan with a path, "." or "..", a
// control character or more than 127 bytes is not loaded, and assigning such a name is
// refused with the reason, before anything changes (the plan assigned before stays); a
// plain name is assigned.
TEST_F(OperatorFixture, APlanNameThatIsNoNameIsNotAssigned) {
  CPtSystem* pts = robot->getPtSystem();
  for (int i = 0; i < 300 && (pts->m_curPt == nullptr || pts->m_curPt->getPtName() != k_holdPt); ++i) (void)cycles(1);
  ASSERT_NE(pts->m_curPt, nullptr);
  ASSERT_EQ(pts->m_curPt->getPtName(), k_holdPt);
  const std::string planFile = tree->specs() + "plans/demoSquare.plan";
  const std::string original = readFile(planFile);
  const std::string named = "plan_name: \"demoSquare\"";
  const std::size_t at = original.find(named);
  // The position is used by every case below, which stays valid because each one edits a fresh
  // copy of the original text. Without a match, the replace would throw.
  ASSERT_NE(at, std::string::npos);
  // The name as the plan file's text quotes it.
  const auto quoted = [](const std::string& name) {
    std::string out;
    // For example, sub\x is written with its backslash doubled, and a newline becomes a backslash
    // followed by 012. Without this the quoted text in the plan file would end early or be read as
    // another name.
    for (const char c : name) {
      if (c == '\\' || c == '"') {
        out += '\\';
        out += c;
      } else if (static_cast<unsigned char>(c) < 0x20) {
        // Three octal digits at fixed width keep a digit that follows in the name from being read
        // as part of the escape. The cast to unsigned keeps bytes from 0x80 up from counting as
        // negative, and so as control characters.
        out += fmt::format("\\{:03o}", static_cast<unsigned char>(c));
      } else {
        out += c;
      }
    }
    return out;
  };
  struct Case {
    std::string name;
    const char* why;  // nullptr: assigned
  };
  // Two dots inside a longer name are allowed; just the whole names "." and ".." are refused.
  const std::string plain = "demo..Square";
  // The accepted name must stay first: it puts in place the plan that each refusal after it has to
  // leave assigned. The newline case counts bytes from zero, so the break after "demo" is byte 4,
  // and the last case is one byte over the limit.
  const Case cases[] = {
      {plain, nullptr},
      {"../../../../../../../../../../tmp/evil/x", "it holds the path separator '/'"},
      {"sub\\x", "it holds the path separator '\\'"},
      {"..", "\".\" and \"..\" name folders, not plans"},
      {".", "\".\" and \"..\" name folders, not plans"},
      {"demo\nSquare", "it holds the control character 0x0a at byte 4"},
      {std::string(128, 'p'), "128 bytes, at most 127"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string plan = original;
    // The file and the request carry the same name, so a refusal cannot be put down to asking for
    // a name that the file does not hold.
    plan.replace(at, named.size(), "plan_name: \"" + quoted(c.name) + "\"");
    writeFile(planFile, plan);
    pb::assignPlanRequest assign;
    assign.set_plan_name(c.name);
    pb::assignPlanResponse rep;
    const grpc::Status st = call(&Stub::assignPlan, assign, &rep);
    if (c.why == nullptr) {
      EXPECT_TRUE(st.ok()) << st.error_message();
      ASSERT_NE(pts->assignedPlan(), nullptr);
      EXPECT_EQ(pts->assignedPlan()->getPlanName(), c.name);
      continue;
    }
    EXPECT_EQ(st.error_code(), grpc::StatusCode::CANCELLED);
    EXPECT_NE(st.error_message().find(std::string("failed to assign plan: plan name [")), std::string::npos)
        << st.error_message();
    // The status code alone would not do, since an unknown plan is also answered with CANCELLED;
    // the reason shows that the name itself was turned down.
    EXPECT_NE(st.error_message().find(c.why), std::string::npos) << st.error_message();
    // Compared with the first case's name, although the plan file on disk has been overwritten
    // since and no longer holds it.
    EXPECT_TRUE(pts->assignedPlan() != nullptr && pts->assignedPlan()->getPlanName() == plain)
        << "the plan assigned before stays";
  }
}

// Names are bounded where the service reads them: a plan or tool name of more
// than 255 bytes is refused as too long, with its size, and changes nothing;
// one of 255 bytes passes the bound.
TEST_F(OperatorFixture, NamesBeyondTheBoundAreRefusedAsTooLong) {
  // One byte over the bound, so the limit is tested at its edge together with the 255 bytes
  // further down.
  const std::string longName(256, 'p');
  const std::string tooLong = "too long: 256 bytes, at most 255";
  pb::queryPlanRequest query;
  pb::queryPlanResponse queryRep;
  query.set_plan_name(longName);
  ASSERT_TRUE(call(&Stub::queryPlan, query, &queryRep).ok());
  EXPECT_FALSE(queryRep.result());
  EXPECT_EQ(queryRep.error_message(), "plan name " + tooLong);
  query.set_plan_name(std::string(255, 'p'));
  ASSERT_TRUE(call(&Stub::queryPlan, query, &queryRep).ok());
  // The answer comes from the lookup, not from the length check, which shows that 255 bytes got
  // through. This bound on reading is separate from the 127 bytes allowed for the name of a plan
  // that is loaded.
  EXPECT_EQ(queryRep.error_message(), "no results found");

  pb::assignPlanRequest assign;
  pb::assignPlanResponse assignRep;
  assign.set_plan_name(longName);
  const grpc::Status st = call(&Stub::assignPlan, assign, &assignRep);
  EXPECT_EQ(st.error_code(), grpc::StatusCode::CANCELLED);
  EXPECT_NE(st.error_message().find("plan name " + tooLong), std::string::npos) << st.error_message();

  const std::string indexPath = db->m_robotData.plans_folder + "externalPlanIndex.xml";
  const std::string indexBefore = readFile(indexPath);
  pb::SetExternalPlanIndexRequest index;
  pb::ExternalPlanIndexData* d = index.add_data_list();
  // Index 1 is accepted in the test of the external plan index, so the name's length is the one
  // reason left for the refusal.
  d->set_index(1);
  d->set_plan_name(longName);
  pb::SetExternalPlanIndexResponse indexRep;
  ASSERT_TRUE(call(&Stub::setExternalPlanIndex, index, &indexRep).ok());
  EXPECT_FALSE(indexRep.result());
  EXPECT_EQ(indexRep.error_message(), "plan name " + tooLong);
  EXPECT_EQ(readFile(indexPath), indexBefore);

  pb::delToolFromCfgRequest del;
  del.set_tool_name(longName);
  pb::delToolFromCfgResponse delRep;
  ASSERT_TRUE(call(&Stub::delToolFromCfg, del, &delRep).ok());
  EXPECT_FALSE(delRep.result());
  EXPECT_EQ(delRep.error_message(), "tool name " + tooLong);
  pb::setToolEnableRequest enable;
  enable.set_tool_name(longName);
  pb::setToolEnableResponse enableRep;
  ASSERT_TRUE(call(&Stub::setToolEnable, enable, &enableRep).ok());
  EXPECT_FALSE(enableRep.result());
  EXPECT_EQ(enableRep.error_message(), "tool name " + tooLong);
  // Each of the three names of a tool to add.
  using Info = pb::toolParamsInfoForQzvCfg;
  // The plus sign turns each lambda into a plain function pointer. Every lambda has a type of its
  // own, and a braced list in a range-based for needs a common one.
  for (auto set : {+[](Info* t, const std::string& n) { t->set_tool_name(n); },
                   +[](Info* t, const std::string& n) { t->set_tool_file_name(n); },
                   +[](Info* t, const std::string& n) { t->set_link_name(n); }}) {
    // A new request in each pass keeps the other two names unset, so each refusal is due to the
    // one field under test. The message does not say which of the three it was.
    pb::addToolToCfgRequest add;
    set(add.mutable_tool_params_info(), longName);
    pb::addToolToCfgResponse addRep;
    ASSERT_TRUE(call(&Stub::addToolToCfg, add, &addRep).ok());
    EXPECT_FALSE(addRep.result());
    EXPECT_EQ(addRep.error_message(), "addToolToCfg refused: name " + tooLong);
  }
}
