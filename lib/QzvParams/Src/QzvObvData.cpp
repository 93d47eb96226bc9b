/*
 * Sizes the per-camera and per-joint state: cameras get default frames and joint vectors are
 * zeroed, while link_poses is only resized, so entries it already holds keep their values.
 */
#include "QzvObvData.h"

namespace qzv {

QzvSt QzvObvStateData::init(uint32_t cameras, uint32_t dof) {
    const Eigen::Index n = static_cast<Eigen::Index>(dof);
    camera_poses.assign(cameras, QzvFrame());

    jnt_torque_offsets.setZero(n);
    link_encoder_fit.assign(dof, SineFitParams{});

    ext_wrench_a.setZero();
    jnt_wrench_b.setZero();
    jnt_wrench_a.setZero();
    ext_wrench.setZero();

    tau_ext.setZero(n);
    tau_ext_ff.setZero(n);
    tau_ext_sum.setZero(n);

    link_poses.resize(dof);
    return QZV_OK;
}

}  // namespace qzv
