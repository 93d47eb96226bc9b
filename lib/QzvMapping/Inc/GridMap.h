#pragma once
// Occupancy grid map of the robot's workspace and its binary stream format
// (the format of the map files).
#include <array>
#include <cstdint>
#include <istream>
#include <mutex>
#include <ostream>
#include <vector>

#include <Eigen/Core>

#include "QzvObjParams.h"
#include "QzvStatus.h"

namespace qzv {

// One cell of the grid; exactly these 8 bytes travel in a stream.
struct OccupancyVoxel {
    bool occupied = false;
    bool observed = false;
    uint16_t hits = 0;
    float probability = 0.5f;
};
static_assert(sizeof(OccupancyVoxel) == 8, "a voxel is 8 bytes in memory and in streams");

// Draws one value from the process-wide 64-bit identifier generator.
uint64_t _DrawMapIdentifier();

class MapBase {
public:
    static constexpr int32_t k_mapType = 1;
    static constexpr int32_t k_mapVersion = 1;
    static constexpr std::size_t k_extraSize = 144;
    // Size of the base part of a stream in bytes.
    static constexpr std::size_t k_baseStreamSize = 4 * 4 + 64 + k_extraSize;

    MapBase();
    MapBase(const MapBase&) = delete;
    MapBase& operator=(const MapBase&) = delete;
    virtual ~MapBase();

    virtual QzvSt writeToStream(std::ostream& out) const;
    // Reads the base part; refuses a stream of another type or version, or one
    // that ends early, without a report and without changing the map.
    virtual QzvSt loadFromStream(std::istream& in);

    std::array<uint64_t, 2> hash_id{};
    int32_t map_state = 0;
    float voxel_size = 0.0f;
    Eigen::Matrix4f pose = Eigen::Matrix4f::Identity();  // grid origin in the world
    std::array<uint8_t, k_extraSize> map_extra{};
    mutable std::timed_mutex mutex;  // for the map's users; not taken by the operations here
    int32_t map_type = k_mapType;
    int32_t map_version = k_mapVersion;

protected:
    struct BasePart {
        int32_t map_state = 0;
        float voxel_size = 0.0f;
        Eigen::Matrix4f pose;
        std::array<uint8_t, k_extraSize> map_extra{};
    };
    // Reads the identification words; false when they are missing or do not match.
    bool readHeader(std::istream& in) const;
    // Reads items 3 to 6 of the base part; false when the stream ends early.
    static bool readBasePart(std::istream& in, BasePart* part);
    void applyBasePart(const BasePart& part);
};

class GridMap : public MapBase {
public:
    // Largest number of voxels a stream may announce (1 GiB of voxel data).
    static constexpr int64_t k_maxStreamVoxels = int64_t{1} << 27;

    GridMap() = default;
    ~GridMap() override = default;

    // Makes an empty grid of nx * ny * nz default voxels of edge voxelSize,
    // centred in x and y around the world origin and starting 0.3 m above it.
    QzvSt init(std::vector<QzvObjParams> objects, int32_t nx, int32_t ny, int32_t nz, double voxelSize);

    QzvSt writeToStream(std::ostream& out) const override;
    // Replaces the map by a stream's content. A stream of another type or
    // version, with dimensions below 1 or above the limit, or that ends before
    // its last voxel is refused with a report and leaves the map unchanged.
    QzvSt loadFromStream(std::istream& in) override;

    // The voxel of cell (ix, iy, iz), x running fastest, then y, then z;
    // null outside the grid.
    const OccupancyVoxel* voxelAt(int32_t ix, int32_t iy, int32_t iz) const;
    OccupancyVoxel* voxelAt(int32_t ix, int32_t iy, int32_t iz);

    std::vector<QzvObjParams> objects;
    std::vector<OccupancyVoxel> voxels;
    int32_t nx = 0;
    int32_t ny = 0;
    int32_t nz = 0;
    bool ready = false;
};

}  // namespace qzv
