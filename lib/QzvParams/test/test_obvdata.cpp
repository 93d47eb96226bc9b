/*
 * Checks the starting state, sizing and copying of the observer records, and the starting state of
 * the teach mode record. The state record is sized by init from a camera count and a joint count,
 * which are independent of each other. The tests fill the record with old content first, because
 * init treats its members differently: most of those checked are cleared, while link poses are
 * kept.
 */
#include <gtest/gtest.h>

#include "QzvObvData.h"

namespace qzv {
namespace {

TEST(QzvObvStateData, FreshRecord) {
    const QzvObvStateData s;
    EXPECT_TRUE(s.ext_wrench.isZero());
    EXPECT_TRUE(s.manipulability.transSingularValues.isZero());
    EXPECT_TRUE(s.manipulability.rotDirections.isIdentity());
    EXPECT_EQ(s.manipulability.transIndexGradient.size(), 0);
    EXPECT_TRUE(s.camera_poses.empty());
    EXPECT_TRUE(s.link_poses.empty());
    EXPECT_FALSE(s.collision_detected);
    EXPECT_EQ(s.jnt_torque_offset_state, QzvJointTorqueSensorOffsetState::Default);
    EXPECT_EQ(s.force_sensor_state, QzvForceSensorState::Uncalibrated);
    EXPECT_TRUE(s.tcp_pose.m_rot.isIdentity());
}

TEST(QzvObvStateData, InitSizesCamerasAndJoints) {
    struct Case {
        uint32_t cameras, dof;
    };
    // The cases put a zero on either side once. The four old cameras shrink in all three, and the
    // two old fits grow to 7, shrink to 0 or grow to 3.
    for (const Case c : {Case{0, 7}, Case{2, 0}, Case{1, 3}}) {
        SCOPED_TRACE(testing::Message() << c.cameras << " cameras, " << c.dof << " joints");
        QzvObvStateData s;
        // Content from earlier cycles.
        s.ext_wrench.setOnes();
        s.jnt_wrench_a.setOnes();
        s.camera_poses.resize(4);
        // Camera 0 still exists after init with one or two cameras. A plain resize would keep this
        // position, so the check below shows that old poses are really reset.
        s.camera_poses[0].m_pos.setOnes();
        s.link_poses.resize(9);
        s.link_encoder_fit.assign(2, SineFitParams(1.0, 1.0, 1.0));
        ASSERT_EQ(s.init(c.cameras, c.dof), QZV_OK);

        ASSERT_EQ(s.camera_poses.size(), c.cameras);
        for (const auto& f : s.camera_poses) EXPECT_TRUE(f.m_pos.isZero() && f.m_rot.isIdentity());
        EXPECT_EQ(s.link_poses.size(), c.dof);
        for (const Eigen::VectorXd* v : {&s.jnt_torque_offsets, &s.tau_ext, &s.tau_ext_ff, &s.tau_ext_sum}) {
            ASSERT_EQ(v->size(), c.dof);
            EXPECT_TRUE(v->isZero());
        }
        ASSERT_EQ(s.link_encoder_fit.size(), c.dof);
        // An old fit left in place would add up to 1 + 1 + 1 = 3, so the zero sum exposes it.
        for (const auto& f : s.link_encoder_fit) EXPECT_EQ(f.amplitude + f.phase + f.offset, 0.0);
        EXPECT_TRUE(s.ext_wrench.isZero());
        EXPECT_TRUE(s.jnt_wrench_a.isZero());
    }
}

// Link poses differ from camera poses: init changes their number but not the content of those that
// stay. Going from two to four keeps entry 1 and appends entries at the origin.
TEST(QzvObvStateData, InitKeepsExistingLinkPoses) {
    QzvObvStateData s;
    s.link_poses.resize(2);
    s.link_poses[1].m_pos << 1.0, 2.0, 3.0;
    ASSERT_EQ(s.init(0, 4), QZV_OK);
    ASSERT_EQ(s.link_poses.size(), 4u);
    EXPECT_EQ(s.link_poses[1].m_pos, Eigen::Vector3d(1.0, 2.0, 3.0));
    EXPECT_TRUE(s.link_poses[3].m_pos.isZero());
}

TEST(QzvObvCmdData, FreshRecordAndDeepCopy) {
    QzvObvCmdData c;
    EXPECT_FALSE(c.collision_detection);
    EXPECT_EQ(c.obv_cmd, QzvObvCmd::Idle);
    EXPECT_TRUE(c.ft_sensor_offset.isZero());
    EXPECT_TRUE(c.sine_fit_params.empty());
    EXPECT_TRUE(c.frame.m_rot.isIdentity());

    c.tau_ext_offset = Eigen::VectorXd::Ones(3);
    c.named_frames.push_back({"a", QzvFrame()});
    QzvObvCmdData copy(c);
    copy.tau_ext_offset(0) = 5.0;
    // Changes text inside a pair inside a vector, to show that the copy is independent at that
    // depth too.
    copy.named_frames[0].first = "b";
    EXPECT_EQ(c.tau_ext_offset(0), 1.0);
    EXPECT_EQ(c.named_frames[0].first, "a");
}

// The flag lists are empty here. They get their entries when the init of the enclosing QzvIOData
// runs.
TEST(QzvUITeachModeState, FreshRecord) {
    const QzvUITeachModeState t;
    EXPECT_EQ(static_cast<int>(t.mode), -1);
    EXPECT_TRUE(t.cart_enable_flags.empty());
    EXPECT_TRUE(t.joint_enable_flags.empty());
    EXPECT_EQ(t.joint_target.size(), 0);
    EXPECT_TRUE(t.cart_target.m_rot.isIdentity());
    EXPECT_TRUE(t.cartJogVel.isZero());
}

}  // namespace
}  // namespace qzv
