// Every quaternion a configuration file holds (links, flange, LED ring, graphic
// objects, tools and their TCPs, scene objects, the map, target poses) is
// checked as the file holds it: each of the hostile table is refused, naming
// the element, and its record takes nothing; a unit or nearly unit one is
// stored normalised.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "HostileQuaternions.h"
#include "ParserTestUtil.h"
#include "QzvParser.h"
#include "QzvSceneObjectsParser.h"

using namespace qzv;
using namespace qzv::test;

namespace {

// A frame no reader would store: the record was left alone when it still holds it.
QzvFrame sentinel() {
    // Position and rotation are both far from zero and identity, so a reader that resets the frame
    // to a default is noticed as well as one that stores the quaternion.
    return QzvFrame(Eigen::Vector3d(7, 8, 9), Eigen::AngleAxisd(0.9, Eigen::Vector3d(1, -2, 3).normalized()).toRotationMatrix());
}

// Exact comparison is enough because sentinel() computes the same values on each call. A tolerance
// could hide a small write.
bool isSentinel(const QzvFrame& f) { return f.m_rot == sentinel().m_rot && f.m_pos == sentinel().m_pos; }

// One row per place that holds a quaternion. The read function hides how that place is parsed, so
// both tests can run the same quaternion tables over all rows.
struct Reader {
    const char* name;
    const char* element;  // named in each refusal
    // Reads a document whose quaternion is q: the status, the frame the record
    // got (sentinel when it got none) and whether the record took anything.
    std::function<QzvSt(const std::string& q, QzvFrame* got, bool* stored)> read;
};

// The document is valid apart from the TCP orientation passed in, so a refusal can be put down to
// that one element.
std::string toolFile(const std::string& tcpOrientation) {
    return "<qzv><tool_name>t</tool_name><tool_type>TOOL_RIGID</tool_type><tcp><tcp_position>0 0 0.1</tcp_position>"
           "<tcp_orientation>" + tcpOrientation + "</tcp_orientation></tcp><mass>1</mass><inertia>1 1 1 0 0 0"
           "</inertia><center_of_mass>0 0 0</center_of_mass><graphics/></qzv>";
}

// The extra text goes in as the last child of the object, which lets a caller add a feature
// without repeating the rest.
std::string sceneObject(const std::string& ori, const std::string& extra = "") {
    return "<obj><obj_name>A</obj_name><connection_type>SP_ON</connection_type><obj_parent>world</obj_parent>"
           "<pos_wrt_parent>0 0 0</pos_wrt_parent><ori_wrt_parent>" + ori + "</ori_wrt_parent>"
           "<enable_physics>0</enable_physics><frame_size>0.1</frame_size><frame_rate>10</frame_rate>" + extra + "</obj>";
}

// The map's name is read into a local and dropped; callers judge the status, the object list and
// the map's pose.
QzvSt readScene(const std::string& body, std::vector<QzvObjParams>* objs, QzvFrame* mapPose) {
    TiXmlDocument doc = docOf("<scene>" + body + "</scene>");
    std::string map;
    return QzvSceneObjectsParser().parseSceneObjects(TiXmlHandle(&doc), "objs/", objs, &map, mapPose);
}

// A complete link with plausible values in which only the orientation varies, so that no other
// field gives a reason to refuse it.
std::string linkXml(const std::string& ori) {
    return "<link><link_name>link1</link_name><joint_name>joint1</joint_name><joint_type>rz</joint_type>"
           "<parent_link_name>base</parent_link_name><position_in_parent>0 0 0.155</position_in_parent>"
           "<orientation_in_parent>" + ori + "</orientation_in_parent><mass>3.7</mass>"
           "<inertia>0.033 0.033 0.011 0 0 0.001</inertia><center_of_mass>0 -0.01 0.075</center_of_mass>"
           "<joint_max_vel>150</joint_max_vel><joint_max_torque>100</joint_max_torque>"
           "<joint_max_torque_diff>10</joint_max_torque_diff><prefer_joint_position>0</prefer_joint_position>"
           "<gravity_joint_position>0</gravity_joint_position><joint_offset>0</joint_offset>"
           "<torque_direction>1</torque_direction><joint_direction>1</joint_direction>"
           "<joint_position_mode_torque_cmd_cutoff>FREQ_100</joint_position_mode_torque_cmd_cutoff></link>";
}

// The tool readers capture dir by reference, so the TmpDir must outlive the returned vector. Both
// tests declare it before their loops for that reason.
std::vector<Reader> readers(const TmpDir& dir) {
    return {
        {"an orientation element", "ori",
         [](const std::string& q, QzvFrame* got, bool* stored) {
             TiXmlDocument doc = docOf("<e><ori>" + q + "</ori></e>");
             *got = sentinel();
             // The frame is set to the sentinel before the call, so any change to it afterwards
             // was made by parseOrientation.
             const QzvSt st = QzvParserBase().parseOrientation(TiXmlHandle(doc.RootElement()), "ori", got);
             *stored = !isSentinel(*got);
             return st;
         }},
        {"a graphic object", "orientation_in_parent",
         [](const std::string& q, QzvFrame* got, bool* stored) {
             TiXmlDocument doc = docOf("<g><obj_file><path>a.stl</path><position_in_parent>0 0 0</position_in_parent>"
                                       "<orientation_in_parent>" + q + "</orientation_in_parent><scaling>1 1 1"
                                       "</scaling></obj_file></g>");
             std::vector<GraphicParams> objs;
             // Objects are appended to a list here, so "took nothing" means that the list is still
             // empty; there is no frame to compare in that case.
             const QzvSt st = QzvParserBase().parseGraphicObjData("", TiXmlHandle(doc.RootElement()), &objs);
             *stored = !objs.empty();
             *got = objs.empty() ? sentinel() : objs[0].frameInParent;
             return st;
         }},
        {"a tool's TCP", "tcp_orientation",
         [&dir](const std::string& q, QzvFrame* got, bool* stored) {
             // parseToolConfig takes a folder and a file name rather than a document, so the text
             // has to be written to disk. Each quaternion overwrites the file of the one before.
             writeText(dir + "tcp.xml", toolFile(q));
             QzvDeviceParams tool;
             const QzvSt st = QzvToolParser().parseToolConfig(dir.str(), "tcp.xml", &tool);
             *stored = !tool.m_tcps.empty();
             *got = tool.m_tcps.empty() ? sentinel() : tool.m_tcps[0];
             return st;
         }},
        {"a tool's mounting", "orientation_in_link",
         [&dir](const std::string& q, QzvFrame* got, bool* stored) {
             // The tool's own TCP gets the identity quaternion, which leaves the mounting in the
             // list file as the only orientation under test.
             writeText(dir + "mounted.xml", toolFile("1 0 0 0"));
             writeText(dir + "toolList.cfg", "<qzv><tool><enable>1</enable><tool_config_file>mounted.xml"
                                             "</tool_config_file><link_name>link7</link_name><position_in_link>0 0 0"
                                             "</position_in_link><orientation_in_link>" + q +
                                             "</orientation_in_link></tool></qzv>");
             // Three files form a chain: main.cfg names toolList.cfg, which names mounted.xml and
             // holds the mounting pose. All three must be in place before the list is parsed.
             writeText(dir + "main.cfg", "<qzv><tool_cfg_file>toolList.cfg</tool_cfg_file></qzv>");
             std::vector<QzvDeviceParams> tools;
             const QzvSt st = QzvToolParser().parseQzvCfgToolList(dir + "main.cfg", dir.str(), false, &tools);
             *stored = !tools.empty();
             *got = tools.empty() ? sentinel() : tools[0].m_poseInLink;
             return st;
         }},
        {"a scene object", "ori_wrt_parent",
         [](const std::string& q, QzvFrame* got, bool* stored) {
             std::vector<QzvObjParams> objs;
             // The scene has no map element; this frame only fills the parameter, and the result
             // is taken from the object list.
             QzvFrame map = sentinel();
             const QzvSt st = readScene(sceneObject(q), &objs, &map);
             *stored = !objs.empty();
             *got = objs.empty() ? sentinel() : objs[0].poseWrtParent;
             return st;
         }},
        {"the scene's map", "ori_in_world",
         [](const std::string& q, QzvFrame* got, bool* stored) {
             std::vector<QzvObjParams> objs;
             *got = sentinel();
             // A valid object follows the map, so a refused map must also keep that object out of
             // the list. That is why stored looks at both the frame and the list.
             const QzvSt st = readScene("<map><name>m</name><pos_in_world>1 2 3</pos_in_world><ori_in_world>" + q +
                                            "</ori_in_world></map>" + sceneObject("1 0 0 0"),
                                        &objs, got);
             *stored = !isSentinel(*got) || !objs.empty();
             return st;
         }},
        {"a scene object's target pose", "targetPose_wrt_obj",
         [](const std::string& q, QzvFrame* got, bool* stored) {
             std::vector<QzvObjParams> objs;
             QzvFrame map;
             // The target pose is seven numbers in one element, position first: "0 0 0.5" and then
             // the quaternion. The object's own orientation is the identity, so the feature alone
             // decides the result, and a bad one must cost the whole object.
             const QzvSt st = readScene(sceneObject("1 0 0 0", "<obj_feature><feature_type>PBVS</feature_type>"
                                                               "<targetPose_wrt_obj>0 0 0.5 " + q +
                                                               "</targetPose_wrt_obj></obj_feature>"),
                                        &objs, &map);
             *stored = !objs.empty();
             *got = sentinel();
             if (!objs.empty() && !objs[0].features.empty()) {
                 // If the feature is not an ObjFeaturePose, got keeps the sentinel and the
                 // rotation check in the accepting test fails, so a wrong feature type does not
                 // pass unseen.
                 if (const auto* f = dynamic_cast<const ObjFeaturePose*>(objs[0].features[0].get())) {
                     *got = f->targetPoseWrtObj;
                 }
             }
             return st;
         }},
        {"a robot link", "orientation_in_parent",
         [](const std::string& q, QzvFrame* got, bool* stored) {
             TiXmlDocument doc = docOf(linkXml(q));
             QzvRobotLinkParams link;
             // The record is filled in place, so the sentinel goes in beforehand and is looked for
             // again after the call.
             link.poseInParent = sentinel();
             const QzvSt st = QzvParser().parseRobotLinkData(TiXmlHandle(doc.RootElement()), &link);
             *got = link.poseInParent;
             *stored = !isSentinel(link.poseInParent);
             return st;
         }},
        {"the flange", "orientation_in_link",
         [](const std::string& q, QzvFrame* got, bool* stored) {
             TiXmlDocument doc = docOf("<qzv><robot_flange><parent_link_name>link7</parent_link_name><position_in_link>"
                                       "0 0 0.035</position_in_link><orientation_in_link>" + q +
                                       "</orientation_in_link></robot_flange></qzv>");
             // The flange names link7 as its parent, so the list handed to the parser holds a link
             // of that name; the other fields of that link stay at their defaults.
             std::vector<QzvRobotLinkParams> links(1);
             links[0].linkName = "link7";
             QzvFlangeParams flange;
             flange.pose_in_link = sentinel();
             const QzvSt st = QzvParser().parseFlangeData(TiXmlHandle(doc.RootElement()), links, &flange);
             *got = flange.pose_in_link;
             *stored = !isSentinel(flange.pose_in_link);
             return st;
         }},
        {"the LED ring", "orientation_in_parent",
         [](const std::string& q, QzvFrame* got, bool* stored) {
             // The ring's graphic object has an element of the same name, orientation_in_parent.
             // It holds the identity, so only the ring's own orientation can be the one refused.
             TiXmlDocument doc = docOf("<ring><ring_name>r</ring_name><parent_link_name>link6</parent_link_name>"
                                       "<position_in_parent>0 0 0.02</position_in_parent><orientation_in_parent>" + q +
                                       "</orientation_in_parent><graphics><obj_file><path>ring.stl</path>"
                                       "<position_in_parent>0 0 0</position_in_parent><orientation_in_parent>1 0 0 0"
                                       "</orientation_in_parent><scaling>1 1 1</scaling></obj_file></graphics></ring>");
             QzvLedRingParams ring;
             ring.poseInParent = sentinel();
             const QzvSt st = QzvParser().parseLedRingParam(TiXmlHandle(doc.RootElement()), &ring);
             *got = ring.poseInParent;
             *stored = !isSentinel(ring.poseInParent);
             return st;
         }},
    };
}

}  // namespace

TEST(ConfigOrientations, HostileQuaternionsAreRefusedNamingTheElement) {
    TmpDir dir("cfg_quat");
    for (const Reader& r : readers(dir)) {
        for (const QuatCase& c : k_hostileQuaternions) {
            QzvFrame got;
            // Starts as the wrong answer, so a reader that forgets to set it fails the check. The
            // accepting test starts it at false for the same reason.
            bool stored = true;
            // The log is emptied for each quaternion; otherwise a message from an earlier case
            // could satisfy the two checks below.
            clearLog();
            EXPECT_EQ(r.read(quatText(c), &got, &stored), QZV_FAULT) << r.name << ": " << c.name;
            EXPECT_FALSE(stored) << r.name << ": " << c.name;
            EXPECT_TRUE(logContains(r.element)) << r.name << ": " << c.name;
            // Either message will do because the table is shared by all readers and a quaternion
            // can fail in two ways: a length that is not one, or a component that is not finite.
            EXPECT_TRUE(logContains("is not a unit quaternion") || logContains("holds a number that is not finite"))
                << r.name << ": " << c.name;
        }
    }
}

TEST(ConfigOrientations, UnitQuaternionsAreStoredNormalised) {
    TmpDir dir("cfg_quat_ok");
    for (const Reader& r : readers(dir)) {
        for (const QuatCase& c : k_acceptedQuaternions) {
            QzvFrame got;
            bool stored = false;
            // The assertion ends the test on a refusal, because got then holds no stored rotation
            // worth comparing.
            ASSERT_EQ(r.read(quatText(c), &got, &stored), QZV_OK) << r.name << ": " << c.name;
            EXPECT_TRUE(stored) << r.name << ": " << c.name;
            // The stored matrix is compared with the case itself, so a reader that accepts the
            // quaternion but stores another rotation, such as the sentinel's, fails here.
            EXPECT_TRUE(storedRotationOf(got.m_rot, c)) << r.name;
        }
    }
}
