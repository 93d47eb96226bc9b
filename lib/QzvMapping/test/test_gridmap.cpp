/*
 * Checks what a grid map's init builds and aborts on, how its voxels are indexed, and how it is
 * written to and read from a stream. Most stream tests fill a map with makeSample, turn it into
 * bytes with streamOf, sometimes change a few bytes with poke, and load the result into another
 * map. expectSameMap or a comparison of the written bytes then decides whether the maps agree.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>

#include <unistd.h>

#include "GridMap.h"

namespace qzv {
namespace {

constexpr std::size_t k_dimsOffset = MapBase::k_baseStreamSize;   // nx, ny, nz follow the base part
// The three int32 dimensions take 12 bytes; voxel i then starts at k_voxelOffset + 8 * i.
constexpr std::size_t k_voxelOffset = k_dimsOffset + 12;

// Floats are compared exactly, since the stream must keep every bit. hash_id and objects are not
// compared here.
void expectSameMap(const GridMap& a, const GridMap& b) {
    EXPECT_EQ(a.map_type, b.map_type);
    EXPECT_EQ(a.map_version, b.map_version);
    EXPECT_EQ(a.map_state, b.map_state);
    EXPECT_EQ(a.voxel_size, b.voxel_size);
    EXPECT_EQ(a.pose, b.pose);
    EXPECT_EQ(a.map_extra, b.map_extra);
    EXPECT_EQ(a.nx, b.nx);
    EXPECT_EQ(a.ny, b.ny);
    EXPECT_EQ(a.nz, b.nz);
    EXPECT_EQ(a.ready, b.ready);
    // ASSERT leaves the helper on a size mismatch, so the loop cannot index past the shorter
    // vector.
    ASSERT_EQ(a.voxels.size(), b.voxels.size());
    for (std::size_t i = 0; i < a.voxels.size(); ++i) {
        EXPECT_EQ(a.voxels[i].occupied, b.voxels[i].occupied) << i;
        EXPECT_EQ(a.voxels[i].observed, b.voxels[i].observed) << i;
        EXPECT_EQ(a.voxels[i].hits, b.voxels[i].hits) << i;
        EXPECT_EQ(a.voxels[i].probability, b.voxels[i].probability) << i;
    }
}

std::string streamOf(const GridMap& map) {
    std::ostringstream out;
    // EXPECT rather than ASSERT, because googletest's ASSERT macros only compile in functions
    // returning void. After a failed write the caller still gets whatever was written.
    EXPECT_EQ(map.writeToStream(out), QZV_OK);
    return out.str();
}

// T decides how many bytes change, so callers must fix the type: a plain 0xA5 would be an int and
// overwrite four bytes instead of one. memcpy allows offsets that are not aligned for T.
template <typename T>
void poke(std::string* bytes, std::size_t offset, T value) {
    ASSERT_LE(offset + sizeof(T), bytes->size());
    std::memcpy(bytes->data() + offset, &value, sizeof(T));
}

// The caller must know that offset + sizeof(T) lies inside bytes; the layout test asserts the
// total size before its first peek.
template <typename T>
T peek(const std::string& bytes, std::size_t offset) {
    T value{};
    std::memcpy(&value, bytes.data() + offset, sizeof(T));
    return value;
}

// A small map with non-default content in every part of the stream.
void makeSample(GridMap* map) {
    ASSERT_EQ(map->init({}, 3, 2, 2, 0.05), QZV_OK);
    // The fields are set after init, which would put the state back to 0 and rebuild the pose.
    map->map_state = 7;
    map->pose(0, 1) = 0.25f;
    map->pose(2, 3) = -1.5f;
    // The cast wraps modulo 256: index 37 would give 259, stored as 3.
    for (std::size_t i = 0; i < map->map_extra.size(); ++i) map->map_extra[i] = static_cast<uint8_t>(i * 7);
    for (std::size_t i = 0; i < map->voxels.size(); ++i) {
        // Periods 2 and 3 produce all four flag pairs in voxels 0 to 3 (both, none, occupied only,
        // observed only), so swapped flags would show up.
        map->voxels[i].occupied = i % 2 == 0;
        map->voxels[i].observed = i % 3 == 0;
        map->voxels[i].hits = static_cast<uint16_t>(1000 + i);
        map->voxels[i].probability = 0.1f * static_cast<float>(i);
    }
}

TEST(GridMapInit, BuildsCentredGridOfDefaultVoxels) {
    struct Case {
        int32_t nx, ny, nz;
        double size;
        float x, y;
    };
    // The expected x and y are minus half the grid's extent: 3 voxels of 0.1 give -0.15, and 51 of
    // 0.02 give -0.51. The z offset is 0.3 whatever the size.
    const Case cases[] = {
        {2, 3, 4, 0.1, -0.1f, -0.15f},
        {51, 51, 51, 0.02, -0.51f, -0.51f},
        {1, 1, 1, 1.0, -0.5f, -0.5f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.nx << "x" << c.ny << "x" << c.nz);
        GridMap map;
        EXPECT_FALSE(map.ready);
        // A non-zero state beforehand shows that init resets it.
        map.map_state = 3;
        QzvObjParams table;
        table.name = "table";
        ASSERT_EQ(map.init({table}, c.nx, c.ny, c.nz, c.size), QZV_OK);
        EXPECT_TRUE(map.ready);
        EXPECT_EQ(map.map_state, 0);
        EXPECT_FLOAT_EQ(map.voxel_size, static_cast<float>(c.size));
        ASSERT_EQ(map.voxels.size(), static_cast<std::size_t>(c.nx * c.ny * c.nz));
        for (const auto& v : map.voxels) {
            EXPECT_FALSE(v.occupied);
            EXPECT_FALSE(v.observed);
            EXPECT_EQ(v.hits, 0);
            EXPECT_EQ(v.probability, 0.5f);
        }
        EXPECT_TRUE((map.pose.topLeftCorner<3, 3>().isIdentity()));
        EXPECT_NEAR(map.pose(0, 3), c.x, 1e-6);
        EXPECT_NEAR(map.pose(1, 3), c.y, 1e-6);
        EXPECT_NEAR(map.pose(2, 3), 0.3f, 1e-6);
        EXPECT_EQ(map.pose.row(3), Eigen::RowVector4f(0, 0, 0, 1));
        ASSERT_EQ(map.objects.size(), 1u);
        EXPECT_EQ(map.objects[0].name, "table");
    }
}

TEST(GridMapInit, ReinitReplacesContent) {
    GridMap map;
    makeSample(&map);
    ASSERT_EQ(map.init({}, 1, 2, 1, 0.5), QZV_OK);
    ASSERT_EQ(map.voxels.size(), 2u);
    // Voxel 0 held 1000 hits in the sample, so 0 shows that the voxels were rebuilt and not just
    // cut from 12 to 2.
    EXPECT_EQ(map.voxels[0].hits, 0);
    EXPECT_EQ(map.map_state, 0);
}

TEST(GridMapInitDeathTest, NoVoxelsAborts) {
    // The product of {-1, -1, 1} is 1, so this row passes only if init does more than test the
    // plain product of the dimensions.
    const int32_t dims[][3] = {{0, 5, 5}, {5, 5, 0}, {-1, -1, 1}, {-2, 3, 4}};
    for (const auto& d : dims) {
        EXPECT_DEATH(
            {
                dup2(STDERR_FILENO, STDOUT_FILENO);  // the report goes to the console sink
                GridMap map;
                (void)map.init({}, d[0], d[1], d[2], 0.1);  // aborts before it returns
            },
            "numVoxels >= 1");
    }
}

TEST(GridMapCells, VoxelAtRunsXFastestAndRefusesOutside) {
    GridMap map;
    ASSERT_EQ(map.init({}, 3, 2, 4, 0.1), QZV_OK);
    EXPECT_EQ(map.voxelAt(0, 0, 0), &map.voxels[0]);
    EXPECT_EQ(map.voxelAt(1, 0, 0), &map.voxels[1]);
    EXPECT_EQ(map.voxelAt(0, 1, 0), &map.voxels[3]);
    EXPECT_EQ(map.voxelAt(0, 0, 1), &map.voxels[6]);
    // The index is x + nx * (y + ny * z): 2 + 3 * (1 + 2 * 3) = 23, the last of 24 voxels.
    EXPECT_EQ(map.voxelAt(2, 1, 3), &map.voxels[23]);
    // Each axis needs its own check: (3, 0, 0) would compute index 3, which is the valid voxel (0,
    // 1, 0).
    const int32_t outside[][3] = {{3, 0, 0}, {0, 2, 0}, {0, 0, 4}, {-1, 0, 0}, {0, -1, 0}, {0, 0, -1}};
    for (const auto& o : outside) EXPECT_EQ(map.voxelAt(o[0], o[1], o[2]), nullptr);
    // A map that was never initialised must refuse even the origin.
    GridMap empty;
    EXPECT_EQ(empty.voxelAt(0, 0, 0), nullptr);
}

TEST(GridMapStream, LayoutIsPackedLittleEndianWords) {
    GridMap map;
    makeSample(&map);
    const std::string bytes = streamOf(map);
    ASSERT_EQ(bytes.size(), k_voxelOffset + 8 * map.voxels.size());
    EXPECT_EQ(peek<int32_t>(bytes, 0), 1);
    EXPECT_EQ(peek<int32_t>(bytes, 4), 1);
    EXPECT_EQ(peek<int32_t>(bytes, 8), 7);
    EXPECT_EQ(peek<float>(bytes, 12), 0.05f);
    // The pose is stored column by column, so element (row, col) is float number 4 * col + row:
    // (0, 1) is number 4 and (2, 3) is number 14. Stored by rows, they would be numbers 1 and 11.
    EXPECT_EQ(peek<float>(bytes, 16 + 4 * 4), 0.25f);     // column 1, row 0
    EXPECT_EQ(peek<float>(bytes, 16 + 4 * 14), -1.5f);    // column 3, row 2
    EXPECT_EQ(peek<uint8_t>(bytes, 80 + 1), 7);           // second byte of the extra block
    EXPECT_EQ(peek<int32_t>(bytes, k_dimsOffset), 3);
    EXPECT_EQ(peek<int32_t>(bytes, k_dimsOffset + 4), 2);
    EXPECT_EQ(peek<int32_t>(bytes, k_dimsOffset + 8), 2);
    const std::size_t v5 = k_voxelOffset + 8 * 5;  // voxel 5: not occupied, not observed, 1005, 0.5
    EXPECT_EQ(peek<uint8_t>(bytes, v5), 0);
    EXPECT_EQ(peek<uint8_t>(bytes, v5 + 1), 0);
    EXPECT_EQ(peek<uint16_t>(bytes, v5 + 2), 1005);
    EXPECT_EQ(peek<float>(bytes, v5 + 4), 0.5f);
    EXPECT_EQ(peek<uint8_t>(bytes, k_voxelOffset + 8 * 6), 1);  // voxel 6: occupied and observed
    EXPECT_EQ(peek<uint8_t>(bytes, k_voxelOffset + 8 * 6 + 1), 1);
}

TEST(GridMapStream, RoundTripGivesEqualMap) {
    GridMap source;
    makeSample(&source);
    std::istringstream in(streamOf(source));
    GridMap loaded;
    ASSERT_EQ(loaded.loadFromStream(in), QZV_OK);
    expectSameMap(source, loaded);
    // Writing the loaded map gives the same bytes again.
    EXPECT_EQ(streamOf(loaded), streamOf(source));
    // The identifier belongs to the object, not to the stream.
    EXPECT_NE(loaded.hash_id, source.hash_id);
}

TEST(GridMapStream, LoadReplacesAnExistingGrid) {
    GridMap source;
    makeSample(&source);
    GridMap target;
    // The target starts with 1000 voxels and must come down to the sample's 12, with its
    // dimensions and voxel size replaced too.
    ASSERT_EQ(target.init({}, 10, 10, 10, 0.02), QZV_OK);
    std::istringstream in(streamOf(source));
    ASSERT_EQ(target.loadFromStream(in), QZV_OK);
    expectSameMap(source, target);
}

TEST(GridMapStream, FlagBytesOtherThanOneReadAsSet) {
    GridMap source;
    ASSERT_EQ(source.init({}, 1, 1, 2, 0.1), QZV_OK);
    std::string bytes = streamOf(source);
    poke<uint8_t>(&bytes, k_voxelOffset, 0xA5);
    // Offset 9 is the second byte of voxel 1, its observed flag. The untouched flags beside the
    // two changed bytes must still read as false.
    poke<uint8_t>(&bytes, k_voxelOffset + 9, 2);
    std::istringstream in(bytes);
    GridMap loaded;
    ASSERT_EQ(loaded.loadFromStream(in), QZV_OK);
    EXPECT_TRUE(loaded.voxels[0].occupied);
    EXPECT_FALSE(loaded.voxels[0].observed);
    EXPECT_FALSE(loaded.voxels[1].occupied);
    EXPECT_TRUE(loaded.voxels[1].observed);
}

TEST(GridMapStream, BadStreamsAreRefusedAndLeaveTheMapUnchanged) {
    GridMap sample;
    makeSample(&sample);
    const std::string good = streamOf(sample);

    struct Case {
        const char* what;
        std::string bytes;
    };
    // Works on a copy of the good stream, so every case differs from a loadable one only in the
    // bytes it names.
    auto withInt = [&](std::size_t offset, int32_t value) {
        std::string b = good;
        poke(&b, offset, value);
        return b;
    };
    auto withDims = [&](int32_t x, int32_t y, int32_t z) {
        std::string b = good;
        poke(&b, k_dimsOffset, x);
        poke(&b, k_dimsOffset + 4, y);
        poke(&b, k_dimsOffset + 8, z);
        return b;
    };
    // The rows reach different checks. Dimensions (-3, -2, 2) multiply to 12, the sample's real
    // voxel count, so neither the product nor the stream length gives them away. Three times 1 <<
    // 30 is 2^90, which overflows 64 bits. The last two rows ask for 2^28 and 2^27 voxels; at 8
    // bytes each, the latter would need 1 GiB from a stream that holds 12 voxels.
    const Case cases[] = {
        {"wrong map type", withInt(0, 2)},
        {"wrong map version", withInt(4, 2)},
        {"empty stream", ""},
        {"ends inside identification", good.substr(0, 6)},
        {"ends inside base part", good.substr(0, 100)},
        {"ends before dimensions", good.substr(0, k_dimsOffset + 4)},
        {"ends inside voxels", good.substr(0, k_voxelOffset + 8 * 5 + 3)},
        {"ends before last voxel", good.substr(0, good.size() - 8)},
        {"zero dimension", withDims(3, 0, 2)},
        {"negative dimension", withDims(-3, 2, 2)},
        {"two negative dimensions", withDims(-3, -2, 2)},
        {"absurd dimensions", withDims(1 << 30, 1 << 30, 1 << 30)},
        {"over the voxel limit", withDims(1 << 14, 1 << 14, 1)},
        {"large grid on a short stream", withDims(1 << 13, 1 << 13, 2)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        GridMap map;
        ASSERT_EQ(map.init({}, 2, 2, 1, 0.3), QZV_OK);
        // These marks differ from what init leaves, so a refused load that resets or partly
        // overwrites the map changes the bytes compared below.
        map.voxels[1].hits = 42;
        map.map_extra[0] = 9;
        const std::string before = streamOf(map);
        std::istringstream in(c.bytes);
        EXPECT_EQ(map.loadFromStream(in), QZV_FAULT);
        EXPECT_EQ(streamOf(map), before);
        EXPECT_TRUE(map.ready);

        // The same bytes go to a map that was never initialised: a refused load must neither mark
        // it ready nor leave voxels behind. The first stream has already been read from, so a new
        // one is needed.
        GridMap fresh;
        std::istringstream again(c.bytes);
        EXPECT_EQ(fresh.loadFromStream(again), QZV_FAULT);
        EXPECT_FALSE(fresh.ready);
        EXPECT_TRUE(fresh.voxels.empty());
    }
}

TEST(GridMapStream, BasePartAloneReadsHeaderItems) {
    GridMap source;
    makeSample(&source);
    std::istringstream in(streamOf(source));
    MapBase base;
    ASSERT_EQ(base.loadFromStream(in), QZV_OK);
    EXPECT_EQ(base.map_state, 7);
    EXPECT_EQ(base.voxel_size, 0.05f);
    EXPECT_EQ(base.pose, source.pose);
    EXPECT_EQ(base.map_extra, source.map_extra);
    // The grid part follows.
    int32_t nx = 0;
    // Reading nx here shows that the base part consumed exactly its own bytes and left the stream
    // at the first dimension.
    in.read(reinterpret_cast<char*>(&nx), sizeof(nx));
    EXPECT_EQ(nx, 3);

    std::string wrong = streamOf(source);
    // The base loader itself must refuse an unknown map type, and voxel_size must keep its initial
    // 0.
    poke(&wrong, 0, int32_t{5});
    std::istringstream bad(wrong);
    MapBase other;
    EXPECT_EQ(other.loadFromStream(bad), QZV_FAULT);
    EXPECT_EQ(other.voxel_size, 0.0f);
}

TEST(GridMapStream, WriteToFailedStreamIsReported) {
    GridMap map;
    ASSERT_EQ(map.init({}, 2, 2, 2, 0.1), QZV_OK);
    std::ostringstream out;
    // With badbit set, every output operation on the stream fails, so the write must return a
    // fault instead of success.
    out.setstate(std::ios::badbit);
    EXPECT_EQ(map.writeToStream(out), QZV_FAULT);
}

TEST(MapIdentifier, EveryMapGetsItsOwn) {
    MapBase a;
    MapBase b;
    EXPECT_NE(a.hash_id, b.hash_id);
    // Rules out an identifier filled with one repeated value.
    EXPECT_NE(a.hash_id[0], a.hash_id[1]);
}

}  // namespace
}  // namespace qzv
