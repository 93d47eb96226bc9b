// Kinematics, dynamics, camera, joint test, link encoder, contour and sensor
// analysis records: round trips, file names and refusals.
#include <gtest/gtest.h>

#include <Eigen/Geometry>

#include <sstream>

#include "CaliCamera.h"
#include "CaliJointPositionLinkEncoder.h"
#include "CaliJointTest.h"
#include "CaliKinematicsDynamics.h"
#include "CaliJointTorqueSensorOffset.h"
#include "CaliObjectContour.h"
#include "CaliSensorAnalysis.h"
#include "CaliTestUtil.h"
#include "HostileQuaternions.h"
#include "StartupLogCapture.h"

using namespace qzv;
using namespace qzv::test;

// Checks calibration records by passing small text files through them in a scratch directory. A
// test either writes a file by hand or lets a record write it, reads it into an object and
// compares fields, then feeds in input that must be refused. The relative names handed to the
// records resolve inside the TempWorkDir, so it has to be created before the first file is
// touched. A LogCapture likewise has to exist before the call whose message is checked. For the
// refusal cases at the end, a shared helper compares the record before and after the bad read.
TEST(CaliKinds, KinematicsDeltas) {
  TempWorkDir dir("calikin");
  const Eigen::Quaterniond q = Eigen::Quaterniond(Eigen::AngleAxisd(0.3, Eigen::Vector3d(1, 2, 3).normalized()));
  // The three deltas cover position only, rotation only and both. The second one is off unit
  // length by 1e-10, which the reader must still accept.
  std::string text = "time_stamp: 77\njoint_deltas { pos { x: 0.001 y: -0.002 z: 0.003 } }\n";
  text += "joint_deltas { quat { w: 1.0000000001 } }\n";
  std::ostringstream ss;
  // Seventeen significant digits carry a double through text unchanged. With the stream's default
  // of six, the rotation read back would miss the 1e-12 tolerance used below.
  ss.precision(17);
  ss << "joint_deltas { pos { x: 1 } quat { w: " << q.w() << " x: " << q.x() << " y: " << q.y() << " z: " << q.z() << " } }\n";
  text += ss.str();
  dir.file("kin.cali", text);
  CaliIOKinematics io;
  ASSERT_EQ(io.readFromProtoFile("kin.cali"), QZV_OK);
  EXPECT_EQ(io.getJointDeltaNum(), 3);
  EXPECT_EQ(io.m_qzvData.m_timeStamp, 77u);
  QzvFrame f;
  ASSERT_EQ(io.getJointDelta(0, &f), QZV_OK);
  EXPECT_TRUE(f.m_rot.isIdentity(1e-12));  // a delta without rotation is a pure translation
  EXPECT_TRUE(f.m_pos.isApprox(Eigen::Vector3d(0.001, -0.002, 0.003)));
  ASSERT_EQ(io.getJointDelta(2, &f), QZV_OK);
  EXPECT_TRUE(f.m_rot.isApprox(q.toRotationMatrix(), 1e-12));
  // Index past the end.
  LogCapture log;
  // The frame is filled with marker values to show that a refused index leaves the caller's output
  // untouched.
  QzvFrame keep(Eigen::Vector3d(9, 9, 9), Eigen::Matrix3d::Identity());
  EXPECT_NE(io.getJointDelta(3, &keep), QZV_OK);
  EXPECT_TRUE(log.contains("Kinematics calibration only has 3 DOFs, cannot access DOF 3"));
  EXPECT_EQ(keep.m_pos, Eigen::Vector3d(9, 9, 9));
  // A rotation that is not a unit quaternion fails the read.
  dir.file("bad.cali", "time_stamp: 1\njoint_deltas { }\njoint_deltas { quat { w: 1.01 } }\n");
  // Joint 0 is an empty delta and passes, so the message has to name joint 1. Its length is off by
  // 0.01, against the 1e-10 accepted above.
  EXPECT_NE(io.readFromProtoFile("bad.cali"), QZV_OK);
  EXPECT_TRUE(log.contains("Joint 1 delta rotation (1.01, 0, 0, 0) from kinematic calibration is not a unit quaternion"));
  // The refused file holds two deltas, so a size of 3 can only come from kin.cali.
  EXPECT_EQ(io.m_qzvData.m_jointDeltas.size(), 3u);  // the record read before is kept
  // The delta is acceptable by itself; the absent time stamp is what makes this read fail.
  dir.file("nostamp.cali", "joint_deltas { }\n");
  EXPECT_NE(io.readFromProtoFile("nostamp.cali"), QZV_OK);
}

TEST(CaliKinds, DynamicsCorrections) {
  TempWorkDir dir("calidyn");
  // The second link has neither centre of mass nor inertia, and its mass is negative. Both must be
  // accepted, because the entries are corrections and not absolute values.
  dir.file("dyn.cali",
            "time_stamp: 5\nlink_dynamics { link_mass: 0.5 com_position { x: 0.01 y: 0.02 z: 0.03 } "
            "link_inertia { xx: 1 yy: 2 zz: 3 xy: 4 xz: 5 yz: 6 } }\nlink_dynamics { link_mass: -0.1 }\n");
  CaliIODynamics io;
  ASSERT_EQ(io.readFromProtoFile("dyn.cali"), QZV_OK);
  // The file gives no version, which reads as 0.
  EXPECT_EQ(io.getVersion(), 0.0);
  ASSERT_EQ(io.getLinkNum(), 2u);
  Eigen::Matrix3d inertia;
  ASSERT_EQ(io.getInertia(0, &inertia), QZV_OK);
  Eigen::Matrix3d expected;
  // Eigen fills the matrix row by row, while the file order is xx, yy, zz, xy, xz, yz. So xy = 4
  // lands at (0,1) and (1,0), xz = 5 at (0,2) and (2,0), and yz = 6 at (1,2) and (2,1).
  expected << 1, 4, 5, 4, 2, 6, 5, 6, 3;
  EXPECT_EQ(inertia, expected);
  EXPECT_EQ(inertia, inertia.transpose());
  ASSERT_EQ(io.getInertia(1, &inertia), QZV_OK);
  // The variable still held the matrix of link 0, so a zero result also shows that the getter
  // overwrites its output when the file gave no inertia.
  EXPECT_TRUE(inertia.isZero());
  Eigen::Vector3d com;
  ASSERT_EQ(io.getCOMPosition(0, &com), QZV_OK);
  EXPECT_EQ(com, Eigen::Vector3d(0.01, 0.02, 0.03));
  double mass = 0;
  ASSERT_EQ(io.getLinkMass(1, &mass), QZV_OK);
  EXPECT_EQ(mass, -0.1);
  LogCapture log;
  EXPECT_NE(io.getLinkMass(2, &mass), QZV_OK);
  EXPECT_TRUE(log.contains("Dynamics calibration only has 2 DOFs, cannot access DOF 2"));

  // Writing stamps the record and the file with the time of writing.
  io.m_qzvData.m_version = 1.0;
  ASSERT_EQ(io.writeToProtoFile("out.cali", false, false), QZV_OK);
  // The stamp read from dyn.cali was 5, so a value this large shows that the write replaced it in
  // the object as well as in the file.
  EXPECT_GE(io.m_qzvData.m_timeStamp, 1700000000u);
  CaliIODynamics back;
  ASSERT_EQ(back.readFromProtoFile("out.cali"), QZV_OK);
  EXPECT_EQ(back.m_qzvData.m_timeStamp, io.m_qzvData.m_timeStamp);
  EXPECT_EQ(back.getVersion(), 1.0);
  ASSERT_EQ(back.getInertia(0, &inertia), QZV_OK);
  EXPECT_EQ(inertia, expected);
}

TEST(CaliKinds, CameraMounting) {
  TempWorkDir dir("calicam");
  // The directory has to exist before the write; the last case of this test shows that a write
  // into an absent directory fails.
  ASSERT_EQ(filesystem::_CreatePath(dir + "cfg"), QZV_OK);
  CaliIOCamera io;
  io.m_qzvData.m_identifier = "cam-42";
  io.m_qzvData.m_parentLinkName = "link7";
  // A turn of 2.5 rad has trace 1 + 2 cos(2.5), about -0.6. With a negative trace the usual matrix
  // to quaternion conversion starts from the largest diagonal entry, so this angle exercises that
  // branch if it is used.
  const Eigen::Matrix3d rot = Eigen::AngleAxisd(2.5, Eigen::Vector3d(0, 1, 1).normalized()).toRotationMatrix();
  io.m_qzvData.m_poseInLink = QzvFrame(Eigen::Vector3d(0.05, 0, 0.1), rot);
  LogCapture log;
  // One call leaves two copies: one with a suffixed name in the working directory and one under
  // the plain name in cfg/.
  ASSERT_EQ(io.writeToProtoFile(dir + "cfg/", "FrontCamera", false, false), QZV_OK);
  EXPECT_TRUE(log.contains("[UI]FrontCamera.cali is saved. Please reboot the system to take effect."));
  const std::vector<std::string> files = fileNames(dir);
  // The count covers the suffixed copy only; the cfg directory and the copy inside it are not
  // listed.
  ASSERT_EQ(files.size(), 1u);
  EXPECT_TRUE(startsWith(files[0], "FrontCamera_")) << files[0];
  for (const std::string& path : {files[0], std::string("cfg/FrontCamera.cali")}) {
    CaliIOCamera back;
    ASSERT_EQ(back.readFromProtoFile(path), QZV_OK);
    EXPECT_EQ(back.m_qzvData.m_identifier, "cam-42");
    EXPECT_EQ(back.m_qzvData.m_parentLinkName, "link7");
    EXPECT_TRUE(back.m_qzvData.m_poseInLink.m_pos.isApprox(Eigen::Vector3d(0.05, 0, 0.1)));
    // The file holds the rotation as a quaternion, so the matrix comes back with rounding and is
    // compared with a tolerance.
    EXPECT_TRUE(back.m_qzvData.m_poseInLink.m_rot.isApprox(rot, 1e-9));
  }
  // A quaternion that is not of unit length is refused (the table of such
  // quaternions is in CaliKinds.RecordQuaternionsAreCheckedAsTheFileHoldsThem);
  // so is a record with a missing field.
  dir.file("raw.cali", "time_stamp: 1 identifier: \"c\" parent_link_name: \"l\" pose_in_link { quat { w: 2 } }");
  CaliIOCamera raw;
  EXPECT_NE(raw.readFromProtoFile("raw.cali"), QZV_OK);
  // The field left out is parent_link_name.
  dir.file("short.cali", "time_stamp: 1 identifier: \"c\" pose_in_link { }");
  EXPECT_NE(raw.readFromProtoFile("short.cali"), QZV_OK);
  // No reboot message when the configuration copy cannot be written.
  log.clear();
  // The capture was cleared first because the successful write above left its own reboot message
  // there, which would fail the negative check that follows.
  EXPECT_NE(io.writeToProtoFile(dir + "missing/", "FrontCamera", false, false), QZV_OK);
  EXPECT_FALSE(log.contains("Please reboot"));
}

// Plays a run over seven joints with a write after each one. The tag goes by reference through all
// the writes, which is what keeps them in a single file.
TEST(CaliKinds, JointTorqueAnalysisRun) {
  TempWorkDir dir("calitrq");
  CaliIOJointTorqueAnalysis io;
  std::string tag = "ignored";
  for (unsigned int j = 0; j < 7; ++j) {
    TrqFriction friction;
    friction.m_dampingCoefficient = 0.1 * j;
    friction.m_coulombFriction = 1.0 + j;
    friction.m_fittingError = 2.0;
    ASSERT_EQ(io.setFrictionData(j, friction), QZV_OK);
    // Joint 3 gets two kinds of result before its write. They must be merged into one entry, or
    // the file would hold eight results instead of seven.
    if (j == 3) {
      TrqSensorOffset offset;
      offset.m_offset = 0.25;
      offset.m_offsetStd = 0.01;
      ASSERT_EQ(io.setTrqSensorOffsetData(j, offset), QZV_OK);
    }
    // The flag is false for joint 0, which starts the file, and true for the later joints, which
    // add to it.
    ASSERT_EQ(io.writeToProtoFile(tag, j > 0), QZV_OK);
  }
  const std::string name = "CaliDataJointTorqueAnalysis_" + tag + ".cali";
  EXPECT_EQ(fileNames(dir), std::vector<std::string>{name});
  // A write without a new result leaves the file as it was.
  const std::string before = dir.read(name);
  ASSERT_EQ(io.writeToProtoFile(tag, true), QZV_OK);
  EXPECT_EQ(dir.read(name), before);

  CaliIOJointTorqueAnalysis back;
  ASSERT_EQ(back.readFromProtoFile(name), QZV_OK);
  ASSERT_EQ(back.m_results.size(), 7u);
  for (std::size_t j = 0; j < 7; ++j) {
    // Starting from -1 exposes a getter that reports success without setting its output. Starting
    // from 0 would hide that for joint 0, whose damping is 0.1 * 0 = 0.
    double damping = -1, coulomb = -1;
    ASSERT_EQ(back.getDampingCoefficient(j, &damping), QZV_OK);
    ASSERT_EQ(back.getCoulombFriction(j, &coulomb), QZV_OK);
    EXPECT_DOUBLE_EQ(damping, 0.1 * j);
    EXPECT_DOUBLE_EQ(coulomb, 1.0 + j);
    EXPECT_EQ(back.m_results[j].m_testDOF, j);
  }
  EXPECT_DOUBLE_EQ(back.m_results[3].m_torqueSensorOffset, 0.25);  // both results of joint 3 in one entry
  // Joint 2 was given friction only, so its offset reads as 0.
  EXPECT_DOUBLE_EQ(back.m_results[2].m_torqueSensorOffset, 0.0);
  LogCapture log;
  double v;
  EXPECT_NE(back.getCoulombFriction(7, &v), QZV_OK);
  EXPECT_TRUE(log.contains("Friction calibration only has 7 DOFs, cannot access DOF 7"));
}

// Parses the written file directly as a message, because reading it through the record class does
// not bring the metrics back.
TEST(CaliKinds, PerformanceTest) {
  TempWorkDir dir("caliperf");
  CaliIOPerformanceTest io;
  StepResponseMetrics step;
  step.riseTime = 0.1;
  step.settlingMin = 0.9;
  step.settlingMax = 1.1;
  step.steadyStateError = 0.001;
  TrackingCrossCorrelationMetrics track;
  track.lag = 0.004;
  track.amplitudeRatio = 0.98;
  // Both calls name joint 4, but step response and tracking metrics go to separate lists, so each
  // list ends up with one entry.
  ASSERT_EQ(io.setMetrics(4, step), QZV_OK);
  ASSERT_EQ(io.setMetrics(4, track), QZV_OK);
  std::string path;
  ASSERT_EQ(io.writeToProtoFile(path, "Joint", false), QZV_OK);
  EXPECT_TRUE(startsWith(path, "./CaliDataJointPerformanceTest_")) << path;
  proto::CaliDataPerformanceTest msg;
  // The returned path begins with "./", and substr(2) drops those two characters to get the name
  // dir.read takes.
  ASSERT_TRUE(google::protobuf::TextFormat::ParseFromString(dir.read(path.substr(2)), &msg));
  ASSERT_EQ(msg.stepresponse_size(), 1);
  ASSERT_EQ(msg.commandtracking_size(), 1);
  EXPECT_EQ(msg.stepresponse(0).testdof(), 4u);
  EXPECT_EQ(msg.commandtracking(0).testdof(), 4u);
  EXPECT_EQ(msg.stepresponse(0).settlingmin(), 0.9);
  EXPECT_EQ(msg.stepresponse(0).settlingmax(), 1.1);
  EXPECT_EQ(msg.commandtracking(0).amplituderatio(), 0.98);
  // A second write without new data adds nothing; reading changes nothing.
  ASSERT_EQ(io.writeToProtoFile(path, "Joint", true), QZV_OK);
  // ParseFromString clears the message first, so a count of 1 is what the file holds now and not a
  // sum with the earlier parse.
  ASSERT_TRUE(google::protobuf::TextFormat::ParseFromString(dir.read(path.substr(2)), &msg));
  EXPECT_EQ(msg.stepresponse_size(), 1);
  CaliIOPerformanceTest back;
  // The file was written for joint 4, so a 9 that survives the read shows that reading leaves the
  // record alone.
  back.m_qzvData.m_testDOF = 9;
  ASSERT_EQ(back.readFromProtoFile(path), QZV_OK);
  EXPECT_EQ(back.m_qzvData.m_testDOF, 9u);
}

// Writes one file over seven joints, checks its raw message, then reads it through a second object
// and writes from that object in turn.
TEST(CaliKinds, LinkEncoderRun) {
  TempWorkDir dir("calienc");
  CaliIOJointPositionLinkEncoder io;
  std::string tag;
  for (unsigned int j = 0; j < 7; ++j) {
    if (j == 2) {
      ASSERT_EQ(io.updateSineParams(j, SineFitParams(99, 99, 99)), QZV_OK);  // replaced by the next update
    }
    ASSERT_EQ(io.updateSineParams(j, SineFitParams(0.001 * j, 0.1 * j, -0.01 * j)), QZV_OK);
    // The directory argument has no effect on where the file goes: it is found in the working
    // directory, under the name getFilename builds from the tag.
    ASSERT_EQ(io.writeToProtoFile("/unused/", tag, j > 0), QZV_OK);
  }
  const std::string file = io.getFilename(tag);
  EXPECT_TRUE(startsWith(file, "./CaliDataJointPositionLinkEncoder_"));
  EXPECT_EQ(fileNames(dir), std::vector<std::string>{file.substr(2)});
  proto::CaliDataJointPositionLinkEncoder msg;
  ASSERT_TRUE(google::protobuf::TextFormat::ParseFromString(dir.read(file.substr(2)), &msg));
  // Joint 2 was updated twice before its write. Seven entries and not eight show that the later
  // update replaced the earlier one.
  ASSERT_EQ(msg.sine_parameters_size(), 7);
  for (int j = 0; j < 7; ++j) EXPECT_EQ(msg.sine_parameters(j).jntindex(), static_cast<unsigned>(j));

  CaliIOJointPositionLinkEncoder back;
  ASSERT_EQ(back.readFromProtoFile(file), QZV_OK);
  // The list starts with one stale element, so a size of 7 after the call shows that the getter
  // replaces the content instead of appending to it.
  std::vector<SineFitParams> fits{SineFitParams(1, 1, 1)};
  ASSERT_EQ(back.getSineParams(&fits), QZV_OK);
  ASSERT_EQ(fits.size(), 7u);
  EXPECT_DOUBLE_EQ(fits[2].amplitude, 0.002);
  EXPECT_DOUBLE_EQ(fits[6].offset, -0.06);
  // Reading fills the sine parameters but leaves the joint indices empty. The write below is made
  // in that state and puts out no entries.
  EXPECT_TRUE(back.m_qzvData.m_jntIndices.empty());
  // Writing right after reading writes no entries.
  std::string tag2;
  ASSERT_EQ(back.writeToProtoFile("", tag2, false), QZV_OK);
  CaliIOJointPositionLinkEncoder again;
  ASSERT_EQ(again.readFromProtoFile(again.getFilename(tag2)), QZV_OK);
  // The list still held the seven fits from before, so an empty result shows that they were
  // cleared.
  ASSERT_EQ(again.getSineParams(&fits), QZV_OK);
  EXPECT_TRUE(fits.empty());
}

// Covers a contour without points, one with five points, and a refused point, using the same
// reading object throughout so that leftovers from an earlier read would show.
TEST(CaliKinds, ObjectContour) {
  TempWorkDir dir("calicontour");
  ASSERT_EQ(filesystem::_CreatePath(dir + "cfg"), QZV_OK);
  CaliIOObjectContour io;
  io.m_qzvData.m_contourResolution = 0.002;
  // Given a directory only, the write makes up the file name itself; further down, the call with
  // two flags takes the file name directly.
  ASSERT_EQ(io.writeToProtoFile(dir + "cfg/"), QZV_OK);
  std::vector<std::string> files = fileNames(dir, "cfg");
  ASSERT_EQ(files.size(), 1u);
  EXPECT_TRUE(startsWith(files[0], "CaliDataObjectContour_"));
  CaliIOObjectContour back;
  ASSERT_EQ(back.readFromProtoFile("cfg/" + files[0]), QZV_OK);
  // Three placeholder points go in so that an empty contour must visibly clear the list.
  std::vector<QzvObjContourPoint> pts(3);
  ASSERT_EQ(back.getObjContourPts(&pts), QZV_OK);
  EXPECT_TRUE(pts.empty());
  EXPECT_EQ(back.m_qzvData.m_contourResolution, 0.002);

  std::vector<QzvObjContourPoint> in;
  // Point 4, for example, is at (4, -4, 2) with angle 0.4. Positions and angles differ between
  // points, so a changed order would be noticed.
  for (int i = 0; i < 5; ++i) in.push_back({Eigen::Vector3d(i, -i, 0.5 * i), 0.1 * i});
  ASSERT_EQ(io.setObjContourPts(in), QZV_OK);
  ASSERT_EQ(io.writeToProtoFile("one.cali", false, false), QZV_OK);
  ASSERT_EQ(back.readFromProtoFile("one.cali"), QZV_OK);
  ASSERT_EQ(back.getObjContourPts(&pts), QZV_OK);
  ASSERT_EQ(pts.size(), 5u);
  for (int i = 0; i < 5; ++i) {
    // Exact comparison is intended: the text form must carry enough digits to give back the same
    // doubles.
    EXPECT_EQ(pts[i].m_pointPos, in[i].m_pointPos);
    EXPECT_EQ(pts[i].m_ILCAngle, in[i].m_ILCAngle);
  }
  // A point with other than three position values is refused; the record keeps its points.
  dir.file("bad.cali", "time_stamp: 1 contourResolution: 1 objContourPoints { pointPos { data: 1 data: 2 } ILCAngle: 0 }");
  LogCapture log;
  EXPECT_NE(back.readFromProtoFile("bad.cali"), QZV_OK);
  EXPECT_TRUE(log.contains("object contour point 0 has 2 position values instead of 3"));
  ASSERT_EQ(back.getObjContourPts(&pts), QZV_OK);
  // The five points are those of one.cali; the refused file had a single point.
  EXPECT_EQ(pts.size(), 5u);
}

TEST(CaliKinds, SensorAnalysis) {
  TempWorkDir dir("calisensor");
  // The variable named std does not hide the namespace. A name in front of :: is looked up among
  // namespaces, types and templates only, so std::vector below still compiles.
  SensorAnalysisData avg, std;
  // The five joint vectors get the values 1 to 7, so the element at index 6 is 7, as checked in
  // the message below.
  for (Eigen::VectorXd* v : {&avg.m_jointPos, &avg.m_motorPos, &avg.m_jointTorque, &avg.m_externalTorque, &avg.m_motorTemperature})
    *v = Eigen::VectorXd::LinSpaced(7, 1, 7);
  // The force sensor vector has six elements against seven in the joint vectors, so the writer
  // cannot assume one common length.
  avg.m_forceSensor = Eigen::VectorXd::Constant(6, 2.0);
  std = avg;
  CaliIOSensorAnalysis io;
  ASSERT_EQ(io.setSensorAnalysis(avg, std), QZV_OK);
  ASSERT_EQ(io.writeToProtoFile("Static_"), QZV_OK);
  const std::vector<std::string> files = fileNames(dir);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_TRUE(startsWith(files[0], "CaliSensorAnalysis_Static_"));
  proto::CaliSensorAnalysis msg;
  ASSERT_TRUE(google::protobuf::TextFormat::ParseFromString(dir.read(files[0]), &msg));
  EXPECT_EQ(msg.joint_pos_avg().data_size(), 7);
  EXPECT_EQ(msg.joint_pos_std().data_size(), 7);
  EXPECT_EQ(msg.force_sensor_std().data_size(), 6);
  EXPECT_EQ(msg.motor_temperature_avg().data(6), 7.0);
  // Reading succeeds and leaves the record as it was.
  CaliIOSensorAnalysis back;
  ASSERT_EQ(back.readFromProtoFile(files[0]), QZV_OK);
  EXPECT_EQ(back.m_qzvData.m_jointPosAvg.size(), 0);
  // Standard deviations shorter than their averages are refused, nothing is written.
  std.m_jointTorque.resize(3);
  // The setter accepts vectors of unequal length; the sizes are compared only when the record is
  // written.
  ASSERT_EQ(io.setSensorAnalysis(avg, std), QZV_OK);
  LogCapture log;
  EXPECT_NE(io.writeToProtoFile("Short_"), QZV_OK);
  EXPECT_TRUE(log.contains("joint torque standard deviations hold 3 values for 7 averages"));
  // The one file left is the Static_ file from the first write.
  EXPECT_EQ(fileNames(dir).size(), 1u);
}

namespace {

// Reads good, then bad, then checks that the bad file was refused with its
// reason and that the record still holds what the good file gave.
template <class IO, class Get>
void expectRefusedKeepingRecord(const char* name, TempWorkDir& dir, const std::string& good, const std::string& bad,
                                const char* why, Get get) {
  // The helper is called in loops, so the case name is attached to its failure messages to tell
  // which input failed.
  SCOPED_TRACE(name);
  IO io;
  dir.file("good.cali", good);
  // A failed ASSERT returns from this helper only, which is why it must return void; the calling
  // test goes on with its next case.
  ASSERT_EQ(io.readFromProtoFile("good.cali"), QZV_OK);
  // This is a copy of the values, so the second read cannot alter it. The good file must hold no
  // nan, because nan never compares equal to itself.
  const auto before = get(io);
  dir.file("bad.cali", bad);
  // The capture starts after the good read, so the messages found below come from the bad one.
  LogCapture log;
  EXPECT_NE(io.readFromProtoFile("bad.cali"), QZV_OK);
  EXPECT_TRUE(log.contains(why)) << why;
  EXPECT_TRUE(log.contains("calibration file [bad.cali] refused, nothing applied"));
  EXPECT_EQ(get(io), before);
}

// Flattens the entries to three doubles each, in the order amplitude, phase, offset, so that two
// states can be compared with the vector's own ==.
std::vector<double> sines(const CaliIOJointPositionLinkEncoder& io) {
  std::vector<double> v;
  for (const SineFitParams& s : io.m_qzvData.m_sineParams) v.insert(v.end(), {s.amplitude, s.phase, s.offset});
  return v;
}

}  // namespace

// Values that are not finite or beyond their physical bounds refuse the whole file.
TEST(CaliKinds, FilesWithValuesBeyondTheirBoundsApplyNothing) {
  TempWorkDir dir("calihostile");
  // This valid entry also opens the bad file. The faulty one therefore comes second, and the
  // message must call it entry 1, counting from 0.
  const std::string enc = "sine_parameters { time_stamp: 1 jntIndex: 0 amplitude: 0.001 phase: 0.2 offset: -0.01 }\n";
  auto encBad = [&](const std::string& field) {
    return enc + "sine_parameters { time_stamp: 1 jntIndex: 1 " + field + " }\n";
  };
  // Not only nan and inf are refused: an amplitude of 4 is an ordinary number but beyond the
  // bound, while 0.001 in the good file passes.
  for (const std::string field : {"amplitude: nan", "amplitude: inf", "phase: -inf", "offset: nan", "offset: 1e300",
                                   "amplitude: 4", "phase: 1e300"}) {
    expectRefusedKeepingRecord<CaliIOJointPositionLinkEncoder>(field.c_str(), dir, enc, encBad(field),
                                                               "link encoder entry 1", sines);
  }
  const auto offsets = [](const CaliIOJointTorqueSensorOffset& io) { return io.m_qzvData.m_offsets.m_values; };
  const std::string off = "offsets { time_stamp: 3 values: 0.5 values: -1.25 } offsets_std { time_stamp: 3 }";
  // The tested value follows a valid 0.1, so the check has to cover more than the first element.
  // -2000 is finite and refused for its size.
  for (const char* v : {"nan", "inf", "1e308", "-2000"}) {
    expectRefusedKeepingRecord<CaliIOJointTorqueSensorOffset>(
        v, dir, off, std::string("offsets { time_stamp: 4 values: 0.1 values: ") + v + " } offsets_std { time_stamp: 4 }",
        "torque sensor offset",
        offsets);
  }
  const auto deltas = [](const CaliIOKinematics& io) {
    std::vector<double> v;
    for (const QzvFrame& f : io.m_qzvData.m_jointDeltas) v.insert(v.end(), f.m_pos.data(), f.m_pos.data() + 3);
    return v;
  };
  // The first delta of the bad file is valid and has x = 0.002. A reader that applied deltas one
  // by one would have replaced the stored 0.001 before reaching the bad one.
  for (const char* pos : {"x: nan", "y: inf", "z: 1e300"}) {
    expectRefusedKeepingRecord<CaliIOKinematics>(
        pos, dir, "time_stamp: 1 joint_deltas { pos { x: 0.001 } }",
        std::string("time_stamp: 2 joint_deltas { pos { x: 0.002 } } joint_deltas { pos { ") + pos + " } }",
        "Joint 1 delta position", deltas);
  }
  const auto masses = [](const CaliIODynamics& io) {
    std::vector<double> v;
    for (const auto& l : io.m_qzvData.m_linkDynamics) v.push_back(l.m_linkMass);
    return v;
  };
  // In the inertia case all six elements are written out and only xx is nan, so nothing else in it
  // can cause the refusal.
  for (const char* link : {"link_mass: nan", "link_mass: 1e308", "com_position { y: inf }",
                           "link_inertia { xx: nan yy: 0 zz: 0 xy: 0 xz: 0 yz: 0 }"}) {
    expectRefusedKeepingRecord<CaliIODynamics>(link, dir, "time_stamp: 1 link_dynamics { link_mass: 0.5 }",
                                               std::string("time_stamp: 2 link_dynamics { ") + link + " }",
                                               "link 0 dynamics", masses);
  }
  const auto mount = [](const CaliIOCamera& io) {
    // An Eigen vector of three doubles is contiguous, so data() and data() + 3 bound its elements.
    return std::vector<double>(io.m_qzvData.m_poseInLink.m_pos.data(), io.m_qzvData.m_poseInLink.m_pos.data() + 3);
  };
  // The good pose has no quat and must be accepted, so the rotation may be left out.
  const std::string cam = "time_stamp: 1 identifier: \"c\" parent_link_name: \"l\" pose_in_link { pos { x: 0.05 } }";
  // A quat with w 0 and nothing else has length zero, so no rotation can be had from it by
  // scaling.
  for (const char* pose : {"pos { x: nan }", "pos { z: 1e300 }", "quat { w: nan }", "quat { w: 0 }"}) {
    expectRefusedKeepingRecord<CaliIOCamera>(
        pose, dir, cam, std::string("time_stamp: 2 identifier: \"c\" parent_link_name: \"l\" pose_in_link { ") + pose + " }",
        "camera mounting pose", mount);
  }
  const auto results = [](const CaliIOJointTorqueAnalysis& io) {
    std::vector<double> v;
    for (const auto& r : io.m_results) v.push_back(r.m_coulombFriction);
    return v;
  };
  // The bad entry has testDOF 1, yet the message says entry 0: it counts the position in the file
  // and not the joint.
  for (const char* value : {"CoulombFriction: nan", "torqueSensorOffset: 1e308", "dampingCoefficient: -inf"}) {
    expectRefusedKeepingRecord<CaliIOJointTorqueAnalysis>(
        value, dir, "jointTorqueAnalysis { testDOF: 0 timeStamp: 1 CoulombFriction: 2 }",
        std::string("jointTorqueAnalysis { testDOF: 1 timeStamp: 1 ") + value + " }", "joint torque analysis entry 0",
        results);
  }
  const auto contour = [](const CaliIOObjectContour& io) {
    std::vector<double> v;
    for (const auto& p : io.m_qzvData.m_objContourPts) v.insert(v.end(), p.m_pointPos.data(), p.m_pointPos.data() + 3);
    return v;
  };
  const std::string good = "time_stamp: 1 contourResolution: 0.001 objContourPoints { pointPos { data: 0.1 data: 0.2 "
                           "data: 0.3 } ILCAngle: 0 }";
  // The cases cover a nan coordinate, a finite one that is too large, and an angle that is not
  // finite.
  for (const char* point : {"pointPos { data: nan data: 0 data: 0 } ILCAngle: 0",
                            "pointPos { data: 1e300 data: 0 data: 0 } ILCAngle: 0",
                            "pointPos { data: 0 data: 0 data: 0 } ILCAngle: inf"}) {
    expectRefusedKeepingRecord<CaliIOObjectContour>(
        point, dir, good, std::string("time_stamp: 2 contourResolution: 0.001 objContourPoints { ") + point + " }",
        "object contour point 0", contour);
  }
  // The bad file has no points. If any of it were applied, the contour would come back empty
  // instead of with the three coordinates of the good point.
  expectRefusedKeepingRecord<CaliIOObjectContour>("resolution", dir, good,
                                                  "time_stamp: 2 contourResolution: nan\n", "object contour resolution",
                                                  contour);
}

// The quaternions of the camera mounting and of the kinematic joint deltas are
// checked as the record file holds them: each hostile one refuses the file with
// its reason and the record read before stays; a unit or nearly unit one is
// stored normalised (a record with w: 1 x: 1 y: 1 z: 1 used to give a rotation
// 24 away from orthonormal).
TEST(CaliKinds, RecordQuaternionsAreCheckedAsTheFileHoldsThem) {
  TempWorkDir dir("caliquat");
  // All four components are written out, so no default value can stand in for one of them.
  auto quat = [](const QuatCase& c) {
    return "quat { w: " + quatNumberText(c.w) + " x: " + quatNumberText(c.x) + " y: " + quatNumberText(c.y) +
           " z: " + quatNumberText(c.z) + " }";
  };
  // The good rotation is a half turn about x, the matrix diag(1, -1, -1). A record reset to
  // identity by a refused read would therefore be noticed.
  const std::string camGood =
      "time_stamp: 1 identifier: \"c\" parent_link_name: \"l\" pose_in_link { pos { x: 0.05 } quat { w: 0 x: 1 } }";
  // Identifier, parent link and position all differ from the good file, so a partly applied record
  // shows up in the comparisons.
  auto camFile = [&](const QuatCase& c) {
    return "time_stamp: 2 identifier: \"d\" parent_link_name: \"m\" pose_in_link { pos { y: 0.07 } " + quat(c) + " }";
  };
  const std::string kinGood = "time_stamp: 1 joint_deltas { pos { x: 0.001 } quat { w: 0 z: 1 } }";
  // The case goes into the second delta, behind a valid one without rotation, so a refusal must
  // name joint 1.
  auto kinFile = [&](const QuatCase& c) {
    return "time_stamp: 2 joint_deltas { pos { x: 0.002 } } joint_deltas { pos { y: 0.003 } " + quat(c) + " }";
  };
  for (const QuatCase& c : k_hostileQuaternions) {
    SCOPED_TRACE(c.name);
    CaliIOCamera cam;
    dir.file("good.cali", camGood);
    ASSERT_EQ(cam.readFromProtoFile("good.cali"), QZV_OK);
    const QzvFrame mount = cam.m_qzvData.m_poseInLink;
    dir.file("bad.cali", camFile(c));
    LogCapture log;
    EXPECT_NE(cam.readFromProtoFile("bad.cali"), QZV_OK);
    // The numbers inside the brackets change from case to case, so the fixed text before and after
    // them is checked separately.
    EXPECT_TRUE(log.contains("camera mounting pose quaternion (")) << log.text();
    EXPECT_TRUE(log.contains(") is not a unit quaternion"));
    EXPECT_TRUE(log.contains("calibration file [bad.cali] refused, nothing applied"));
    EXPECT_EQ(cam.m_qzvData.m_poseInLink.m_rot, mount.m_rot);
    EXPECT_EQ(cam.m_qzvData.m_poseInLink.m_pos, mount.m_pos);
    EXPECT_EQ(cam.m_qzvData.m_identifier, "c");

    CaliIOKinematics kin;
    dir.file("good.cali", kinGood);
    ASSERT_EQ(kin.readFromProtoFile("good.cali"), QZV_OK);
    const QzvFrame delta = kin.m_qzvData.m_jointDeltas.at(0);
    dir.file("bad.cali", kinFile(c));
    // Without this, the messages of the camera read would still be in the capture during the
    // kinematics checks.
    log.clear();
    EXPECT_NE(kin.readFromProtoFile("bad.cali"), QZV_OK);
    EXPECT_TRUE(log.contains("Joint 1 delta rotation (")) << log.text();
    EXPECT_TRUE(log.contains("from kinematic calibration is not a unit quaternion"));
    // The size is asserted first because the next two lines index element 0.
    ASSERT_EQ(kin.m_qzvData.m_jointDeltas.size(), 1u);
    EXPECT_EQ(kin.m_qzvData.m_jointDeltas[0].m_rot, delta.m_rot);
    EXPECT_EQ(kin.m_qzvData.m_jointDeltas[0].m_pos, delta.m_pos);
  }
  for (const QuatCase& c : k_acceptedQuaternions) {
    SCOPED_TRACE(c.name);
    CaliIOCamera cam;
    dir.file("ok.cali", camFile(c));
    ASSERT_EQ(cam.readFromProtoFile("ok.cali"), QZV_OK);
    EXPECT_TRUE(storedRotationOf(cam.m_qzvData.m_poseInLink.m_rot, c));
    EXPECT_EQ(cam.m_qzvData.m_poseInLink.m_pos, Eigen::Vector3d(0, 0.07, 0));
    CaliIOKinematics kin;
    dir.file("ok.cali", kinFile(c));
    ASSERT_EQ(kin.readFromProtoFile("ok.cali"), QZV_OK);
    ASSERT_EQ(kin.getJointDeltaNum(), 2);
    EXPECT_TRUE(storedRotationOf(kin.m_qzvData.m_jointDeltas[1].m_rot, c));
    // The first delta has no quat, so it must come out as identity whatever the second one holds.
    EXPECT_TRUE(kin.m_qzvData.m_jointDeltas[0].m_rot.isIdentity(1e-15));
  }
}
