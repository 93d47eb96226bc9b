/*
 * Turns scene XML into a list of QzvObjParams, with features, motion and world pose, plus an
 * optional map name and pose. parseSceneFileElement and parseScene both load a document and hand
 * it to parseSceneObjects, which reads the obj elements first and only then walks the parent
 * chains, so an object may stand in the file before its parent. Type names become slot numbers
 * through the name tables; a factory turns the number into an object, which the parse function
 * casts to its concrete type and fills. The first failure ends the parse, so the object list may
 * then be partly filled.
 */
#include "QzvSceneObjectsParser.h"

#include "QzvXmlLoad.h"

#include "QzvNameTables.h"

namespace qzv {
namespace {

// Pi / 180. Angles in the file are in degrees and kept in radians: a wVel of 90 becomes about
// 1.5708.
constexpr double k_degToRad = 0.017453292519943295;
constexpr double k_defaultFrameSize = 0.05;
constexpr double k_defaultFrameRate = 30.0;

// A pose (x, y, z, qw, qx, qy, qz) from a child element; false when it is
// missing or not a pose (a quaternion that is not a unit quaternion is
// reported), the frame then unchanged.
bool readPose(const QzvParserBase& p, const TiXmlHandle& h, const char* name, QzvFrame* frame) {
    // A missing element is left unreported here; the caller knows which pose was required and
    // names it in its own error.
    if (h.FirstChildElement(name).ToElement() == nullptr) return false;
    Vector7d v;
    // Starts as the identity pose: position zero, and the quaternion with w first, so the 1 stands
    // in slot 3.
    v << 0, 0, 0, 1, 0, 0, 0;
    if (p.parseVec(h, name, v) != QZV_OK) return false;
    QzvFrame f;
    // tail<4> is (qw, qx, qy, qz). The check runs on a local frame, which is copied to the
    // caller's only after it has passed.
    if (!f.setUnitRotVec(v.tail<4>())) {
        (void)_QZV_ERROR(QZV_FAULT, "{:s} quaternion ({}, {}, {}, {}) is not a unit quaternion", name, v[3], v[4], v[5],
                         v[6]);
        return false;
    }
    f.m_pos = v.head<3>();
    *frame = f;
    return true;
}

template <typename T>
void readOptional(const QzvParserBase& p, const TiXmlHandle& h, const char* name, T* value) {
    // An absent element keeps whatever the caller put in *value, so defaults must be set before
    // the call. The status is dropped: an optional element does not stop the parse.
    if (h.FirstChildElement(name).ToElement() != nullptr) (void)p.parseValue(h, name, value);
}

bool has(const TiXmlHandle& h, const char* name) { return h.FirstChildElement(name).ToElement() != nullptr; }

}  // namespace

ObjFeatureFactory& ObjFeatureFactory::getInstance() {
    // Built on the first call and shared from then on; the language makes this initialisation
    // thread-safe.
    static ObjFeatureFactory factory;
    return factory;
}

std::shared_ptr<ObjFeatureBase> ObjFeatureFactory::create(std::int32_t type) const {
    // These numbers are the slots of ObjFeatureTypeName. The switch in parseObjectFeatures casts
    // by the same numbers, so a new type needs its name, a case here and a case there. Null tells
    // the caller that the type is unknown.
    switch (type) {
        case 1: return std::make_shared<ObjFeatureVisualTrack>();
        case 2: return std::make_shared<ObjFeaturePBVS>();
        case 3: return std::make_shared<ObjFeaturePoint>();
        case 4: return std::make_shared<ObjFeatureLine>();
        default: return nullptr;
    }
}

ObjMotionFactory& ObjMotionFactory::getInstance() {
    static ObjMotionFactory factory;
    return factory;
}

std::shared_ptr<ObjMotionBase> ObjMotionFactory::create(std::int32_t type) const {
    // Not only 1 but any number other than 2 and 3 gives a PTP motion, never null. An unknown name
    // must therefore be refused before the call, as parseObjectMotion does.
    if (type == 2) return std::make_shared<ObjMotionTcp>();
    if (type == 3) return std::make_shared<ObjMotionShuttle>();
    return std::make_shared<ObjMotionPTP>();
}

QzvSt QzvSceneObjectsParser::parseSceneFileElement(const TiXmlHandle& root, const std::string& scenesDir,
                                                   const std::string& objectsDir, std::string* sceneFileName,
                                                   std::vector<QzvObjParams>* sceneObjects, std::string* mapPath,
                                                   QzvFrame* mapPose) {
    const TiXmlElement* sceneFile = root.FirstChildElement("scene_file").ToElement();
    // A configuration without a scene is valid: it returns OK with the outputs untouched. Since
    // this test comes before the null checks, null outputs are an error only when a scene is
    // named.
    if (sceneFile == nullptr) return QZV_OK;
    if (sceneFileName == nullptr || sceneObjects == nullptr || mapPath == nullptr || mapPose == nullptr) {
        return _QZV_ERROR(QZV_FAULT, "Invalid input params");
    }
    *sceneFileName = _FirstWord(_ElementText(sceneFile));
    // Plain joining, so scenesDir must end in a separator: "/data/scenes/" and "lab.xml" give
    // "/data/scenes/lab.xml".
    const std::string path = scenesDir + *sceneFileName;
    TiXmlDocument doc;
    std::string why;
    if (parser::_LoadXmlFile(path, &doc, &why) != QZV_OK) {
        return _QZV_ERROR(QZV_FAULT, "Could not open scene file {:s}: {:s}", path, why);
    }
    const QzvSt st = parseSceneObjects(TiXmlHandle(&doc), objectsDir, sceneObjects, mapPath, mapPose);
    if (st != QZV_OK) return _QZV_ERROR(st);
    // An empty path means that the scene has no map. parseSceneObjects does not write mapPath in
    // that case, so the caller should pass it in empty; text already in it would get the folder
    // prefix as well.
    if (!mapPath->empty()) *mapPath = scenesDir + k_mapsFolder + *mapPath;
    return QZV_OK;
}

// Unlike parseSceneFileElement, this returns the map name as the scene gives it, without the
// scenes or maps folder in front.
QzvSt QzvSceneObjectsParser::parseScene(const std::string& dir, const std::string& objectsDir,
                                        const std::string& fileName, std::vector<QzvObjParams>* objects,
                                        std::string* mapName, QzvFrame* mapPose) const {
    const std::string path = dir + fileName;
    TiXmlDocument doc;
    std::string why;
    if (parser::_LoadXmlFile(path, &doc, &why) != QZV_OK) {
        return _QZV_ERROR(QZV_FAULT, "Could not open config file {:s}: {:s}", path, why);
    }
    _QZV_INFO("successfully loaded configuration file [{:s}]", path);
    const QzvSt st = parseSceneObjects(TiXmlHandle(&doc), objectsDir, objects, mapName, mapPose);
    if (st != QZV_OK) return _QZV_ERROR(st);
    return QZV_OK;
}

// Appends to the list without clearing it. Objects already there can serve as parents for the new
// ones, and the last loop works out their world poses again too. Map name and pose are written
// only when the scene has a map element.
QzvSt QzvSceneObjectsParser::parseSceneObjects(const TiXmlHandle& docHandle, const std::string& objectsDir,
                                               std::vector<QzvObjParams>* objects, std::string* mapName,
                                               QzvFrame* mapPose) const {
    if (objects == nullptr || mapName == nullptr || mapPose == nullptr) {
        return _QZV_ERROR(QZV_FAULT, "Invalid input params");
    }
    TiXmlHandle scene = docHandle.FirstChildElement("scene");
    TiXmlHandle map = scene.FirstChildElement("map");
    if (map.ToElement() != nullptr) {
        // Name and pose are taken together, once the orientation is a rotation.
        std::string name;
        QzvFrame pose = *mapPose;
        QzvSt st = parseValue(map, "name", &name);
        if (st != QZV_OK) return _QZV_ERROR(st);
        if (!has(map, "pos_in_world")) return _QZV_ERROR(QZV_FAULT, "no object position found");
        if (!has(map, "ori_in_world")) return _QZV_ERROR(QZV_FAULT, "no object orientation found");
        (void)parseVec(map, "pos_in_world", pose.m_pos);
        st = parseOrientation(map, "ori_in_world", &pose);
        if (st != QZV_OK) return _QZV_ERROR(st, "the map [{:s}] has no valid orientation", name);
        *mapName = name;
        *mapPose = pose;
    }
    TiXmlElement* obj = scene.FirstChildElement("obj").ToElement();
    // Handles pass a missing element on as null, so a document without a scene element ends here
    // too. A scene needs at least one obj; by now the map outputs may already be set.
    if (obj == nullptr) return _QZV_ERROR(QZV_FAULT, "Scene file does not exist");
    for (; obj != nullptr; obj = obj->NextSiblingElement("obj")) {
        TiXmlHandle h(obj);
        QzvObjParams o;
        // Required elements are tested with has() first, so each missing one gets its own message;
        // optional ones fall back to a default further down.
        if (!has(h, "obj_name")) return _QZV_ERROR(QZV_FAULT, "no object name found");
        (void)parseValue(h, "obj_name", &o.name);
        if (has(h, "graphics")) {
            const QzvSt st = parseGraphicObjData(objectsDir, h.FirstChildElement("graphics"), &o.graphics);
            if (st != QZV_OK) return _QZV_ERROR(st);
        }
        if (!has(h, "connection_type")) return _QZV_ERROR(QZV_FAULT, "no object connection found");
        std::string connection;
        (void)parseValue(h, "connection_type", &connection);
        const auto it = ConnectionType.find(connection);
        if (it == ConnectionType.end()) {
            return _QZV_ERROR(QZV_FAULT, "unknown connection type [{}] of object [{}]", connection, o.name);
        }
        o.connectionType = static_cast<std::int32_t>(it->second);
        if (!has(h, "obj_parent")) return _QZV_ERROR(QZV_FAULT, "no parent object name found");
        (void)parseValue(h, "obj_parent", &o.parentName);
        if (!has(h, "pos_wrt_parent")) return _QZV_ERROR(QZV_FAULT, "no object position found");
        if (!has(h, "ori_wrt_parent")) return _QZV_ERROR(QZV_FAULT, "no object orientation found");
        (void)parseVec(h, "pos_wrt_parent", o.poseWrtParent.m_pos);
        const QzvSt ori = parseOrientation(h, "ori_wrt_parent", &o.poseWrtParent);
        if (ori != QZV_OK) return _QZV_ERROR(ori, "object [{:s}] has no valid orientation", o.name);
        if (!has(h, "enable_physics")) return _QZV_ERROR(QZV_FAULT, "no object physics found");
        double physics = 0.0;
        (void)parseValue(h, "enable_physics", &physics);
        // Read as a number, with anything other than zero meaning on: 1 and 0.5 both enable
        // physics, 0 disables it.
        o.enablePhysics = (physics != 0.0);
        // Mass is required only with physics on. Without physics a missing mass is accepted and
        // o.mass keeps its initial value.
        if (has(h, "object_mass")) {
            (void)parseValue(h, "object_mass", &o.mass);
        } else if (o.enablePhysics) {
            return _QZV_ERROR(QZV_FAULT, "Undefined mass element for physics object: {:s}", o.name);
        }
        if (has(h, "frame_size")) {
            (void)parseValue(h, "frame_size", &o.frameSize);
        } else {
            o.frameSize = k_defaultFrameSize;
            _QZV_WARNING("Optional parameter frame size not found for object {}, setting it to default value {}",
                         o.name, k_defaultFrameSize);
        }
        if (has(h, "frame_rate")) {
            (void)parseValue(h, "frame_rate", &o.frameRate);
            // Written as a negated comparison so that NaN is refused along with 0 and negative
            // rates. The default of 30 needs no such test.
            if (!(o.frameRate > 0.0)) {
                return _QZV_ERROR(QZV_FAULT, "frame rate of object [{}] must be greater than 0", o.name);
            }
        } else {
            o.frameRate = k_defaultFrameRate;
            _QZV_WARNING("Optional parameter frame frequency not found for object {}, setting it to default value {}",
                         o.name, k_defaultFrameRate);
        }
        QzvSt st = parseObjectFeatures(h, &o.features);
        // Motion is parsed only after the features succeeded, so st holds the first failure of the
        // two.
        if (st == QZV_OK) st = parseObjectMotion(h, &o.motion);
        if (st != QZV_OK) return _QZV_ERROR(st);
        objects->push_back(std::move(o));
    }
    // Runs after the whole list is built, when nothing is appended any more and references into it
    // stay valid. The order of the objects does not matter, because each pose is computed from the
    // poseWrtParent values alone, never from another object's poseWrd.
    for (QzvObjParams& o : *objects) {
        const QzvSt st = computeObjectPoseWrd(*objects, o, &o.poseWrd);
        if (st != QZV_OK) return _QZV_ERROR(st);
    }
    return QZV_OK;
}

// Climbs from the object to the world by parent name, then multiplies the relative poses back
// down. For a cup on a table that stands in the world, the result is table pose * cup pose; the
// product is not commutative, so the parent stays on the left.
QzvSt QzvSceneObjectsParser::computeObjectPoseWrd(const std::vector<QzvObjParams>& objects,
                                                  const QzvObjParams& object, QzvFrame* poseWrd) const {
    if (poseWrd == nullptr) return _QZV_ERROR(QZV_FAULT, "Invalid input params");
    // The world is known by this name alone and needs no entry in the object list; the climb ends
    // at the object whose parent it is.
    const std::string_view world = SpecialLinkName[5];
    // The chain from the object up to the world; a chain longer than the list
    // has passed some object twice.
    std::vector<const QzvObjParams*> chain{&object};
    while (chain.back()->parentName != world) {
        const std::string& parentName = chain.back()->parentName;
        const QzvObjParams* parent = nullptr;
        for (const QzvObjParams& o : objects) {
            // With duplicate names the first object in the list is taken as the parent.
            if (o.name == parentName) {
                parent = &o;
                break;
            }
        }
        if (parent == nullptr) return _QZV_ERROR(QZV_FAULT, "cannot find the parent [{:s}]", parentName);
        // Stops a cycle. With two objects that are each other's parent, the chain grows to A, B,
        // A, and at size 3 > 2 the error is returned. A valid chain of listed objects has at most
        // as many links as the list, so it never gets here with more.
        if (chain.size() > objects.size()) {
            return _QZV_ERROR(QZV_FAULT, "the parent chain of object [{:s}] does not reach the world", object.name);
        }
        chain.push_back(parent);
    }
    // The last link hangs directly on the world, so its relative pose is already a world pose.
    // With a chain of one, the loop below does not run.
    QzvFrame pose = chain.back()->poseWrtParent;
    for (auto it = chain.rbegin() + 1; it != chain.rend(); ++it) pose = pose * (*it)->poseWrtParent;
    *poseWrd = pose;
    return QZV_OK;
}

QzvSt QzvSceneObjectsParser::parseObjectFeatures(const TiXmlHandle& obj,
                                                 std::vector<std::shared_ptr<ObjFeatureBase>>* features) const {
    if (features == nullptr) return _QZV_ERROR(QZV_FAULT, "Invalid input params");
    // Replaces the list, unlike parseSceneObjects, which appends.
    features->clear();
    for (TiXmlElement* e = obj.FirstChildElement("obj_feature").ToElement(); e != nullptr;
         e = e->NextSiblingElement("obj_feature")) {
        TiXmlHandle h(e);
        std::string typeName;
        QzvSt st = parseString(h, "feature_type", &typeName);
        if (st != QZV_OK) return _QZV_ERROR(st);
        const std::int32_t type = _FindNameSlot(ObjFeatureTypeName, typeName);
        std::shared_ptr<ObjFeatureBase> feature = ObjFeatureFactory::getInstance().create(type);
        // Any slot outside 1 to 4 yields null from the factory and is reported with the text found
        // in the file.
        if (!feature) return _QZV_ERROR(QZV_FAULT, "unknown feature type [{}]", typeName);
        // The list and the local pointer share one object, so the fields filled below show up in
        // the list. After an error the list still holds this feature, incomplete.
        features->push_back(feature);
        switch (type) {
            case 1:
            case 2: {
                // Both pose types are filled through their common base. static_cast checks nothing
                // at run time, so the type number must match what the factory built.
                auto* f = static_cast<ObjFeaturePose*>(feature.get());
                if (!readPose(*this, h, "targetPose_wrt_obj", &f->targetPoseWrtObj)) {
                    return _QZV_ERROR(QZV_FAULT, type == 1 ? "no target pose for visual track" : "no target pose for PBVS");
                }
                readOptional(*this, h, "posNoise", &f->posNoise);
                readOptional(*this, h, "oriNoise", &f->oriNoise);
                // Applied whether or not oriNoise was in the file, so the field's initial value
                // counts as degrees too.
                f->oriNoise *= k_degToRad;
                break;
            }
            case 3: {
                auto* f = static_cast<ObjFeaturePoint*>(feature.get());
                if (!has(h, "pos_wrt_obj")) return _QZV_ERROR(QZV_FAULT, "no feature position found");
                (void)parseVec(h, "pos_wrt_obj", f->posWrtObj);
                readOptional(*this, h, "imgNoise", &f->imgNoise);
                if (!has(h, "sim_target_img_pos")) return _QZV_ERROR(QZV_FAULT, "no feature target found");
                (void)parseVec(h, "sim_target_img_pos", f->simTargetImgPos);
                break;
            }
            // Only type 4 gets here, as the factory returned null for anything outside 1 to 4.
            default: {
                auto* f = static_cast<ObjFeatureLine*>(feature.get());
                if (!has(h, "pos1_wrt_obj") || !has(h, "pos2_wrt_obj")) {
                    return _QZV_ERROR(QZV_FAULT, "no line feature vertex found");
                }
                (void)parseVec(h, "pos1_wrt_obj", f->pos1WrtObj);
                (void)parseVec(h, "pos2_wrt_obj", f->pos2WrtObj);
                readOptional(*this, h, "imgNoise1", &f->imgNoise1);
                readOptional(*this, h, "imgNoise2", &f->imgNoise2);
                if (!has(h, "sim_target_img_pos1") || !has(h, "sim_target_img_pos2")) {
                    return _QZV_ERROR(QZV_FAULT, "no target line feature vertex found");
                }
                (void)parseVec(h, "sim_target_img_pos1", f->simTargetImgPos1);
                (void)parseVec(h, "sim_target_img_pos2", f->simTargetImgPos2);
                break;
            }
        }
    }
    return QZV_OK;
}

QzvSt QzvSceneObjectsParser::parseObjectMotion(const TiXmlHandle& obj, std::shared_ptr<ObjMotionBase>* motion) const {
    if (motion == nullptr) return _QZV_ERROR(QZV_FAULT, "Invalid input params");
    TiXmlHandle h = obj.FirstChildElement("obj_motion");
    // Motion is optional: without the element *motion stays as it was and the call succeeds.
    if (h.ToElement() == nullptr) return QZV_OK;
    std::string typeName;
    QzvSt st = parseString(h, "motion_type", &typeName);
    if (st != QZV_OK) return _QZV_ERROR(st);
    const std::int32_t type = _FindNameSlot(ObjMotionTypeName, typeName);
    // Has to come before the factory, which would answer an unknown type with a PTP motion.
    if (type < 1) return _QZV_ERROR(QZV_FAULT, "unknown motion type [{}]", typeName);
    *motion = ObjMotionFactory::getInstance().create(type);
    ObjMotionBase& m = **motion;
    double vel = 0, velNoise = 0, wVel = 0, wVelNoise = 0;
    readOptional(*this, h, "vel", &vel);
    readOptional(*this, h, "velNoise", &velNoise);
    readOptional(*this, h, "wVel", &wVel);
    readOptional(*this, h, "wVelNoise", &wVelNoise);
    // Speeds and noises missing from the file are passed as 0. Only the two angular values are
    // converted to radians; a wVel of 45 is passed as about 0.785.
    m.init(vel, velNoise, wVel * k_degToRad, wVelNoise * k_degToRad);
    if (type == 1) {
        if (!readPose(*this, h, "targetPose_wrt_obj", &m.m_goal)) {
            return _QZV_ERROR(QZV_FAULT, "no object target pose found");
        }
    } else if (type == 2) {
        // A TCP motion keeps its target as an offset from the tcp in m_offset; m_goal is not set
        // here.
        auto& tcp = static_cast<ObjMotionTcp&>(m);
        if (!readPose(*this, h, "targetPose_wrt_tcp", &tcp.m_offset)) {
            return _QZV_ERROR(QZV_FAULT, "no object target pose found");
        }
    } else {
        // Meant for slot 3. A further name in the table needs its own branch here and in the
        // factory, since the factory would build a PTP object that this cast takes for a shuttle.
        auto& shuttle = static_cast<ObjMotionShuttle&>(m);
        if (!readPose(*this, h, "endPose1_wrt_obj", &shuttle.m_endPose1) ||
            !readPose(*this, h, "endPose2_wrt_obj", &shuttle.m_endPose2)) {
            return _QZV_ERROR(QZV_FAULT, "no object endPose found");
        }
        // The first goal is end pose 1, with no start or current pose carried over.
        shuttle.m_goal = shuttle.m_endPose1;
        shuttle.m_start.clear();
        shuttle.m_pose.clear();
    }
    return QZV_OK;
}

}  // namespace qzv
