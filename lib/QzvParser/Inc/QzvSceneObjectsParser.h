#pragma once
// The scene objects file: an optional map (file name and pose in the world)
// and the objects of the scene with their parents, graphics, physics,
// features and simulated motion. World poses are resolved through the parent
// chains after the whole file is read.
#include <memory>
#include <string>
#include <vector>

#include "ObjFeature.h"
#include "ObjMotion.h"
#include "QzvObjParams.h"
#include "QzvParserBase.h"

namespace qzv {

inline constexpr const char* k_mapsFolder = "maps/";

// Creates scene object features by type (1 VISUALTRACK .. 4 LINE); null for
// any other type.
class ObjFeatureFactory {
public:
    static ObjFeatureFactory& getInstance();
    virtual ~ObjFeatureFactory() = default;
    std::shared_ptr<ObjFeatureBase> create(std::int32_t type) const;

protected:
    ObjFeatureFactory() = default;
};

// Creates simulated motions: TCP for 2, SHUTTLE for 3, PTP for any other type.
class ObjMotionFactory {
public:
    static ObjMotionFactory& getInstance();
    virtual ~ObjMotionFactory() = default;
    std::shared_ptr<ObjMotionBase> create(std::int32_t type) const;

protected:
    ObjMotionFactory() = default;
};

class QzvSceneObjectsParser : public QzvParserBase {
public:
    QzvSceneObjectsParser() = default;
    ~QzvSceneObjectsParser() override = default;

    // Reads the scene_file element of the main configuration file's root and the
    // scene file it names from the scenes folder; the objects are appended to
    // sceneObjects (the graphics data's scene object list), the map path becomes
    // scenesDir + "maps/" + map name. Without scene_file nothing is touched.
    QzvSt parseSceneFileElement(const TiXmlHandle& root, const std::string& scenesDir, const std::string& objectsDir,
                                std::string* sceneFileName, std::vector<QzvObjParams>* sceneObjects,
                                std::string* mapPath, QzvFrame* mapPose);
    QzvSt parseScene(const std::string& dir, const std::string& objectsDir, const std::string& fileName,
                     std::vector<QzvObjParams>* objects, std::string* mapName, QzvFrame* mapPose) const;
    // The scene element of a loaded document; computes every world pose.
    QzvSt parseSceneObjects(const TiXmlHandle& docHandle, const std::string& objectsDir,
                            std::vector<QzvObjParams>* objects, std::string* mapName, QzvFrame* mapPose) const;
    // The record's pose in the world through its parents; a parent chain that
    // does not reach "world" (a missing parent or a cycle) is refused.
    QzvSt computeObjectPoseWrd(const std::vector<QzvObjParams>& objects, const QzvObjParams& object,
                               QzvFrame* poseWrd) const;

    QzvSt parseObjectFeatures(const TiXmlHandle& obj, std::vector<std::shared_ptr<ObjFeatureBase>>* features) const;
    QzvSt parseObjectMotion(const TiXmlHandle& obj, std::shared_ptr<ObjMotionBase>* motion) const;
};

}  // namespace qzv
