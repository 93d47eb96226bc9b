// Controller files: the tasks of a primitive's controller and the joint controller file.
#include <sstream>

#include "QzvLoaderShared.h"
#include "QzvParser.h"

namespace qzv {

using namespace loader;

// Loads the joint gains and disturbance settings from the "task" element under the root of the
// file at path, straight into rd, which must not be null. The dof is read and bounded first,
// because each later vector and the flag list are sized by it. Values are stored as they are read,
// so a failure halfway leaves the fields before it already changed.
QzvSt QzvParser::parseJointControllerFile(const std::string& path, QzvRobotData* rd) const {
    TiXmlDocument doc;
    if (const QzvSt st = loadFile(&doc, path, "controller file"); st != QZV_OK) return st;
    TiXmlHandle task = rootOf(&doc).FirstChildElement("task");
    if (!has(task, "dof")) return _QZV_ERROR(QZV_FAULT, "did not specify the task dof");
    unsigned int n = 0;
    if (parseValue(task, "dof", &n) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
    // A dof equal to k_maxDof still passes. The bound comes before the cast to int and before any
    // vector is sized by it.
    if (n > k_maxDof) return _QZV_ERROR(QZV_FAULT, "the joint controller dof {:d} is larger than {:d}", n, k_maxDof);
    const int dof = static_cast<int>(n);
    struct Vec { const char* name; Eigen::VectorXd* v; const char* msg; };
    const Vec gains[] = {{"position_kp", &rd->position_kp, "did not specify position_kp"},
                         {"position_kd", &rd->position_kd, "did not specify position_kd"},
                         {"position_ki", &rd->position_ki, "did not specify position_ki"}};
    // All three gains are mandatory, and the first one that cannot be read ends the load with its
    // own message.
    for (const Vec& g : gains) {
        if (!numbersOf(task, g.name, g.v, dof)) return _QZV_ERROR(QZV_FAULT, "{:s}", g.msg);
    }
    if (!has(task, "enable_disturbance_ff")) return _QZV_ERROR(QZV_FAULT, "did not specify enable disturbance ff");
    // Emptied because the loop below appends: a second load into the same rd with dof 7 would
    // otherwise leave 14 flags.
    rd->enable_disturbance_ff.clear();
    {
        std::istringstream is(textOf(task, "enable_disturbance_ff"));
        bool ok = true;
        // Exactly dof flags are stored, whatever the length of the text. After the first word that
        // is not an integer the rest are false, so dof 7 with "1 0 1" gives true, false, true and
        // four times false. Any nonzero number counts as true.
        for (int i = 0; i < dof; ++i) {
            long long v = 0;
            if (ok && !(is >> v)) ok = false;
            rd->enable_disturbance_ff.push_back(ok && v != 0);
        }
    }
    rd->disturbance_cutoff.clear();
    if (parseVecOfStringElements(task, "disturbance_cutoff", &rd->disturbance_cutoff) != QZV_OK) {
        return _QZV_ERROR(QZV_FAULT);
    }
    if (!numbersOf(task, "max_disturbance_torque", &rd->max_disturbance_torque, dof)) {
        return _QZV_ERROR(QZV_FAULT, "did not specify max disturbance");
    }
    return QZV_OK;
}

// Fills t from one "task" element; parsePtDataGuarded calls it for each such child of a primitive.
// Name, type, dof, priority and kp are mandatory, the remaining fields optional.
QzvSt QzvParser::parseCtrlTaskParams(const TiXmlHandle& h, QzvTaskParams* t) const {
    if (t == nullptr) return _QZV_ERROR(QZV_FAULT);
    if (!firstWordOf(h, "task_name", &t->name)) return _QZV_ERROR(QZV_FAULT, "did not specify the task name");
    {
        std::string word;
        if (!firstWordOf(h, "task_type", &word)) return _QZV_ERROR(QZV_FAULT, "did not specify the task type");
        // The position in the name table is cast to the enum below, so the order of
        // QzvTaskTypeName has to match the values of QzvTaskType.
        const int32_t slot = slotOf(QzvTaskTypeName, word);
        if (slot < 0) {
            (void)_QZV_ERROR(QZV_FAULT, "cannot find the task type {:s}", word);
            return _QZV_ERROR(QZV_FAULT);
        }
        t->type = static_cast<QzvTaskType>(slot);
    }
    (void)firstWordOf(h, "link_name", &t->linkName);
    // Read into a temporary so that posInParent is replaced only when numbersOf succeeds with
    // three numbers.
    if (Eigen::VectorXd v; numbersOf(h, "pos_in_parent", &v, 3)) t->posInParent = v;
    if (!valueOf(*this, h, "dof", &t->dof)) return _QZV_ERROR(QZV_FAULT, "did not specify the task dof");
    if (t->dof > k_maxDof) return _QZV_ERROR(QZV_FAULT, "the task dof {:d} is larger than {:d}", t->dof, k_maxDof);
    if (!valueOf(*this, h, "priority", &t->priority)) return _QZV_ERROR(QZV_FAULT, "did not specify the task priority");
    const int n = static_cast<int>(t->dof);
    t->kp = Eigen::VectorXd::Zero(n);
    if (!numbersOf(h, "kp", &t->kp, n)) return _QZV_ERROR(QZV_FAULT, "did not specify the kp");
    // zerosWhenAbsent separates two kinds of optional vector. With dof 6, a missing kv, ki or
    // max_iForce becomes six zeros, while a missing force, cop or deadband vector is not filled in
    // here and raises no error.
    struct V { const char* name; Eigen::VectorXd* v; bool zerosWhenAbsent; };
    const V vecs[] = {{"kv", &t->kv, true},           {"ki", &t->ki, true},
                      {"force_kp", &t->forceKp, false}, {"force_kv", &t->forceKv, false},
                      {"force_ki", &t->forceKi, false}, {"cop_kp", &t->copKp, false},
                      {"cop_kv", &t->copKv, false},     {"cop_ki", &t->copKi, false},
                      {"max_iForce", &t->maxIForce, true}, {"forceDeadband", &t->forceDeadband, false}};
    for (const V& v : vecs) {
        if (!numbersOf(h, v.name, v.v, n) && v.zerosWhenAbsent) {
            *v.v = Eigen::VectorXd::Zero(n);
        }
    }
    (void)valueOf(*this, h, "friction_compensation", &t->frictionCompensation);
    return QZV_OK;
}

}  // namespace qzv
