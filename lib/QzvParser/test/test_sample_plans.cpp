// The sample tree's global variables, plan list and demo plan, read with the
// plan-file library over the primitive specifications the loader filled.
#include <gtest/gtest.h>

#include <filesystem>

#include <Eigen/Geometry>

#include "GlobalVarFileIO.h"
#include "PlanFileIO.h"
#include "PlanVerification.h"
#include "QzvPlanParser.h"
#include "QzvValueScrambler.h"
#include "SampleTree.h"

using namespace qzv;
using namespace qzv::test;

namespace {

// What the plan files refer to, taken from the loaded configuration.
class LoadedCatalog : public PlanCatalog {
public:
    explicit LoadedCatalog(const PtParamsSet& set) : m_set(set) {
        for (const PtConfigParams& pt : set.m_ptConfigs) {
            m_specs.push_back({pt.m_name, pt.m_type, pt.m_inputParamConfigs, pt.m_outputParamConfigs,
                               pt.m_stateParamConfigs});
        }
    }
    const PrimitiveSpec* getPtCfg(const std::string& name) const override {
        for (const PrimitiveSpec& s : m_specs) {
            if (s.m_ptName == name) return &s;
        }
        return nullptr;
    }
    const ParamConfig* getGlobalVarConfig(const std::string& name) const override {
        return m_set.getGlobalVarConfig(name);
    }
    bool hasUserCoord(const std::string& name) const override { return m_set.m_userCoords.count(name) != 0; }
    bool hasWorkpieceCoord(const std::string& name) const override { return m_set.m_workCoords.count(name) != 0; }
    std::vector<StoredPlanRef> getStoredPlans() const override {
        std::vector<StoredPlanRef> out;
        for (const PlanParams& p : m_set.m_planParams) out.push_back({p.m_planName, p.m_filePath});
        return out;
    }

private:
    const PtParamsSet& m_set;
    std::vector<PrimitiveSpec> m_specs;
};

// The plan list's loader: a full path split into the plan folder and the file name.
struct PlanLoader {
    const PlanCatalog& catalog;
    QzvSt loadFromFile(const std::string& path, PlanParams* plan) const {
        const std::filesystem::path p(path);
        PlanFileIO io;
        io.m_projectDirPath = p.parent_path().string() + "/";
        return io.loadFromFile(p.filename().string(), catalog, plan);
    }
    QzvSt loadFromTarFile(const std::string& path, PlanParams* plan) const {
        PlanFileIO io;
        io.m_projectDirPath = path;
        return io.loadFromTarFile(path, catalog, plan);
    }
};

// Flange pose of the sample arm at the joint positions (degrees), from the loaded link frames.
QzvFrame flangeAt(const QzvRobotData& robot, const ParamVector7d& deg) {
    Eigen::Isometry3d t = Eigen::Isometry3d::Identity();
    for (std::size_t k = 0; k < robot.links.size(); ++k) {
        const QzvRobotLinkParams& l = robot.links[k];
        Eigen::Isometry3d step = Eigen::Isometry3d::Identity();
        step.linear() = l.poseInParent.m_rot;
        step.translation() = l.poseInParent.m_pos;
        t = t * step;
        if (l.jointIndex >= 0 && l.jointIndex < 7) {
            t.rotate(Eigen::AngleAxisd(deg[l.jointIndex] * M_PI / 180.0, Eigen::Vector3d::UnitZ()));
        }
    }
    QzvFrame f;
    f.m_pos = t * robot.flange.pose_in_link.m_pos;
    f.m_rot = t.linear() * robot.flange.pose_in_link.m_rot;
    return f;
}

class SamplePlans : public ::testing::Test {
protected:
    void SetUp() override {
        settings = std::make_unique<SampleSettings>(sampleDir(), scratch.str());
        ASSERT_EQ(loadTree(sampleDir(), nullptr, &robot, &pts), QZV_OK);
    }
    TmpDir scratch{"sample_plans"};
    std::unique_ptr<SampleSettings> settings;
    QzvRobotData robot;
    PtParamsSet pts;
};

}  // namespace

TEST_F(SamplePlans, GlobalVariablesLoad) {
    ASSERT_EQ(GlobalVarFileIO().loadFromFile(sampleDir() + "specs/", &pts.m_globalVarConfigs), QZV_OK);
    ASSERT_EQ(pts.m_globalVarConfigs.size(), 2u);
    const ParamConfig* counter = pts.getGlobalVarConfig("partCounter");
    ASSERT_NE(counter, nullptr);
    EXPECT_EQ(counter->m_type, ParamType::INT);
    const ParamConfig* home = pts.getGlobalVarConfig("homeJoints");
    ASSERT_NE(home, nullptr);
    EXPECT_EQ(home->m_type, ParamType::VEC_7d);
    EXPECT_EQ(home->m_unit, QzvUnit::deg);
    ASSERT_TRUE(home->m_data && home->m_data->m_hasData);
}

TEST_F(SamplePlans, DemoPlanLoadsAndVerifiesAgainstTheLoadedPrimitives) {
    ASSERT_EQ(GlobalVarFileIO().loadFromFile(sampleDir() + "specs/", &pts.m_globalVarConfigs), QZV_OK);
    const LoadedCatalog catalog(pts);
    PlanLoader loader{catalog};
    ASSERT_EQ(QzvPlanParser().parsePlanList(robot.plans_folder + "plans.xml", robot.plans_folder, loader,
                                            &pts.m_planParams),
              QZV_OK);
    ASSERT_EQ(pts.m_planParams.size(), 1u);
    const PlanParams& plan = pts.m_planParams[0];
    EXPECT_EQ(plan.m_planName, "demoSquare");
    EXPECT_FALSE(plan.m_planDesc.empty());

    std::vector<std::string> errors;
    EXPECT_TRUE(PlanVerification().verifyPlan(catalog, plan, errors));
    for (const std::string& e : errors) ADD_FAILURE() << e;

    // Joint moves first and last, a closed square of linear moves between them.
    std::vector<std::string> kinds;
    std::vector<QzvCoordinate> corners;
    for (const NodeConfig& n : plan.m_nodeConfigs) {
        if (n.m_ptName == "End") continue;  // the plan's end node
        kinds.push_back(n.m_ptName);
        ASSERT_EQ(n.m_paramAssignments.size(), 1u) << n.m_nodeName;
        const ParamConfig& value = n.m_paramAssignments[0].second;
        if (n.m_ptName == "MoveL") {
            QzvCoordinate c;
            ASSERT_EQ(value.m_data->getData(&c), QZV_OK);
            EXPECT_EQ(c.coordType, CoordinateType::WORLD);
            corners.push_back(c);
        }
    }
    EXPECT_EQ(kinds.front(), "MoveJ");
    EXPECT_EQ(kinds.back(), "MoveJ");
    ASSERT_EQ(corners.size(), 5u);
    EXPECT_TRUE(corners.front().frame.m_pos.isApprox(corners.back().frame.m_pos));
    // The square lies around the flange at the ready pose, with the flange's orientation.
    ParamVector7d ready;
    ASSERT_EQ(plan.m_nodeConfigs.front().m_paramAssignments[0].second.m_data->getData(&ready), QZV_OK);
    const QzvFrame flange = flangeAt(robot, ready);
    for (std::size_t i = 0; i + 1 < corners.size(); ++i) {
        EXPECT_NEAR((corners[i + 1].frame.m_pos - corners[i].frame.m_pos).norm(), 0.1, 1e-9);
        EXPECT_LT((corners[i].frame.m_pos - flange.m_pos).norm(), 0.1);
        EXPECT_TRUE(corners[i].frame.m_rot.isApprox(flange.m_rot, 1e-6));
    }

    // A node that lacks a required input of its primitive is caught.
    PlanParams broken = plan;
    broken.m_nodeConfigs[1].m_paramAssignments.clear();
    EXPECT_FALSE(PlanVerification().verifyPlan(catalog, broken, errors));
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("didn't specify the required parameter [target]"), std::string::npos) << errors[0];
}

// The plain sources of the scrambled arm driver files match what the loader reads.
TEST(SampleTree, ArmDriverSourcesMatchTheScrambledFiles) {
    const std::string dir = sampleDir() + "ARM0001/";
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir + "plain")) {
        const std::string stem = e.path().stem().string();
        const std::string plain = readText(e.path().string());
        EXPECT_FALSE(plain.empty()) << stem;
        EXPECT_EQ(zarnik::encryption::decode(readText(dir + stem + ".bin"), zarnik::encryption::getKey()), plain)
            << stem;
        ++n;
    }
    EXPECT_EQ(n, 14);  // seven joints, the five boards of the simulated arm, bub and bcb
}
