// Equipment sections: force-torque sensor, motion bar, LED rings, the
// simulator view and the robot cameras.
#include <algorithm>
#include <set>
#include <sstream>

#include "QzvLoaderShared.h"
#include "QzvParser.h"

namespace qzv {

using namespace loader;

// Reads the "force_sensor_6DOFs" section into s. The enable flag is mandatory and decides whether
// the rest is looked at: when it is true, the compensation flag, mass, inertia and centre of mass
// must all load, and when it is false the section may omit them.
QzvSt QzvParser::parseForceSensorData(const TiXmlHandle& doc, const QzvRobotData* /*robotData*/,
                                      QzvForceSensorParams* s) const {
    if (s == nullptr) return _QZV_ERROR(QZV_FAULT, "force sensor is NULL");
    const TiXmlHandle h = doc.FirstChildElement("force_sensor_6DOFs");
    if (h.ToElement() == nullptr) return _QZV_ERROR(QZV_FAULT, "did not find the configuration of 6D force sensor");
    bool enable = false;
    if (!valueOf(*this, h, "enable", &enable)) return _QZV_ERROR(QZV_FAULT, "cannot find field enable");
    // With the flag false nothing is written to s, which keeps the values it came with.
    if (enable) {
        if (!valueOf(*this, h, "enable_temp_comp", &s->enable_temp_comp)) {
            return _QZV_ERROR(QZV_FAULT, "cannot find field enable_temp_comp");
        }
        if (!valueOf(*this, h, "mass", &s->mass)) return _QZV_ERROR(QZV_FAULT, "cannot load sensor mass");
        if (!inertiaOf(*this, h, "inertia", &s->inertia)) return _QZV_ERROR(QZV_FAULT, "cannot load inertia");
        if (!vecOf(*this, h, "center_of_mass", s->center_of_mass)) {
            return _QZV_ERROR(QZV_FAULT, "cannot load center_of_mass");
        }
        // Set last, after every mandatory field has loaded, so a failed load does not newly mark
        // the sensor as enabled.
        s->enable = true;
        _QZV_INFO("force-torque sensor enabled");
    } else {
        _QZV_INFO("force-torque sensor disabled");
    }
    // Reports the flag held in s, which for a disabled sensor is the value the caller passed in
    // and not one from the file.
    if (s->enable_temp_comp) {
        _QZV_INFO("force-torque sensor temperature compensation enabled");
    } else {
        _QZV_INFO("force-torque sensor temperature compensation disabled");
    }
    return QZV_OK;
}

// Reads the "motion_bar" section: a type that must be in MotionBarTypeName and a path. The type is
// stored before the path is looked up, so a missing path returns an error with bar->type already
// changed.
QzvSt QzvParser::parseMotionBarData(const TiXmlHandle& root, QzvMotionBarParams* bar) const {
    if (bar == nullptr) return _QZV_ERROR(QZV_FAULT, "motion bar is NULL");
    const TiXmlHandle h = root.FirstChildElement("motion_bar");
    if (h.ToElement() == nullptr) return _QZV_ERROR(QZV_FAULT, "did not find the configuration of motion bar.");
    std::string type;
    if (!firstWordOf(h, "type", &type)) return _QZV_ERROR(QZV_FAULT, "did not specify the type of motion bar");
    const int32_t slot = slotOf(MotionBarTypeName, type);
    if (slot < 0) return _QZV_ERROR(QZV_FAULT, "did not implement the device control interface for [{:s}]", type);
    bar->type = slot;
    std::string path;
    if (!firstWordOf(h, "path", &path)) return _QZV_ERROR(QZV_FAULT, "did not specify the path of motion bar");
    // An empty word keeps the path that bar already had.
    if (!path.empty()) bar->path = path;
    return QZV_OK;
}

// Reads one LED ring: its name, parent link, pose in that link and graphics object. All of these
// are mandatory. Names are stored directly in r, whereas the pose is committed in one step.
QzvSt QzvParser::parseLedRingParam(const TiXmlHandle& h, QzvLedRingParams* r) const {
    if (r == nullptr) return _QZV_ERROR(QZV_FAULT);
    if (parseValue(h, "ring_name", &r->ringName) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
    if (parseValue(h, "parent_link_name", &r->parentLinkName) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
    // Position and orientation are gathered in a copy, so r does not end up with a new position
    // and an old orientation when the second read fails.
    QzvFrame inParent = r->poseInParent;
    if (parseVec(h, "position_in_parent", inParent.m_pos) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
    if (!orientationOf(*this, h, "orientation_in_parent", &inParent)) {
        return _QZV_ERROR(QZV_FAULT, "cannot load orientation in parent");
    }
    r->poseInParent = inParent;
    // TiXmlHandle passes a missing element on as a null handle, so one test on obj covers both a
    // missing "graphics" and a missing "obj_file".
    const TiXmlHandle obj = h.FirstChildElement("graphics").FirstChildElement("obj_file");
    if (obj.ToElement() == nullptr) {
        return _QZV_ERROR(QZV_FAULT, "LED ring [{:s}] has no graphics object", r->ringName);
    }
    if (parseGraphicObjData(m_configPath, obj, &r->graphics) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
    return QZV_OK;
}

// Reads the simulator view into g. The trajectory size and camera frame flag fall back to defaults
// with a warning, while at least one camera and one light are required. Cameras and lights are
// appended to the lists in g, not replaced.
QzvSt QzvParser::parseSimulatorData(const TiXmlHandle& root, QzvGraphicsData* g) const {
    if (g == nullptr) return _QZV_ERROR(QZV_FAULT, "graphics data is NULL");
    const TiXmlHandle sim = root.FirstChildElement("simulator");
    if (int size = 0; valueOf(*this, sim, "trajectory_size", &size)) {
        // A size that is present but below 1 is an error and does not fall back to the default; 1
        // is the smallest accepted value.
        if (size < 1) return _QZV_ERROR(QZV_FAULT, "trajectory size must be >= 1");
        g->trajectorySize = size;
    } else {
        _QZV_WARNING("optional param trajectory_size not found, using default value");
        g->trajectorySize = 100;
    }
    if (!valueOf(*this, sim, "env_cam_frame", &g->envCamFrame)) {
        _QZV_WARNING("optional param env_cam_frame not found, using default value");
        g->envCamFrame = false;
    }
    // Counts what this section defines instead of using g->cameras.size(), since g may already
    // hold cameras. A g with one earlier camera still fails if the section adds none.
    std::size_t cams = 0;
    (void)forEachChild(sim, "camera", [&](TiXmlElement* e) {
        const TiXmlHandle h(e);
        // The vectors below are optional: results of the reads are dropped, so a camera lacking
        // "up", for example, is still added and counted.
        GraphicsCameraParams c;
        (void)vecOf(*this, h, "pos", c.pos);
        (void)vecOf(*this, h, "target", c.target);
        (void)vecOf(*this, h, "up", c.up);
        (void)vecOf(*this, h, "clip", c.clip);
        g->cameras.push_back(c);
        ++cams;
        return QZV_OK;
    });
    std::size_t lights = 0;
    (void)forEachChild(sim, "light", [&](TiXmlElement* e) {
        const TiXmlHandle h(e);
        GraphicsLightParams l;
        (void)vecOf(*this, h, "pos", l.pos);
        (void)vecOf(*this, h, "target", l.target);
        g->lights.push_back(l);
        ++lights;
        return QZV_OK;
    });
    // Both counts are tested after both passes, so on a missing light the cameras found are
    // already in g.
    if (cams == 0) return _QZV_ERROR(QZV_FAULT, "need to define at least one graphic camera in the configuration file");
    if (lights == 0) return _QZV_ERROR(QZV_FAULT, "need to define at least one graphic light in the configuration file");
    return QZV_OK;
}

// Appends one QzvCamConfig per "robot_camera" element and finally sorts the whole list by id. Each
// camera's parent link is resolved against links, and its calibration file has to name the same
// link. Cameras are added as they are completed, so an error in the third element leaves the first
// two in the list, not yet sorted.
QzvSt QzvParser::parseCameraData(const TiXmlHandle& root, const std::vector<QzvRobotLinkParams>& links,
                                 std::vector<QzvCamConfig>* cameras) const {
    if (cameras == nullptr) return _QZV_ERROR(QZV_FAULT, "camera pointer is NULL");
    if (!has(root, "robot_camera")) return _QZV_ERROR(QZV_FAULT, "did not specify camera in the config file");
    // Holds the ids met in this call; cameras already in the vector before it are not compared.
    std::set<int32_t> seen;
    for (TiXmlElement* e = root.FirstChildElement("robot_camera").ToElement(); e;
         e = e->NextSiblingElement("robot_camera")) {
        const TiXmlHandle h(e);
        QzvCamConfig cam;
        if (parseValue(h, "enable", &cam.enable) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
        {
            std::string type;
            if (!firstWordOf(h, "camera_type", &type)) return _QZV_ERROR(QZV_FAULT, "cannot load camera type");
            const int32_t slot = slotOf(QzvCameraDataTypeName, type);
            if (slot < 0) return _QZV_ERROR(QZV_FAULT, "cannot find the camera type {:s}", type);
            cam.cameraType = slot;
        }
        const int32_t id = slotOf(QzvCameraIdName, _FirstWord(textOf(h, "camera_id")));
        // A negative id is a name that is not in the table; ids above 7 are refused even when the
        // table has a name for them.
        if (id < 0 || id > 7) {
            return _QZV_ERROR(QZV_FAULT, "Currently we only support camera_id set from CAMID_0 to CAMID_7");
        }
        // insert().second is false when the id is already in the set, which makes a repeated id an
        // error instead of a second entry.
        if (!seen.insert(id).second) return _QZV_ERROR(QZV_FAULT, "camera with id as {} is already defined.", id);
        cam.cameraId = static_cast<QzvCameraId>(id);
        std::string parent;
        if (!firstWordOf(h, "parent_link_name", &parent)) return _QZV_ERROR(QZV_FAULT, "cannot load parent link name");
        cam.parentLink = linkNamed(links, parent);
        // A null parentLink is accepted for the world, which need not be among the links. Any
        // other name without a matching link is an error.
        if (cam.parentLink == nullptr && parent != _EnumName(SpecialLinkName, SpecialLink::world)) {
            return _QZV_ERROR(QZV_FAULT, "cannot find parent link {:s}", parent);
        }
        // file is declared in the if statement and so is still in scope in the else branch, where
        // the name has been read.
        if (std::string file; !firstWordOf(h, "calibration", &file)) {
            return _QZV_ERROR(QZV_FAULT, "cannot find camera calibration file");
        } else {
            const std::string path = m_configPath + file;
            const QzvCalibrationReader* reader = nullptr;
            // The reader is chosen from the path, so this function does not depend on the format
            // of the calibration file.
            if (calibrationReader(path, &reader) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
            std::string fileLink;
            if (reader->readCamera(path, &fileLink, &cam.poseInLink) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
            // The calibration file carries its own link name along with the pose. Accepting a
            // different one would attach a pose measured in one link to another.
            if (fileLink != parent) {
                return _QZV_ERROR(QZV_FAULT,
                                  "link name should be the same with <parent_link_name> {:s} in xml file, not {:s}.",
                                  parent, fileLink);
            }
        }
        if (!vecOf(*this, h, "camera_size", cam.cameraSize)) return _QZV_ERROR(QZV_FAULT, "cannot load camera size");
        // showFrame is optional; when it is missing the camera goes on with the value it was
        // constructed with.
        if (!valueOf(*this, h, "show_frame", &cam.showFrame)) {
            _QZV_WARNING("optional param show_frame for robot_camera not found, using default value");
        }
        if (has(h, "intr_params")) {
            std::istringstream is(textOf(h, "intr_params"));
            // The zeros matter when the text is short: extraction stops at the first value it
            // cannot read and the rest stay 0. "600 600 320" gives fx 600, fy 600, cx 320 and
            // zeros for cy, width and height.
            float fx = 0, fy = 0, cx = 0, cy = 0;
            uint32_t w = 0, hgt = 0;
            is >> fx >> fy >> cx >> cy >> w >> hgt;
            cam.intrParams = CameraIntrParams(fx, fy, cx, cy, w, hgt, 0.0f);
            _QZV_INFO("cam intr params found as fx={}, fy={}, cx={}, cy={}, width={}, height={}", fx, fy, cx, cy, w, hgt);
        }
        if (valueOf(*this, h, "pyramid_size", &cam.pyramidSize)) {
            _QZV_INFO("found pyramid size: {}", cam.pyramidSize);
        }
        if (valueOf(*this, h, "solid_fov", &cam.solidFov)) {
            _QZV_INFO("solid fov flag is {}", cam.solidFov);
        }
        cameras->push_back(cam);
    }
    // Sorts earlier entries of the vector along with the new ones, so ids 2, 0, 1 come out as 0,
    // 1, 2. Ids are unique within one call, so the stable order matters just for an entry that was
    // there before with the same id.
    std::stable_sort(cameras->begin(), cameras->end(),
                     [](const QzvCamConfig& a, const QzvCamConfig& b) { return a.cameraId < b.cameraId; });
    return QZV_OK;
}

}  // namespace qzv
