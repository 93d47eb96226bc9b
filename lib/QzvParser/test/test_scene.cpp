#include <gtest/gtest.h>

#include "ParserTestUtil.h"
#include "QzvSceneObjectsParser.h"

using namespace qzv;
using namespace qzv::test;

namespace {

std::string obj(const std::string& name, const std::string& parent, const std::string& pos,
                const std::string& ori = "1 0 0 0", const std::string& extra = "") {
    return "<obj><obj_name>" + name + "</obj_name><connection_type>SP_ON</connection_type><obj_parent>" + parent +
           "</obj_parent><pos_wrt_parent>" + pos + "</pos_wrt_parent><ori_wrt_parent>" + ori +
           "</ori_wrt_parent><enable_physics>0</enable_physics><frame_size>0.1</frame_size><frame_rate>10</frame_rate>" +
           extra + "</obj>";
}

QzvSt readScene(const std::string& body, std::vector<QzvObjParams>* objs, std::string* map = nullptr,
                QzvFrame* pose = nullptr) {
    TiXmlDocument doc = docOf("<scene>" + body + "</scene>");
    std::string m;
    QzvFrame p;
    return QzvSceneObjectsParser().parseSceneObjects(TiXmlHandle(&doc), "objs/", objs, map ? map : &m, pose ? pose : &p);
}

}  // namespace

TEST(SceneParser, WorldPosesThroughParentChains) {
    const double s = std::sqrt(0.5);
    const std::string rotZ90 = std::to_string(s) + " 0 0 " + std::to_string(s);
    std::vector<QzvObjParams> objs;
    // C is listed before its parents.
    ASSERT_EQ(readScene(obj("C", "B", "1 0 0") + obj("A", "world", "1 0 0") + obj("B", "A", "0 1 0", rotZ90), &objs),
              QZV_OK);
    ASSERT_EQ(objs.size(), 3u);
    EXPECT_TRUE(objs[0].poseWrd.m_pos.isApprox(Eigen::Vector3d(1, 2, 0), 1e-6)) << objs[0].poseWrd.m_pos.transpose();
    EXPECT_EQ(objs[1].poseWrd.m_pos, objs[1].poseWrtParent.m_pos);
    EXPECT_EQ(objs[0].frameRate, 10.0);

    objs.clear();
    clearLog();
    EXPECT_EQ(readScene(obj("A", "nobody", "0 0 0"), &objs), QZV_FAULT);
    EXPECT_TRUE(logContains("cannot find the parent [nobody]"));
    // Cycles never reach the world: refused instead of followed.
    for (const std::string& scene : {obj("A", "A", "0 0 0"), obj("A", "B", "0 0 0") + obj("B", "A", "0 0 0")}) {
        objs.clear();
        clearLog();
        EXPECT_EQ(readScene(scene, &objs), QZV_FAULT);
        EXPECT_TRUE(logContains("does not reach the world"));
    }
    // Two objects of one name: children attach to the first.
    objs.clear();
    ASSERT_EQ(readScene(obj("A", "world", "1 0 0") + obj("A", "world", "5 0 0") + obj("K", "A", "0 0 1"), &objs), QZV_OK);
    EXPECT_EQ(objs[2].poseWrd.m_pos, Eigen::Vector3d(1, 0, 1));
}

TEST(SceneParser, ObjectElementsDefaultsAndFailures) {
    std::vector<QzvObjParams> objs;
    const std::string bare =
        "<obj><obj_name>P</obj_name><connection_type>SP_TOP</connection_type><obj_parent>world</obj_parent>"
        "<pos_wrt_parent>0 0 0</pos_wrt_parent><ori_wrt_parent>1 0 0 0</ori_wrt_parent>"
        "<enable_physics>0</enable_physics></obj>";
    clearLog();
    ASSERT_EQ(readScene(bare, &objs), QZV_OK);
    EXPECT_EQ(objs[0].mass, 0.0);
    EXPECT_EQ(objs[0].frameSize, 0.05);
    EXPECT_EQ(objs[0].frameRate, 30.0);
    EXPECT_EQ(objs[0].connectionType, 2);
    EXPECT_TRUE(logContains("Optional parameter frame size not found for object P, setting it to default value 0.05"));
    EXPECT_TRUE(logContains("Optional parameter frame frequency not found for object P, setting it to default value 30"));
    struct Case { std::string scene; const char* msg; };
    const Case cases[] = {
        {"<map><name>m</name><pos_in_world>0 0 0</pos_in_world><ori_in_world>1 0 0 0</ori_in_world></map>",
         "Scene file does not exist"},
        {"<obj><connection_type>SP_ON</connection_type></obj>", "no object name found"},
        {"<obj><obj_name>X</obj_name><connection_type>SP_SIDE</connection_type></obj>", "unknown connection type [SP_SIDE]"},
    };
    for (const Case& c : cases) {
        objs.clear();
        clearLog();
        EXPECT_EQ(readScene(c.scene, &objs), QZV_FAULT) << c.scene;
        EXPECT_TRUE(logContains(c.msg)) << c.msg;
    }
    std::string physics = bare;
    physics.replace(physics.find("<enable_physics>0"), 17, "<enable_physics>1");
    objs.clear();
    clearLog();
    EXPECT_EQ(readScene(obj("OK", "world", "0 0 0") + physics, &objs), QZV_FAULT);
    EXPECT_TRUE(logContains("Undefined mass element for physics object: P"));
    EXPECT_EQ(objs.size(), 1u);  // the objects read before stay
}

TEST(SceneParser, SceneFileElementAndMap) {
    TmpDir dir("scene_file");
    writeText(dir + "plant.xml",
              "<scene><map><name>plant.map</name><pos_in_world>1 2 3</pos_in_world><ori_in_world>1 0 0 0"
              "</ori_in_world></map>" + obj("A", "world", "0 0 1") + "</scene>");
    QzvSceneObjectsParser p;
    std::string sceneName = "untouched", mapPath = "untouched";
    QzvFrame mapPose;
    std::vector<QzvObjParams> objs;
    TiXmlDocument none = docOf("<qzv/>");
    ASSERT_EQ(p.parseSceneFileElement(TiXmlHandle(none.RootElement()), dir.str(), "o/", &sceneName, &objs, &mapPath,
                                      &mapPose), QZV_OK);
    EXPECT_EQ(sceneName, "untouched");
    EXPECT_TRUE(objs.empty());
    TiXmlDocument main = docOf("<qzv><scene_file>plant.xml extra</scene_file></qzv>");
    ASSERT_EQ(p.parseSceneFileElement(TiXmlHandle(main.RootElement()), dir.str(), "o/", &sceneName, &objs, &mapPath,
                                      &mapPose), QZV_OK);
    EXPECT_EQ(sceneName, "plant.xml");
    EXPECT_EQ(mapPath, dir + "maps/plant.map");
    EXPECT_EQ(mapPose.m_pos, Eigen::Vector3d(1, 2, 3));
    ASSERT_EQ(objs.size(), 1u);
    TiXmlDocument missing = docOf("<qzv><scene_file>gone.xml</scene_file></qzv>");
    clearLog();
    EXPECT_EQ(p.parseSceneFileElement(TiXmlHandle(missing.RootElement()), dir.str(), "o/", &sceneName, &objs, &mapPath,
                                      &mapPose), QZV_FAULT);
    EXPECT_TRUE(logContains("Could not open scene file " + (dir + "gone.xml")));
}

TEST(SceneParser, FeaturesAndMotions) {
    const std::string features =
        "<obj_feature><feature_type>LINE</feature_type><pos1_wrt_obj>0 0 0</pos1_wrt_obj><pos2_wrt_obj>1 0 0"
        "</pos2_wrt_obj><sim_target_img_pos1>1 2</sim_target_img_pos1><sim_target_img_pos2>3 4</sim_target_img_pos2>"
        "</obj_feature><obj_feature><feature_type>POINT</feature_type><pos_wrt_obj>0 0 1</pos_wrt_obj>"
        "<sim_target_img_pos>5 6</sim_target_img_pos></obj_feature><obj_feature><feature_type>PBVS</feature_type>"
        "<targetPose_wrt_obj>0 0 0.5 1 0 0 0</targetPose_wrt_obj><oriNoise>90</oriNoise></obj_feature>";
    const std::string motion =
        "<obj_motion><motion_type>SHUTTLE</motion_type><vel>0.1</vel><wVel>180</wVel>"
        "<endPose1_wrt_obj>1 0 0 1 0 0 0</endPose1_wrt_obj><endPose2_wrt_obj>2 0 0 1 0 0 0</endPose2_wrt_obj></obj_motion>";
    std::vector<QzvObjParams> objs;
    ASSERT_EQ(readScene(obj("A", "world", "0 0 0", "1 0 0 0", features + motion) + obj("B", "world", "0 0 0"), &objs),
              QZV_OK);
    const auto& f = objs[0].features;
    ASSERT_EQ(f.size(), 3u);
    EXPECT_EQ(f[0]->type, 4);
    EXPECT_EQ(f[1]->type, 3);
    EXPECT_EQ(f[2]->type, 2);
    const auto* line = dynamic_cast<const ObjFeatureLine*>(f[0].get());
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->imgNoise1, 0);
    EXPECT_EQ(line->simTargetImgPos2, Eigen::Vector2d(3, 4));
    EXPECT_EQ(dynamic_cast<const ObjFeaturePoint*>(f[1].get())->imgNoise, 0);
    EXPECT_DOUBLE_EQ(dynamic_cast<const ObjFeaturePBVS*>(f[2].get())->oriNoise, 1.5707963267948966);
    const auto* shuttle = dynamic_cast<const ObjMotionShuttle*>(objs[0].motion.get());
    ASSERT_NE(shuttle, nullptr);
    EXPECT_EQ(shuttle->m_vel, 0.1);
    EXPECT_DOUBLE_EQ(shuttle->m_wVel, 3.141592653589793);
    EXPECT_EQ(shuttle->m_goal.m_pos, Eigen::Vector3d(1, 0, 0));
    EXPECT_EQ(shuttle->m_endPose2.m_pos, Eigen::Vector3d(2, 0, 0));
    EXPECT_TRUE(objs[1].features.empty());
    EXPECT_EQ(objs[1].motion, nullptr);
    // Copies share the feature and motion objects.
    const QzvObjParams copy = objs[0];
    EXPECT_EQ(copy.features[0].get(), objs[0].features[0].get());
    EXPECT_EQ(copy.motion.get(), objs[0].motion.get());

    struct Case { std::string extra; const char* msg; };
    const Case cases[] = {
        {"<obj_motion><motion_type>SHUTTLE</motion_type><endPose1_wrt_obj>1 0 0 1 0 0 0</endPose1_wrt_obj></obj_motion>",
         "no object endPose found"},
        {"<obj_motion><motion_type>TCP</motion_type><targetPose_wrt_obj>1 0 0 1 0 0 0</targetPose_wrt_obj></obj_motion>",
         "no object target pose found"},
        {"<obj_motion><motion_type>UNKNOWN</motion_type></obj_motion>", "unknown motion type [UNKNOWN]"},
        {"<obj_feature><feature_type>VISUALTRACK</feature_type></obj_feature>", "no target pose for visual track"},
        {"<obj_feature><feature_type>POINT</feature_type><pos_wrt_obj>0 0 0</pos_wrt_obj></obj_feature>",
         "no feature target found"},
        {"<obj_feature><feature_type>LINE</feature_type><pos1_wrt_obj>0 0 0</pos1_wrt_obj></obj_feature>",
         "no line feature vertex found"},
        {"<obj_feature><feature_type>CIRCLE</feature_type></obj_feature>", "unknown feature type [CIRCLE]"},
    };
    for (const Case& c : cases) {
        objs.clear();
        clearLog();
        EXPECT_EQ(readScene(obj("A", "world", "0 0 0", "1 0 0 0", c.extra), &objs), QZV_FAULT) << c.extra;
        EXPECT_TRUE(logContains(c.msg)) << c.msg;
    }
    objs.clear();
    ASSERT_EQ(readScene(obj("A", "world", "0 0 0", "1 0 0 0",
                            "<obj_motion><motion_type>TCP</motion_type><targetPose_wrt_tcp>0 0 0.2 1 0 0 0"
                            "</targetPose_wrt_tcp></obj_motion>"), &objs), QZV_OK);
    EXPECT_EQ(dynamic_cast<const ObjMotionTcp*>(objs[0].motion.get())->m_offset.m_pos, Eigen::Vector3d(0, 0, 0.2));
}
