/*
 * Builds an occupancy grid in memory and moves it to and from a binary stream. The layout is the
 * base part (type, version, state, voxel size, pose, extra bytes), then three dimensions, then the
 * voxels with x running fastest. Loading parses into locals and changes the map after the last
 * voxel has been read, so a refused stream leaves it as it was. Writer and reader must keep the
 * same field order and sizes. The map's own mutex is not taken here, so callers sharing a map must
 * lock it.
 */
#include "GridMap.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <limits>
#include <random>

namespace qzv {

namespace {

// A function-local static is constructed on first use, so a map created during static
// initialisation of another source file still finds a working mutex.
std::mutex& identifierMutex() {
    static std::mutex m;
    return m;
}

// Copies the object's bytes as they lie in memory, so T must be trivially copyable and the stream
// uses the byte order of the machine.
template <typename T>
void writeRaw(std::ostream& out, const T& value) {
    out.write(reinterpret_cast<const char*>(&value), sizeof(T));
}

template <typename T>
bool readRaw(std::istream& in, T* value) {
    in.read(reinterpret_cast<char*>(value), sizeof(T));
    // A short read shows in gcount; value may then be partly overwritten and must not be used.
    return in.gcount() == static_cast<std::streamsize>(sizeof(T));
}

// nx * ny * nz, or 0 when a dimension is below 1; saturates instead of overflowing.
int64_t voxelCount(int32_t x, int32_t y, int32_t z) {
    if (x < 1 || y < 1 || z < 1) {
        return 0;
    }
    int64_t count = x;
    for (const int64_t d : {static_cast<int64_t>(y), static_cast<int64_t>(z)}) {
        // Dividing before multiplying detects the overflow without causing it. Three dimensions of
        // 2^31 - 1 pass the first product, just under 2^62, and saturate at the second.
        if (count > std::numeric_limits<int64_t>::max() / d) {
            return std::numeric_limits<int64_t>::max();
        }
        count *= d;
    }
    return count;
}

}  // namespace

uint64_t _DrawMapIdentifier() {
    std::lock_guard<std::mutex> lock(identifierMutex());
    // The lock covers both the one-time seeding and each draw, since drawing changes the
    // generator's state.
    static std::mt19937_64 generator(
        static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
    return generator();
}

// The two words identify this object, not its content: they are neither written to a stream nor
// replaced by a load.
MapBase::MapBase() {
    hash_id[0] = _DrawMapIdentifier();
    hash_id[1] = _DrawMapIdentifier();
}

MapBase::~MapBase() = default;

QzvSt MapBase::writeToStream(std::ostream& out) const {
    writeRaw(out, map_type);
    writeRaw(out, map_version);
    writeRaw(out, map_state);
    writeRaw(out, voxel_size);
    // Eigen stores the matrix column by column by default, so the translation is in floats 12 to
    // 14 of the 16.
    out.write(reinterpret_cast<const char*>(pose.data()), sizeof(float) * 16);
    out.write(reinterpret_cast<const char*>(map_extra.data()), map_extra.size());
    // A failed stream stays failed and ignores later writes, so one test at the end covers all of
    // them.
    return out ? QZV_OK : QZV_FAULT;
}

// Compares with this object's own type and version. The eight bytes are consumed even on a
// mismatch; the stream is not rewound.
bool MapBase::readHeader(std::istream& in) const {
    int32_t type = 0;
    int32_t version = 0;
    if (!readRaw(in, &type) || !readRaw(in, &version)) {
        return false;
    }
    return type == map_type && version == map_version;
}

// On failure part may be half filled, which is why callers pass a temporary and apply it after
// success.
bool MapBase::readBasePart(std::istream& in, BasePart* part) {
    if (!readRaw(in, &part->map_state) || !readRaw(in, &part->voxel_size)) {
        return false;
    }
    in.read(reinterpret_cast<char*>(part->pose.data()), sizeof(float) * 16);
    if (in.gcount() != static_cast<std::streamsize>(sizeof(float) * 16)) {
        return false;
    }
    in.read(reinterpret_cast<char*>(part->map_extra.data()), part->map_extra.size());
    return in.gcount() == static_cast<std::streamsize>(part->map_extra.size());
}

void MapBase::applyBasePart(const BasePart& part) {
    map_state = part.map_state;
    voxel_size = part.voxel_size;
    pose = part.pose;
    map_extra = part.map_extra;
}

QzvSt MapBase::loadFromStream(std::istream& in) {
    if (!readHeader(in)) {
        return QZV_FAULT;
    }
    BasePart part;
    if (!readBasePart(in, &part)) {
        return QZV_FAULT;
    }
    applyBasePart(part);
    return QZV_OK;
}

// Empties the old grid and clears ready before the dimensions are checked, so the previous content
// is gone even when the new size is rejected.
QzvSt GridMap::init(std::vector<QzvObjParams> objectList, int32_t dimX, int32_t dimY, int32_t dimZ,
                    double voxelSize) {
    objects = std::move(objectList);
    voxels.clear();
    map_state = 0;
    ready = false;

    nx = dimX;
    ny = dimY;
    nz = dimZ;
    // A negative dimension makes no grid even when the product is positive.
    const int64_t numVoxels = voxelCount(nx, ny, nz);
    _QZV_ASSERT(numVoxels >= 1, "numVoxels >= 1");

    voxels.assign(static_cast<std::size_t>(numVoxels), OccupancyVoxel{});
    voxel_size = static_cast<float>(voxelSize);
    ready = true;

    pose.setIdentity();
    // Uses the float voxel_size and nx set above. With 200 voxels of 0.01 m the x origin is -0.01
    // * 200 / 2 = -1 m, which puts the world origin in the middle.
    pose(0, 3) = -voxel_size * static_cast<float>(nx) / 2.0f;
    pose(1, 3) = -voxel_size * static_cast<float>(ny) / 2.0f;
    pose(2, 3) = 0.3f;
    return QZV_OK;
}

const OccupancyVoxel* GridMap::voxelAt(int32_t ix, int32_t iy, int32_t iz) const {
    if (ix < 0 || iy < 0 || iz < 0 || ix >= nx || iy >= ny || iz >= nz) {
        return nullptr;
    }
    // Widened to size_t before multiplying so that large grids do not overflow 32 bits. With nx =
    // 4 and ny = 3, cell (1, 2, 1) is at (1 * 3 + 2) * 4 + 1 = 21.
    const std::size_t index =
        (static_cast<std::size_t>(iz) * ny + static_cast<std::size_t>(iy)) * nx + static_cast<std::size_t>(ix);
    // Also covers dimensions that are set while voxels holds fewer cells than they announce.
    return index < voxels.size() ? &voxels[index] : nullptr;
}

OccupancyVoxel* GridMap::voxelAt(int32_t ix, int32_t iy, int32_t iz) {
    // Casting const away is valid because this object is not const here.
    return const_cast<OccupancyVoxel*>(static_cast<const GridMap*>(this)->voxelAt(ix, iy, iz));
}

// The objects list is not part of the stream, so a load keeps whatever list the map already had.
QzvSt GridMap::writeToStream(std::ostream& out) const {
    const QzvSt st = MapBase::writeToStream(out);
    if (st != QZV_OK) {
        return _QZV_ERROR(st, "cannot write the map header");
    }
    writeRaw(out, nx);
    writeRaw(out, ny);
    writeRaw(out, nz);
    out.write(reinterpret_cast<const char*>(voxels.data()),
              static_cast<std::streamsize>(voxels.size() * sizeof(OccupancyVoxel)));
    if (!out) {
        return _QZV_ERROR(QZV_FAULT, "cannot write the {} voxels of the map", voxels.size());
    }
    return QZV_OK;
}

// Calls the two read helpers instead of MapBase::loadFromStream, which would overwrite pose and
// voxel size before the voxels are known to be complete.
QzvSt GridMap::loadFromStream(std::istream& in) {
    if (!readHeader(in)) {
        return _QZV_ERROR(QZV_FAULT, "the stream is not a grid map of type {} version {}", map_type,
                          map_version);
    }
    BasePart part;
    if (!readBasePart(in, &part)) {
        return _QZV_ERROR(QZV_FAULT, "the grid map stream ends inside its header");
    }
    int32_t dimX = 0;
    int32_t dimY = 0;
    int32_t dimZ = 0;
    if (!readRaw(in, &dimX) || !readRaw(in, &dimY) || !readRaw(in, &dimZ)) {
        return _QZV_ERROR(QZV_FAULT, "the grid map stream ends before its dimensions");
    }
    if (dimX < 1 || dimY < 1 || dimZ < 1) {
        return _QZV_ERROR(QZV_FAULT, "invalid grid map dimensions ({}, {}, {})", dimX, dimY, dimZ);
    }
    const int64_t count = voxelCount(dimX, dimY, dimZ);
    // An overflowing product arrives here saturated at the int64 maximum, so it is refused by the
    // same test.
    if (count > k_maxStreamVoxels) {
        return _QZV_ERROR(QZV_FAULT, "grid map dimensions ({}, {}, {}) exceed {} voxels", dimX, dimY, dimZ,
                          k_maxStreamVoxels);
    }

    // Read in blocks so that a short stream announcing a large grid fails
    // before the whole grid is allocated. The flag bytes are decoded rather
    // than copied, so a byte other than 0 or 1 cannot make an invalid bool.
    constexpr int64_t k_block = 65536;
    std::vector<OccupancyVoxel> loaded;
    loaded.reserve(static_cast<std::size_t>(std::min(count, k_block)));
    std::vector<unsigned char> buffer(static_cast<std::size_t>(std::min(count, k_block)) * sizeof(OccupancyVoxel));
    while (static_cast<int64_t>(loaded.size()) < count) {
        // The last block is shorter: 100000 voxels are read as 65536 and then 34464.
        const int64_t chunk = std::min(k_block, count - static_cast<int64_t>(loaded.size()));
        const auto bytes = static_cast<std::streamsize>(chunk * static_cast<int64_t>(sizeof(OccupancyVoxel)));
        in.read(reinterpret_cast<char*>(buffer.data()), bytes);
        if (in.gcount() != bytes) {
            return _QZV_ERROR(QZV_FAULT, "the grid map stream ends after {} of {} voxels",
                              loaded.size() + static_cast<std::size_t>(in.gcount()) / sizeof(OccupancyVoxel),
                              count);
        }
        for (int64_t i = 0; i < chunk; ++i) {
            // Each record is 8 bytes: two flags at 0 and 1, hits at 2, probability at 4. This must
            // match the memory layout of OccupancyVoxel, which writeToStream dumps directly.
            const unsigned char* raw = buffer.data() + i * static_cast<int64_t>(sizeof(OccupancyVoxel));
            OccupancyVoxel v;
            v.occupied = raw[0] != 0;
            v.observed = raw[1] != 0;
            std::memcpy(&v.hits, raw + 2, sizeof(v.hits));
            std::memcpy(&v.probability, raw + 4, sizeof(v.probability));
            loaded.push_back(v);
        }
    }

    // All checks have passed by now; any new check that can refuse the stream belongs above this
    // point to keep the map unchanged on failure.
    applyBasePart(part);
    nx = dimX;
    ny = dimY;
    nz = dimZ;
    voxels = std::move(loaded);
    ready = true;
    return QZV_OK;
}

}  // namespace qzv
