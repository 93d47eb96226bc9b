// Numbers that are not finite (nan, inf, or beyond the range of a double) are
// refused wherever the configuration is read or written, instead of being
// read as 0 or written as "nan"/"inf".
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <regex>

#include "ArmDriverFixture.h"
#include "QzvParser.h"
#include "QzvSystemRobotCfgParser.h"
#include "SampleTree.h"

using namespace qzv;
using namespace qzv::test;
using namespace qzv::parser;

namespace {

// A text with the element's text between <name> and </name> replaced.
std::string withElement(const std::string& text, const std::string& name, const std::string& value) {
    // The pattern matches an element that holds plain text, since [^<]* stops at the next tag. If
    // nothing matches, the text comes back unchanged and without an error, so a caller has to
    // check that the value really arrived.
    return std::regex_replace(text, std::regex("<" + name + ">[^<]*</" + name + ">"),
                              "<" + name + ">" + value + "</" + name + ">", std::regex_constants::format_first_only);
}

}  // namespace

TEST(NonFiniteValues, PlainElementsOfAnyVectorOrNumber) {
    QzvParserBase p;
    struct Case {
        const char* text;
        bool refused;
    } cases[] = {
        {"0 0 -9.81", false}, {"-inf 0 -inf", true}, {"0 nan 0", true},      {"0 0 1e400", true},
        {"0 0 -1e308", false}, {"INF 0 0", true},    {"0 0 -Infinity", true}, {"1 2", false},
        {"0 0 1 nan", false},  // only the vector's three numbers are read
    };
    for (const Case& c : cases) {
        TiXmlDocument doc = docOf(std::string("<r><g>") + c.text + "</g></r>");
        // The 7s mark a vector that was not written. A refusal must leave all three in place, even
        // for "0 0 1e400", where two good numbers come before the bad one.
        Eigen::Vector3d v(7, 7, 7);
        EXPECT_EQ(p.parseVec(TiXmlHandle(doc.RootElement()), "g", v), c.refused ? QZV_FAULT : QZV_OK) << c.text;
        if (c.refused) { EXPECT_EQ(v, Eigen::Vector3d(7, 7, 7)) << c.text; }
        double d = 7;
        // parseValue reads just the first number, so its verdict can differ from parseVec's: "0
        // nan 0" is refused as a vector but accepted as a number, while "-inf 0 -inf" is refused
        // by both. The finite first numbers in this table are 0 and 1, hence the two prefixes.
        const bool firstRefused = std::string(c.text).rfind("0 ", 0) != 0 && std::string(c.text).rfind("1 ", 0) != 0;
        EXPECT_EQ(p.parseValue(TiXmlHandle(doc.RootElement()), "g", &d), firstRefused ? QZV_FAULT : QZV_OK) << c.text;
        if (firstRefused) { EXPECT_EQ(d, 7) << c.text; }
    }
}

TEST(NonFiniteValues, RobotFileWithNonFiniteGravityIsRefused) {
    for (const char* gravity : {"-inf 0 -inf", "nan 0 -9.81", "0 0 -1e999"}) {
        SampleCopy tree("nonfinite_gravity");
        SampleSettings settings(tree.root(), tree.root());
        const std::string cfg = tree + "specs/zarnikConfig.xml";
        writeText(cfg, withElement(readText(cfg), "gravity", gravity));
        // Had withElement matched nothing, the file would still hold its old gravity and the load
        // below would not be testing the value at all.
        ASSERT_NE(readText(cfg).find(gravity), std::string::npos);
        clearLog();
        QzvGraphicsData graphics;
        QzvRobotData robot;
        PtParamsSet pts;
        EXPECT_EQ(loadTree(tree.root(), &graphics, &robot, &pts), QZV_FAULT) << gravity;
        EXPECT_TRUE(logContains("is not finite")) << gravity;
    }
}

TEST(NonFiniteValues, SafetyFunctionsFileRefusesThemOnReadAndWrite) {
    ArmDriverFixture fx("nonfinite_safety");
    const std::string path = fx.dir + "safety.xml";
    QzvSafetyParams good;
    ASSERT_EQ(arm_driver2::_GetSafetyFunctionParams(path, &good), QZV_OK);

    // Reading: the record stays unusable rather than holding 0 for the value.
    for (const char* value : {"-inf", "nan", "1e999", "Infinity"}) {
        for (const char* name : {"gravity_x", "link3_torque_limit"}) {
            std::string text = safetyXml();
            // The text starts afresh from safetyXml() for each pair, so one value is bad at a
            // time. The pattern needs Value right after Name, one space apart; without a match the
            // file would stay valid and the QZV_FAULT expectation would fail.
            text = std::regex_replace(text, std::regex(std::string("Name=\"") + name + "\" Value=\"[^\"]*\""),
                                      std::string("Name=\"") + name + "\" Value=\"" + value + "\"");
            writeText(path, text);
            QzvSafetyParams p;
            clearLog();
            EXPECT_EQ(arm_driver2::_GetSafetyFunctionParams(path, &p), QZV_FAULT) << name << "=" << value;
            EXPECT_TRUE(logContains("is not a finite number")) << name << "=" << value;
        }
    }

    // Writing: nothing of the file changes.
    writeText(path, safetyXml());
    // The reading loop left a bad value in the file, so the valid text goes back first. This copy
    // is what the file must still equal after the refused writes.
    const std::string before = readText(path);
    for (float bad : {std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::infinity()}) {
        QzvSafetyParams p = good;
        p.gravity[0] = bad;
        EXPECT_EQ(arm_driver2::_UpdateSafetyFunctionParams(path, p), QZV_FAULT);
        // Resetting to the good record makes the torque limit the sole cause of the second
        // refusal.
        p = good;
        p.jointTorqueLimit[6] = bad;
        EXPECT_EQ(arm_driver2::_UpdateSafetyFunctionParams(path, p), QZV_FAULT);
        EXPECT_EQ(readText(path), before);
    }
    // The same record without a bad number is taken, which ties the refusals above to the numbers
    // and not to the path or the file.
    EXPECT_EQ(arm_driver2::_UpdateSafetyFunctionParams(path, good), QZV_OK);
}

TEST(NonFiniteValues, GravityWriterTakesThreeFiniteNumbersOnly) {
    TmpDir dir("nonfinite_writer");
    const std::string cfg = dir + "zarnikConfig.xml";
    writeText(cfg, "<qzv><robot><gravity>0 0 -9.81</gravity></robot></qzv>");
    const std::string before = readText(cfg);
    QzvParser parser;
    // The writer is stricter than parseVec, which accepts "1 2": here too few numbers, a fourth
    // number or a word in between are refused too.
    for (const char* text : {"-inf 0 -inf", "nan nan nan", "0 0 1e999", "0 0", "0 0 -9.81 1", "0 x 0"}) {
        EXPECT_EQ(parser.writeGravityToConfig(cfg, "gravity", text), QZV_FAULT) << text;
        EXPECT_EQ(readText(cfg), before) << text;
    }
    EXPECT_EQ(parser.writeGravityToConfig(cfg, "gravity", "0 0 -9.80665"), QZV_OK);
}
