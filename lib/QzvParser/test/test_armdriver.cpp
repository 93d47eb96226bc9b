/*
 * Tests the arm driver's configuration path from single name and value entries up to the complete
 * system record. The file tests work on an ArmDriverFixture, change or spoil one file, and compare
 * the status, the log and the bytes on disk. The identity tests write their own scripts and
 * firmware files, and use a second thread to make a file appear while the reader is waiting. Log
 * checks count from the last clearLog, so each one belongs directly before the call whose messages
 * matter.
 */
#include <gtest/gtest.h>

#include <thread>

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include "ArmDriverFixture.h"
#include "QzvSystemRobotCfgParser.h"
#include "ZarnikBotParser.h"

using namespace qzv;
using namespace qzv::parser;
using namespace qzv::test;
namespace enc = zarnik::encryption;

// Takes a value map through its whole life: filled from the elements, read as numbers, changed,
// and written back.
TEST(NameValueFiles, ValueMapFirstWinsAndWritesEveryElement) {
    TiXmlDocument doc = docOf(
        "<slave><sdo_address Index=\"1\"><sdo Name=\"a\" Value=\"1\"/><sdo Name=\"a\" Value=\"2\"/>"
        "<sdo Name=\"u\" Value=\"12abc\"/><sdo Name=\"w\" Value=\"abc\"/></sdo_address></slave>");
    TiXmlElement* addr = doc.RootElement()->FirstChildElement("sdo_address");
    ValueMap map;
    // The slave has no non_sdo child, which is not an error: the map is just empty.
    ASSERT_EQ(xml::_GetValueMap(doc.RootElement(), "non_sdo", &map), QZV_OK);
    EXPECT_TRUE(map.empty());
    ASSERT_EQ(xml::_GetValueMap(addr, "sdo", &map), QZV_OK);
    // The name a occurs twice, with 1 and then 2, and the first one is kept.
    EXPECT_EQ(map.at("a"), "1");
    // Starts at 9 so that the later checks prove the value was really written.
    std::uint32_t u = 9;
    ASSERT_EQ(arm_driver2::_GetValue(map, "u", &u), QZV_OK);
    EXPECT_EQ(u, 12u);
    ASSERT_EQ(arm_driver2::_GetValue(map, "w", &u), QZV_OK);
    // Text without a leading number gives 0 with an OK status, while "12abc" above gives its
    // leading 12. Only a missing name is a failure.
    EXPECT_EQ(u, 0u);
    clearLog();
    EXPECT_EQ(arm_driver2::_GetValue(map, "nope", &u), QZV_FAULT);
    EXPECT_TRUE(logContains("Failed to find nope"));
    // An update changes existing entries only; a failed one must not add the name to the map.
    EXPECT_EQ(arm_driver2::_UpdateValue("nope", 1u, &map), QZV_FAULT);
    EXPECT_EQ(map.count("nope"), 0u);
    ASSERT_EQ(arm_driver2::_UpdateValue("a", std::uint32_t{5}, &map), QZV_OK);
    // The map holds text without a type, so a float may replace what was read as an integer. It is
    // written with six decimals.
    ASSERT_EQ(arm_driver2::_UpdateValue("u", 2.5f, &map), QZV_OK);
    EXPECT_EQ(map.at("u"), "2.500000");
    ASSERT_EQ(arm_driver2::_UpdateValue("w", 12.0f, &map), QZV_OK);
    EXPECT_EQ(map.at("w"), "12.000000");
    ASSERT_EQ(xml::_UpdateValueMap(addr, "sdo", map), QZV_OK);
    const TiXmlElement* first = addr->FirstChildElement("sdo");
    EXPECT_STREQ(first->Attribute("Value"), "5");
    // The second a element held 2 before. Writing sets every element of that name, so reading and
    // writing back is not neutral for duplicates.
    EXPECT_STREQ(first->NextSiblingElement("sdo")->Attribute("Value"), "5");

    TiXmlDocument bad = docOf("<slave><sdo Name=\"a\"/></slave>");
    clearLog();
    // An element with a Name but no Value makes the whole read fail.
    EXPECT_EQ(xml::_GetValueMap(bad.RootElement(), "sdo", &map), QZV_FAULT);
    EXPECT_TRUE(logContains("Could not find attribute <Name> or <Value>"));
    TiXmlDocument unknown = docOf("<slave><sdo Name=\"zz\" Value=\"1\"/></slave>");
    // The map must know each element it is written over: zz is in the document but not in the map,
    // so the write fails.
    EXPECT_EQ(xml::_UpdateValueMap(unknown.RootElement(), "sdo", map), QZV_FAULT);
    EXPECT_TRUE(logContains("Could not faild attribute <Name> equals to zz"));

    float f = 0;
    // The address block has only four sdo children, so asking for 5 finds nothing.
    EXPECT_EQ(QzvParserBaseV2::parseValue(TiXmlHandle(addr), 5, "sdo", &f), QZV_FAULT);
    EXPECT_TRUE(logContains("failed to load [sdo]: cannot find element"));
}

// Follows the safety limits from the file through both conversions and back into the file, then
// checks what happens to incomplete documents.
TEST(SafetyFunctions, ReadConvertAndWriteBack) {
    ArmDriverFixture fx("safety");
    QzvSafetyParams p;
    ASSERT_EQ(arm_driver2::_GetSafetyFunctionParams(fx.dir + "safety.xml", &p), QZV_OK);
    EXPECT_EQ(p.planeActivation, 255u);
    EXPECT_EQ(p.planeConfiguration, 17u);
    // Joint 1 has the minimum -1.5 - 0.1, so -1.6.
    EXPECT_FLOAT_EQ(p.jointMinPosition[0], -1.6f);
    EXPECT_FLOAT_EQ(p.gravity[2], -9.81f);  // from non_sdo
    // Indices start at 0 while the names start at 1: [7][3] is safety_plane8_d.
    EXPECT_FLOAT_EQ(p.safetyPlanes[7][3], 0.25f);

    // The conversion worked examples.
    struct Case { int dir; float off; float mdhMin, mdhMax, swMin, swMax; };
    // Direction -1 negates and swaps the limits, so -1 to 2 becomes -2 to 1. Direction 1 with
    // offset 0.5 shifts 0.1 to 0.6. In the last case 0.24681357 + 0.1 is 0.34681357, but the
    // expected result is 0.34681, with five decimals.
    const Case cases[] = {{-1, 0.0f, -1.0f, 2.0f, -2.0f, 1.0f}, {1, 0.5f, 0.1f, 0.2f, 0.6f, 0.7f},
                          {-1, 0.0f, -2.9f, 2.5f, -2.5f, 2.9f}, {1, 0.1f, 0.0f, 0.24681357f, 0.1f, 0.34681f}};
    for (const Case& c : cases) {
        QzvSafetyParams s;
        std::vector<JntPosMDHConvertInfo> info(7, JntPosMDHConvertInfo{c.dir, c.off});
        s.jointMinPosition.fill(c.mdhMin);
        s.jointMaxPosition.fill(c.mdhMax);
        QzvSystemRobotCfgParser::convertJointPosMDHToSW(info, &s);
        // All seven joints have the same limits, so one index in the middle speaks for the rest.
        EXPECT_FLOAT_EQ(s.jointMinPosition[3], c.swMin);
        EXPECT_FLOAT_EQ(s.jointMaxPosition[3], c.swMax);
        QzvSystemRobotCfgParser::convertJointPosSWToMDH(info, &s);
        // The five decimals cost a little on the way back: 0.34681 - 0.1 is 0.24681 instead of
        // 0.24681357, which the tolerance of 1e-5 allows.
        EXPECT_NEAR(s.jointMinPosition[3], c.mdhMin, 1e-5);
        EXPECT_NEAR(s.jointMaxPosition[3], c.mdhMax, 1e-5);
    }

    // Written back through the converter: the file holds the MDH limits again;
    // fields without a file entry change nothing; other attributes stay.
    std::vector<JntPosMDHConvertInfo> flip(7, JntPosMDHConvertInfo{-1, 0.0f});
    QzvSafetyParams sw = p;
    // Joint 1 now runs from -2.1 to 1.6. writeSafetyParams gets the same flip list and must turn
    // this back before writing.
    QzvSystemRobotCfgParser::convertJointPosMDHToSW(flip, &sw);
    sw.sphereInnerRadius = 3.0f;
    // Gravity lives in non_sdo entries, so a changed component shows that the write reaches that
    // group as well.
    sw.gravity = {0.0f, 9.81f, 0.0f};
    QzvSystemRobotCfgParser parser;
    ASSERT_EQ(parser.writeSafetyParams(fx.dir + "safety.xml", flip, sw), QZV_OK);
    const std::string text = readText(fx.dir + "safety.xml");
    // Looks for value and Type together: -1.6 proves the conversion back, and f32 proves that the
    // element was edited in place rather than rebuilt.
    EXPECT_NE(text.find("Name=\"link1_min_position\" Value=\"-1.600000\" Type=\"f32\""), std::string::npos) << text;
    EXPECT_NE(text.find("Name=\"gravity_y\" Value=\"9.810000\""), std::string::npos);
    EXPECT_NE(text.find("<!-- safety -->"), std::string::npos);
    QzvSafetyParams back;
    ASSERT_EQ(arm_driver2::_GetSafetyFunctionParams(fx.dir + "safety.xml", &back), QZV_OK);
    // Joint 7 again has its original maximum, 2.0 + 0.7.
    EXPECT_FLOAT_EQ(back.jointMaxPosition[6], 2.7f);

    // A missing entry: reading stops there, writing leaves the file alone.
    writeText(fx.dir + "short.xml", safetyXml("safety_plane8_d"));
    QzvSafetyParams part;
    clearLog();
    EXPECT_EQ(arm_driver2::_GetSafetyFunctionParams(fx.dir + "short.xml", &part), QZV_FAULT);
    EXPECT_TRUE(logContains("Failed to find safety_plane8_d"));
    // A failed read does not reset the record: the coefficient just before the missing one is
    // already filled in. Callers must go by the status, not by the content.
    EXPECT_FLOAT_EQ(part.safetyPlanes[7][2], 0.25f);
    const std::string before = readText(fx.dir + "short.xml");
    EXPECT_EQ(arm_driver2::_UpdateSafetyFunctionParams(fx.dir + "short.xml", p), QZV_FAULT);
    // Compares the whole text, so even a partial or reformatted write would show.
    EXPECT_EQ(readText(fx.dir + "short.xml"), before);
    // A document with another root element has to be refused by both the reader and the writer.
    writeText(fx.dir + "noslave.xml", "<other/>");
    EXPECT_EQ(arm_driver2::_GetSafetyFunctionParams(fx.dir + "noslave.xml", &part), QZV_FAULT);
    EXPECT_EQ(arm_driver2::_UpdateSafetyFunctionParams(fx.dir + "noslave.xml", p), QZV_FAULT);
}

// Covers the scaling of the gains, the scrambled storage, and the rule that a write over seven
// joint files changes all of them or none.
TEST(JointParameters, ScrambledFilesGainsAndAllOrNothingWrites) {
    ArmDriverFixture fx("joints");
    std::vector<SysJointParam> joints;
    ASSERT_EQ(arm_driver2::_GetSystemJntParams(fx.dir + "arm_driver_param.xml", &joints), QZV_OK);
    ASSERT_EQ(joints.size(), 7u);
    // The file stores tenths: 123 is read as 12.3 and 7 as 0.7.
    EXPECT_FLOAT_EQ(joints[0].torqueSensorGainA, 12.3f);
    EXPECT_FLOAT_EQ(joints[0].torqueSensorGainB, 0.7f);
    // The offset is 1000 plus the joint number, so 1004 at index 3 shows that the files were taken
    // in joint order.
    EXPECT_EQ(joints[3].torqueSensorOffsetA, 1004);
    EXPECT_EQ(joints[6].serialNumber, "JSN7");

    // Writing 12.3 and 0.7 back stores 123 and 7; other elements stay.
    joints[2].torqueSensorOffsetB = 2222;
    ASSERT_EQ(arm_driver2::_UpdateJntParams(fx.jointFiles, joints), QZV_OK);
    // The file on disk is scrambled, so it is decrypted before the search for plain text.
    const std::string plain = enc::decrypt(readText(fx.jointFiles[2]), enc::getKey());
    // The gain has to return to exactly 123 after the float in between, and the Sub attribute,
    // which the record does not hold, must survive.
    EXPECT_NE(plain.find("Name=\"torque_sensor_gain_a\" Value=\"123\" Sub=\"1\""), std::string::npos) << plain;
    EXPECT_NE(plain.find("Name=\"torque_sensor_gain_b\" Value=\"7\""), std::string::npos);
    EXPECT_NE(plain.find("Name=\"kp_current\" Value=\"55\""), std::string::npos);
    SysJointParam j3;
    // This overload reads a single joint file directly, not through the parameter file.
    ASSERT_EQ(arm_driver2::_GetSystemJntParams(fx.jointFiles[2], &j3), QZV_OK);
    EXPECT_EQ(j3.torqueSensorOffsetB, 2222);
    EXPECT_FLOAT_EQ(j3.torqueSensorGainA, 12.3f);

    // A gain outside 16 bits is refused and no joint file changes.
    std::vector<std::string> before;
    // Taken after the successful write, so the snapshots hold the new offset of joint 3 as well.
    for (const std::string& f : fx.jointFiles) before.push_back(readText(f));
    // Times ten, 6553.6 is 65536, one more than 16 bits hold; -0.1 is -1, below zero; and NaN has
    // no integer at all.
    for (float bad : {6553.6f, -0.1f, std::nanf("")}) {
        std::vector<SysJointParam> changed = joints;
        // Joint 1 gets a valid change in front of the bad gain of joint 6. If files were written
        // one by one while checking, the first file would already differ.
        changed[0].torqueSensorOffsetA = 1;
        changed[5].torqueSensorGainA = bad;
        EXPECT_EQ(arm_driver2::_UpdateJntParams(fx.jointFiles, changed), QZV_FAULT);
        for (std::size_t j = 0; j < before.size(); ++j) EXPECT_EQ(readText(fx.jointFiles[j]), before[j]) << j;
    }
    // A joint file that cannot be read leaves the others unchanged too.
    writeText(fx.jointFiles[6], "not a scrambled document");
    clearLog();
    EXPECT_EQ(arm_driver2::_UpdateJntParams(fx.jointFiles, joints), QZV_FAULT);
    EXPECT_TRUE(logContains("Failed to parse xml [" + fx.jointFiles[6] + "]"));
    EXPECT_EQ(readText(fx.jointFiles[0]), before[0]);

    // A file without the offset b entry keeps the field's previous value.
    writeText(fx.jointFiles[0], enc::encode("<slave><sdo_address Index=\"1\"><sdo Name=\"torque_sensor_gain_a\" "
                                            "Value=\"10\"/></sdo_address></slave>", enc::getKey()));
    // The 77 marks the field as untouched. The file has a single entry, gain a, and is still read
    // with success, so the other entries are optional.
    SysJointParam keep;
    keep.torqueSensorOffsetB = 77;
    ASSERT_EQ(arm_driver2::_GetSystemJntParams(fx.jointFiles[0], &keep), QZV_OK);
    EXPECT_EQ(keep.torqueSensorOffsetB, 77);
    // Here the address block lacks its Index attribute, which is an error even though the entries
    // themselves could be read.
    writeText(fx.jointFiles[0], enc::encode("<slave><sdo_address><sdo Name=\"a\" Value=\"1\"/></sdo_address></slave>",
                                            enc::getKey()));
    clearLog();
    EXPECT_EQ(arm_driver2::_GetSystemJntParams(fx.jointFiles[0], &keep), QZV_FAULT);
    EXPECT_TRUE(logContains("Could not find attribute <index>"));
}

// Checks the two further sources of joint data: the model file with the gear and torque constants,
// and the robot file with direction and offset.
TEST(JointParameters, ModelFileAndMdhConversionInfo) {
    ArmDriverFixture fx("mdh");
    std::vector<SysJointParam> data;
    std::vector<std::string> serials;
    // Model constants come from the XML file and serial numbers from the scrambled joint files;
    // both lists use the same joint order.
    ASSERT_EQ(xml::_GetJntParams(fx.dir + "jointParams.xml", fx.jointFiles, &data, &serials), QZV_OK);
    EXPECT_FLOAT_EQ(data[4].gearRatio, 105.0f);
    EXPECT_FLOAT_EQ(data[4].torqueKd, 8.0f);
    EXPECT_FLOAT_EQ(data[4].springConstant, 1e4f);
    EXPECT_EQ(serials[4], "JSN5");
    // Six joints in the model file against seven joint files must be refused, not filled up.
    writeText(fx.dir + "six.xml", jointParamsXml(6));
    clearLog();
    EXPECT_EQ(xml::_GetJntParams(fx.dir + "six.xml", fx.jointFiles, &data, &serials), QZV_FAULT);
    EXPECT_TRUE(logContains("holds 6 joints instead of 7"));

    // The first link has a direction of 5 and no offset. Reading it would fail or add an eighth
    // entry, so success with seven entries shows that it is skipped.
    std::string links = "<qzv><link><joint_direction>5</joint_direction></link>";
    for (int j = 0; j < 7; ++j) {
        // The offset stands before the direction here, the reverse of the order in which the
        // parser asks, so the lookup must go by name. One joint has 90 degrees and another a
        // reversed direction.
        links += "<link><joint_offset>" + std::string(j == 0 ? "90" : "0") + "</joint_offset><joint_direction>" +
                 (j == 1 ? "-1" : "1") + "</joint_direction></link>";
    }
    writeText(fx.dir + "robot.xml", links + "</qzv>");
    ZarnikBotParser bot;
    std::vector<JntPosMDHConvertInfo> info;
    clearLog();
    // Asking before any load is an error, not an empty list.
    EXPECT_EQ(bot.getJntPosMDHConvertInfo(&info), QZV_FAULT);
    EXPECT_TRUE(logContains("Have not loaded file"));
    ASSERT_EQ(bot.loadFrom(fx.dir + "robot.xml"), QZV_OK);
    ASSERT_EQ(bot.getJntPosMDHConvertInfo(&info), QZV_OK);
    ASSERT_EQ(info.size(), 7u);
    // Compared exactly, without a tolerance: the conversion runs in double and rounds to float
    // once.
    EXPECT_EQ(info[0].offset, 1.5707964f);
    EXPECT_EQ(info[1].direction, -1);
    // A lone link has no joints after it, which gives an empty list and success. This also
    // replaces the seven entries of the earlier load.
    writeText(fx.dir + "one.xml", "<qzv><link/></qzv>");
    ASSERT_EQ(bot.loadFrom(fx.dir + "one.xml"), QZV_OK);
    ASSERT_EQ(bot.getJntPosMDHConvertInfo(&info), QZV_OK);
    EXPECT_TRUE(info.empty());
    // The second link has no offset, so the load fails as a whole rather than keeping a default of
    // 0.
    writeText(fx.dir + "bad.xml", "<qzv><link/><link><joint_direction>1</joint_direction></link></qzv>");
    clearLog();
    EXPECT_EQ(bot.loadFrom(fx.dir + "bad.xml"), QZV_FAULT);
    EXPECT_TRUE(logContains("failed to load [joint_offset]: cannot find element"));
}

// Runs the complete read and checks that each part of the record comes from its own file, then
// what is left when a joint file is missing.
TEST(ArmSystemConfig, ReadConfigFileFillsTheRecord) {
    ArmDriverFixture fx("syscfg");
    QzvSystemRobotCfgParser parser;
    QzvSystemRobotCfg cfg;
    std::vector<JntPosMDHConvertInfo> info(7, JntPosMDHConvertInfo{-1, 0.0f});
    ASSERT_EQ(parser.readConfigFile(fx.dir + "arm_driver_param.xml", fx.dir + "boundary.xml", fx.dir + "jointParams.xml",
                                    info, &cfg), QZV_OK);
    EXPECT_EQ(cfg.m_cbSerialNumber, "CB-42");
    EXPECT_EQ(cfg.m_jointParamFiles, fx.jointFiles);
    EXPECT_EQ(cfg.m_safetyFunctionsParamFile, fx.dir + "safety.xml");
    EXPECT_EQ(cfg.m_safetyBoundaryParamFile, fx.dir + "boundary.xml");
    EXPECT_EQ(cfg.m_jointSerialNumbers.size(), 7u);
    // The flip turns joint 1's range of -1.6 to 2.1 into -2.1 to 1.6, here for the applied limits
    // and in the next check for the boundary limits.
    EXPECT_FLOAT_EQ(cfg.m_safetyParamsApplied.jointMinPosition[0], -2.1f);  // flipped
    EXPECT_FLOAT_EQ(cfg.m_safetyParamsBoundary.jointMaxPosition[0], 1.6f);
    // The firmware versions arrive separately from readConfigFile's return, so the test waits for
    // them before it takes the hardware information.
    ASSERT_TRUE(waitUntil([&] { return cfg.m_firmwareVerInfo.isRead(); }));
    const QzvHardwareInfo hw = cfg.getHardwareInfo();
    EXPECT_EQ(hw.cbSerialNumber, "CB-42");
    EXPECT_EQ(hw.firmwareVerInfo.armDriverVersion, "2.1.0");
    EXPECT_EQ(hw.jointSerialNumbers[0], "JSN1");
    const QzvSystemRobotCfg copy = cfg;  // copies stay independent of the reader
    EXPECT_EQ(copy.getHardwareInfo().firmwareVerInfo.bubVersion, "b1");

    // A bare file name resolves in the current folder, never at the file-system root.
    char cwd[4096];
    // The working folder belongs to the whole process, so it is remembered and restored for the
    // tests that follow.
    ASSERT_NE(::getcwd(cwd, sizeof(cwd)), nullptr);
    ASSERT_EQ(::chdir(fx.dir.str().c_str()), 0);
    std::vector<std::string> relFiles;
    std::string relSafety;
    // The status is kept and asserted only after the way back, because a failing ASSERT returns at
    // once and would leave the process in the temporary folder.
    const QzvSt relSt = arm_driver2::_GetArmDriverFilePaths("arm_driver_param.xml", &relFiles, &relSafety);
    ASSERT_EQ(::chdir(cwd), 0);
    ASSERT_EQ(relSt, QZV_OK);
    EXPECT_EQ(relFiles[0], "./joint1.bin");
    EXPECT_EQ(relSafety, "./safety.xml");

    // Joint 4's file missing: the paths read before it stay.
    ASSERT_EQ(qzv::filesystem::_RemoveFile(fx.jointFiles[3]), QZV_OK);
    QzvSystemRobotCfg partial;
    EXPECT_EQ(parser.readConfigFile(fx.dir + "arm_driver_param.xml", fx.dir + "boundary.xml",
                                    fx.dir + "jointParams.xml", info, &partial), QZV_FAULT);
    EXPECT_EQ(partial.m_jointParamFiles.size(), 3u);
    // The safety file comes after the joint files, so its path is not reached.
    EXPECT_TRUE(partial.m_safetyFunctionsParamFile.empty());
}

// Pins down which script line counts as the start command and how the lines of the firmware file
// are split.
TEST(ControllerIdentity, ScriptAndFirmwareFile) {
    TmpDir dir("identity");
    std::string cb, arm;
    const std::string pad(120, 'x');
    // The visible part has 28 characters, so 93 fillers bring the line to 121, the shortest length
    // that is accepted here.
    const std::string line121 = "./stagehand -sn A1 -cb [C1] " + std::string(121 - 28, 'y');
    ASSERT_EQ(line121.size(), 121u);
    writeText(dir + "s121.sh", "short\n" + line121 + "\n");
    ASSERT_EQ(script::_GetCbSerialNumberFromScript(dir + "s121.sh", &cb), QZV_OK);
    EXPECT_EQ(cb, "C1");
    ASSERT_EQ(script::_GetArmSerialNumberFromScript(dir + "s121.sh", &arm), QZV_OK);
    EXPECT_EQ(arm, "A1");
    // The same line one character shorter still holds both serial numbers but is passed over, so
    // the length alone decides.
    writeText(dir + "s120.sh", line121.substr(0, 120) + "\n");
    clearLog();
    EXPECT_EQ(script::_GetCbSerialNumberFromScript(dir + "s120.sh", &cb), QZV_FAULT);
    EXPECT_TRUE(logContains("fail to parse controlbox serial number from"));
    // With two bracketed texts on the line, the one after -cb is taken and the earlier one
    // ignored. The padding only brings the line over 120 characters.
    writeText(dir + "twice.sh", "./x [old] -sn A2 -cb [NEW7] " + pad + "\n");
    ASSERT_EQ(script::_GetCbSerialNumberFromScript(dir + "twice.sh", &cb), QZV_OK);
    EXPECT_EQ(cb, "NEW7");
    EXPECT_EQ(script::_GetCbSerialNumberFromScript(dir + "none.sh", &cb), QZV_FAULT);
    EXPECT_TRUE(logContains("none.sh is not found"));

    writeText(dir + "fw.info", "armdriver_version :1.0\narmdriver_version :2.0\n\nbub_frmware_version :b:extra\n"
                               "jxb_1_frmware_version :j1\njxb_7_frmware_version :j7\nABB_frmware_version :NO ABB slave\n");
    QzvFirmwareVerInfo fw;
    ASSERT_EQ(script::_GetFirmwareVersionInfo(dir + "fw.info", &fw), QZV_OK);
    // The name occurs twice, with 1.0 and 2.0, and the first line wins.
    EXPECT_EQ(fw.armDriverVersion, "1.0");
    // The value ends at the next colon, so ":b:extra" gives b.
    EXPECT_EQ(fw.bubVersion, "b");
    // The list has a place for each of the seven joints, even though the file names only 1 and 7;
    // the gaps are empty strings, so an index still matches its joint.
    ASSERT_EQ(fw.jxbVersions.size(), 7u);
    EXPECT_EQ(fw.jxbVersions[0], "j1");
    EXPECT_EQ(fw.jxbVersions[1], "");
    // Spaces inside a value are kept.
    EXPECT_EQ(fw.abbVersion, "NO ABB slave");
    EXPECT_EQ(fw.wibVersion, "");

    // The reader waits for the file and reads it within a second of its creation.
    const std::string late = dir + "late.info";
    // The file appears 300 ms after the thread starts, so the reader's first look should find
    // nothing and it has to try again.
    std::thread writer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        writeText(late, "WIB_frmware_version :w9\n");
    });
    clearLog();
    QzvFirmwareVerInfo lateFw;
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(script::_GetFirmwareVersionInfo(late, &lateFw), QZV_OK);
    writer.join();
    // Waiting 300 ms for the file and up to a second for the next look makes 1300 ms; the
    // remaining 500 ms allow for a slow machine.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1800));
    EXPECT_EQ(lateFw.wibVersion, "w9");
    EXPECT_TRUE(logContains("late.info is not found, try again"));
}

// A long wait for the arm driver's version file is said once, not once a second.
TEST(ControllerIdentity, MissingFirmwareFileIsReportedOnceNotEverySecond) {
    TmpDir dir("identity_wait");
    const std::string late = dir + "slow.info";
    clearLog();
    // The file is missing for 2.5 seconds, so with a look each second the message would appear
    // several times if it were not held back.
    std::thread writer([&] {
        // Long enough for the reader to look three times.
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
        writeText(late, "armdriver_version :4.0\n");
    });
    QzvFirmwareVerInfo fw;
    // The status is kept until the thread is joined: an ASSERT that returned earlier would destroy
    // a joinable thread and end the process.
    const QzvSt st = script::_GetFirmwareVersionInfo(late, &fw);
    writer.join();
    ASSERT_EQ(st, QZV_OK);
    EXPECT_EQ(fw.armDriverVersion, "4.0");
    EXPECT_EQ(logCount("slow.info is not found, try again"), 1);
    EXPECT_EQ(logCount("slow.info is still not found"), 0) << "the reminder comes after a minute";
}

// The version file lies in /tmp: what another user (or anything but a plain file of
// helmsman's user with one name) put under its name is ignored with a warning that
// names it, said once, and waited past until the arm driver's own file replaces it.
TEST(ControllerIdentity, VersionFileCountsOnlyWhenItIsHelmsmansOwn) {
    const bool root = ::geteuid() == 0;
    // plant puts the unwanted file in place and said is the reason expected in the warning. The
    // lambdas capture nothing, so they convert to plain function pointers and get the paths as
    // arguments.
    const struct Case {
        const char* what;
        bool needsRoot;
        void (*plant)(const std::string& dir, const std::string& file);
        const char* said;
    } cases[] = {
        {"plain file of another user", true,
         [](const std::string&, const std::string& f) {
             writeText(f, "armdriver_version :planted\n");
             // Giving a file to another user takes root rights, which is why this case has
             // needsRoot set.
             EXPECT_EQ(::chown(f.c_str(), 65534, 65534), 0);
         },
         "it belongs to uid 65534"},
        {"link to a file", false,
         [](const std::string& d, const std::string& f) {
             writeText(d + "other", "armdriver_version :planted\n");
             EXPECT_EQ(::symlink((d + "other").c_str(), f.c_str()), 0);
         },
         "it is a symbolic link"},
        {"second name of a file", false,
         [](const std::string& d, const std::string& f) {
             writeText(d + "other", "armdriver_version :planted\n");
             // A hard link shares the inode with the other name, so the file itself looks ordinary
             // and only its link count of 2 gives it away.
             EXPECT_EQ(::link((d + "other").c_str(), f.c_str()), 0);
         },
         "it has 2 names"},
    };
    for (const Case& c : cases) {
        // Without root only the ownership case is left out; the two link cases still run.
        if (c.needsRoot && !root) continue;
        SCOPED_TRACE(c.what);
        // A new folder for each case, so the planted files of one cannot disturb the next.
        TmpDir dir("identity_planted");
        const std::string file = dir + "fw.info";
        // In place before the reader starts, so its first look meets the planted file and not a
        // missing one.
        c.plant(dir.str(), file);
        clearLog();
        std::thread armDriver([&] {
            // Long enough for the reader to look three times; then the arm driver's
            // write replaces the name, as it does (a new file renamed over it).
            std::this_thread::sleep_for(std::chrono::milliseconds(2500));
            writeText(dir + "fw.new", "armdriver_version :4.0\n");
            // rename swaps the name in one step, so the reader meets either the planted file or
            // the complete new one, not a half-written one. The new file has one name and belongs
            // to the user running the test.
            EXPECT_EQ(::rename((dir + "fw.new").c_str(), file.c_str()), 0);
        });
        QzvFirmwareVerInfo fw;
        const QzvSt st = script::_GetFirmwareVersionInfo(file, &fw);
        armDriver.join();
        ASSERT_EQ(st, QZV_OK);
        // The planted files say "planted", so 4.0 can only come from the replacement.
        EXPECT_EQ(fw.armDriverVersion, "4.0") << "the planted file was read";
        // The message includes the full path, and the count of 1 covers several looks at the same
        // unwanted file.
        EXPECT_EQ(logCount(file + " is ignored: " + c.said), 1) << "said once, not every second";
    }
}

// The warning about an ignored version file comes at the first look, not a look
// later: a second name of a file that the arm driver's write replaces right after
// that look (seen as its open) has been said.
TEST(ControllerIdentity, IgnoredVersionFileIsSaidAtTheFirstLook) {
    TmpDir dir("identity_first");
    const std::string file = dir + "fw.info";
    writeText(dir + "other", "armdriver_version :planted\n");
    ASSERT_EQ(::link((dir + "other").c_str(), file.c_str()), 0);
    const int watch = ::inotify_init1(IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    // The watch starts after the file is planted, so the test's own opens are not reported, and
    // before the reader runs, so its first open cannot be missed.
    ASSERT_GE(::inotify_add_watch(watch, dir.str().c_str(), IN_OPEN), 0);
    clearLog();
    std::thread armDriver([&] {
        // The reader's first look opens the planted file; then it is replaced.
        alignas(inotify_event) char buf[4096];
        bool opened = false;
        while (!opened) {
            pollfd p{watch, POLLIN, 0};
            // Gives up after 20 seconds without an event. The file is then replaced all the same,
            // so the reader is not left waiting for good.
            if (::poll(&p, 1, 20000) != 1) break;
            const ssize_t n = ::read(watch, buf, sizeof buf);
            // One read can return several events, each a fixed header followed by len bytes of
            // name, so the position moves by both.
            for (ssize_t at = 0; at < n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
                // An event about the folder itself has no name and a len of 0, so the name is
                // looked at only when there is one. The flag stays set once the file has been
                // seen.
                opened = opened || (e->len > 0 && std::string(e->name) == "fw.info");
                at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
            }
        }
        // This opens a file in the watched folder too, but the loop has ended by then, so the
        // event does not matter.
        writeText(dir + "fw.new", "armdriver_version :4.0\n");
        EXPECT_EQ(::rename((dir + "fw.new").c_str(), file.c_str()), 0);
    });
    QzvFirmwareVerInfo fw;
    const QzvSt st = script::_GetFirmwareVersionInfo(file, &fw);
    // The thread reads from watch, so it must be finished before the descriptor is closed.
    armDriver.join();
    ::close(watch);
    ASSERT_EQ(st, QZV_OK);
    EXPECT_EQ(fw.armDriverVersion, "4.0");
    // Exactly one warning: it was given for the first look, and the replacement gave no cause for
    // another.
    EXPECT_EQ(logCount(file + " is ignored: it has 2 names"), 1);
}
