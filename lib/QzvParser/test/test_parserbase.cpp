/*
 * Pins down how the base parser reads, writes and saves configuration XML, including the lenient
 * cases that existing files may rely on. Most tests build a small document in memory, run one
 * parser call on its root and check the status, the value and the logged message. Parameters are
 * also written out and read back, so the reading and writing halves must agree on element names
 * and formats. The last two tests work on real files in a temporary folder. The log is shared by
 * all tests and has to be cleared before a message is looked for.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include "ParamFactory.h"
#include "ParserTestUtil.h"
#include "QzvParserBase.h"

using namespace qzv;
using namespace qzv::test;

namespace {

// One const parser serves all the tests. Even the writers can be called on it, because they change
// the document handed to them and not the parser.
const QzvParserBase k_parser;

// The handle points into the document and owns nothing, so the document must outlive it; taking a
// non-const reference keeps temporaries out.
TiXmlHandle rootOf(TiXmlDocument& doc) { return TiXmlHandle(doc.RootElement()); }

// Finds the first child of that name, which matters where a test creates two elements with the
// same name.
std::string textOf(TiXmlDocument& doc, const char* child) {
    return _ElementText(doc.RootElement()->FirstChildElement(child));
}

}  // namespace

TEST(ParserBase, ValueReadersFollowStreamRules) {
    TiXmlDocument doc = docOf(
        "<qzv><t>true</t><two>2</two><zero>0</zero><w>Pick and place</w><d>1.5e3 x</d>"
        "<u>12abc</u><v2>1 2</v2><v4>1 2 3 4</v4><vbad>1 x 3</vbad><empty></empty></qzv>");
    TiXmlHandle h = rootOf(doc);
    // Starts as true so that the false read from the word "true" is seen to be written. Booleans
    // are read as numbers: "true" is no number and gives false, "2" gives true, and both return
    // QZV_OK.
    bool b = true;
    ASSERT_EQ(k_parser.parseValue(h, "t", &b), QZV_OK);
    EXPECT_FALSE(b);
    ASSERT_EQ(k_parser.parseValue(h, "two", &b), QZV_OK);
    EXPECT_TRUE(b);
    ASSERT_EQ(k_parser.parseValue(h, "zero", &b), QZV_OK);
    EXPECT_FALSE(b);
    std::string s;
    // parseValue stops at the first blank even for a string, so "Pick and place" gives "Pick".
    // parseString below takes the whole text and accepts an empty element.
    ASSERT_EQ(k_parser.parseValue(h, "w", &s), QZV_OK);
    EXPECT_EQ(s, "Pick");
    ASSERT_EQ(k_parser.parseString(h, "w", &s), QZV_OK);
    EXPECT_EQ(s, "Pick and place");
    ASSERT_EQ(k_parser.parseString(h, "empty", &s), QZV_OK);
    EXPECT_EQ(s, "");
    double d = 0;
    ASSERT_EQ(k_parser.parseValue(h, "d", &d), QZV_OK);
    EXPECT_EQ(d, 1500.0);
    unsigned int u = 5;
    // Reading stops at the first character that does not fit the number, and what follows is
    // ignored: "12abc" gives 12, just as "1.5e3 x" gives 1500.
    ASSERT_EQ(k_parser.parseValue(h, "u", &u), QZV_OK);
    EXPECT_EQ(u, 12u);

    // The 7s show which components were written. "1 2" sets two of them and leaves z at 7, with
    // QZV_OK; of "1 2 3 4" the fourth number is dropped.
    Eigen::Vector3d v(7, 7, 7);
    ASSERT_EQ(k_parser.parseVec(h, "v2", v), QZV_OK);
    EXPECT_EQ(v, Eigen::Vector3d(1, 2, 7));
    ASSERT_EQ(k_parser.parseVec(h, "v4", v), QZV_OK);
    EXPECT_EQ(v, Eigen::Vector3d(1, 2, 3));
    v << 7, 7, 7;
    // At "x" the extraction fails: y becomes 0, reading ends there and z keeps its 7. The status
    // is still QZV_OK.
    ASSERT_EQ(k_parser.parseVec(h, "vbad", v), QZV_OK);
    EXPECT_EQ(v, Eigen::Vector3d(1, 0, 7));
    // A dynamic vector decides by its present size how much is read: with two entries it takes "1
    // 2" from "1 2 3 4" and is not resized, so callers must size it first.
    Eigen::VectorXd x = Eigen::VectorXd::Constant(2, 9.0);
    ASSERT_EQ(k_parser.parseVec(h, "v4", x), QZV_OK);
    EXPECT_EQ(x, Eigen::Vector2d(1, 2));

    clearLog();
    EXPECT_EQ(k_parser.parseValue(h, "missing", &d), QZV_FAULT);
    EXPECT_TRUE(logContains("failed to load missing"));
    // The type is spelled out because a bare nullptr gives the template nothing to deduce it from.
    EXPECT_EQ(k_parser.parseValue<double>(h, "d", nullptr), QZV_FAULT);
    EXPECT_TRUE(logContains("failed to parse [d]"));
}

TEST(ParserBase, TypeAndUnitLookup) {
    struct Case {
        const char* type;
        const char* unit;
        QzvSt st;
        // The expected indices also show the order of work. For "double" the unit index is 1 and
        // not the 2 that "m" gives, so the unit is not looked up once the type has failed. With a
        // bad unit the type is already stored and the unit index becomes 0.
        int typeIdx;
        int unitIdx;
        const char* msg;
    };
    // A type is taken by its first word, so "DOUBLE second" is still DOUBLE, while a unit is
    // matched as a whole text with its blanks, as in "kg m/s". Both are case-sensitive: "double"
    // and "Kg" are refused.
    const Case cases[] = {
        {"DOUBLE", "m", QZV_OK, 8, 2, ""},
        {"DOUBLE second", "m", QZV_OK, 8, 2, ""},
        {"double", "m", QZV_FAULT, -1, 1, "cannot find the parameter type double"},
        {"INT", "kg m/s", QZV_OK, 9, 21, ""},
        {"INT", "unknown", QZV_FAULT, 9, 0, "cannot recognize the unit [unknown] in parameter [p]"},
        {"INT", "Kg", QZV_FAULT, 9, 0, "cannot recognize the unit [Kg] in parameter [p]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type) + "/" + c.unit);
        TiXmlDocument doc = docOf(std::string("<e><par_name>p</par_name><par_desc>d e</par_desc><par_type>") + c.type +
                                  "</par_type><par_unit>" + c.unit + "</par_unit></e>");
        // A fresh record for each case, since the failing rows check fields that the parser may
        // leave as they were.
        ParamConfig cfg;
        clearLog();
        EXPECT_EQ(k_parser.parseStateParams(rootOf(doc), &cfg), c.st);
        EXPECT_EQ(static_cast<int>(cfg.m_type), c.typeIdx);
        EXPECT_EQ(static_cast<int>(cfg.m_unit), c.unitIdx);
        if (*c.msg) { EXPECT_TRUE(logContains(c.msg)); }
        if (c.st == QZV_OK) {
            EXPECT_EQ(cfg.m_desc, "d e");
            // A state parameter describes a value without holding one, so no data object is
            // created for it.
            EXPECT_EQ(cfg.m_data, nullptr);
        }
    }
}

TEST(ParserBase, CommandParameterRulesAndLimits) {
    struct Case {
        const char* type;
        const char* extra;
        QzvSt st;
        const char* msg;
    };
    // par_required follows the boolean rules above: "true" reads as false and so demands a
    // default, while "2" reads as true and does not. A limit must have the size of one element,
    // which is three numbers for VEC_3d, one for ARRAY_DOUBLE and seven for ARRAY_VEC_7d. For
    // ARRAY_BOOL a limit is only reported in the log.
    const Case cases[] = {
        {"DOUBLE", "<par_required>1</par_required>", QZV_OK, ""},
        {"DOUBLE", "<par_required>0</par_required>", QZV_FAULT, "It is required to defined the default data"},
        {"DOUBLE", "<par_required>true</par_required>", QZV_FAULT, "It is required to defined the default data"},
        {"DOUBLE", "<par_required>2</par_required>", QZV_OK, ""},
        {"DOUBLE", "", QZV_FAULT, "failed to load par_required"},
        {"VEC_3d", "<par_required>1</par_required><par_max>1 2 3</par_max>", QZV_OK, ""},
        {"VEC_3d", "<par_required>1</par_required><par_max>1 2</par_max>", QZV_FAULT,
         "Failed to load par_max of array-type parameter [p]. The data size should be [3] instead of [2]"},
        {"ARRAY_DOUBLE", "<par_required>1</par_required><par_min>0.5</par_min>", QZV_OK, ""},
        {"ARRAY_VEC_7d", "<par_required>1</par_required><par_max>1 2 3 4 5 6 7</par_max>", QZV_OK, ""},
        {"ARRAY_BOOL", "<par_required>1</par_required><par_max>1</par_max>", QZV_OK,
         " The type: ARRAY_BOOL does not support boundary data "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type) + c.extra);
        TiXmlDocument doc = docOf(std::string("<e><par_name>p</par_name><par_desc>d</par_desc><par_type>") + c.type +
                                  "</par_type><par_unit>none</par_unit>" + c.extra + "</e>");
        ParamConfig cfg;
        clearLog();
        EXPECT_EQ(k_parser.parseCmdParams(rootOf(doc), &cfg), c.st);
        if (*c.msg) { EXPECT_TRUE(logContains(c.msg)); }
    }
    // Without par_unit both readers refuse, but with different words, so each message can be told
    // apart although the log is not cleared between the two calls.
    TiXmlDocument noUnit = docOf("<e><par_name>p</par_name><par_desc>d</par_desc><par_type>INT</par_type></e>");
    ParamConfig cfg;
    clearLog();
    EXPECT_EQ(k_parser.parseCmdParams(rootOf(noUnit), &cfg), QZV_FAULT);
    EXPECT_TRUE(logContains("did not specify the unit for input parameter [p]"));
    EXPECT_EQ(k_parser.parseStateParams(rootOf(noUnit), &cfg), QZV_FAULT);
    EXPECT_TRUE(logContains("didn't specify the unit in parameter [p]"));
}

TEST(ParserBase, ConfigParameterIsRequiredAndIgnoresOtherChildren) {
    TiXmlDocument doc = docOf(
        "<e><par_name>gain</par_name><par_desc>g</par_desc><par_type>DOUBLE</par_type><par_unit>bogus</par_unit>"
        "<par_value>2.5</par_value><par_option>a b</par_option></e>");
    ParamConfig cfg;
    // Set to the opposite beforehand, to prove that the parser itself marks a config parameter as
    // required. The unknown unit "bogus" and the options do no harm because this reader does not
    // evaluate them.
    cfg.m_required = false;
    ASSERT_EQ(k_parser.parseConfigParams(rootOf(doc), &cfg), QZV_OK);
    EXPECT_TRUE(cfg.m_required);
    double v = 0;
    ASSERT_EQ(cfg.m_data->getData(&v), QZV_OK);
    EXPECT_EQ(v, 2.5);
    EXPECT_TRUE(cfg.m_options.empty());
    // The value is what makes a config parameter complete: without par_value it is refused,
    // whatever else is present.
    TiXmlDocument none = docOf("<e><par_name>g</par_name><par_desc>g</par_desc><par_type>DOUBLE</par_type></e>");
    clearLog();
    EXPECT_EQ(k_parser.parseConfigParams(rootOf(none), &cfg), QZV_FAULT);
    EXPECT_TRUE(logContains("It is required to define the default data for config parameter [g]"));
}

TEST(ParserBase, WritersNumberFormats) {
    struct Case { double v; const char* text; };
    // Numbers are written with a stream's default of six significant digits, so 0.987654321 loses
    // its last three. An exponent appears from 1e6 upwards and below 1e-4: 250000 stays plain,
    // 3.5e6 becomes "3.5e+06" and 0.00001 becomes "1e-05".
    const Case cases[] = {{0.987654321, "0.987654"}, {0.5, "0.5"}, {2.0, "2"}, {250000.0, "250000"},
                          {3.5e6, "3.5e+06"}, {0.0001, "0.0001"}, {0.00001, "1e-05"}};
    for (const Case& c : cases) {
        TiXmlDocument doc = docOf("<qzv><x>old</x></qzv>");
        ASSERT_EQ(k_parser.writeParamValue(rootOf(doc), "x", &c.v), QZV_OK);
        EXPECT_EQ(textOf(doc, "x"), c.text);
    }
    TiXmlDocument doc = docOf("<qzv><b>0</b><v>x</v><e/></qzv>");
    // A bool is written as 1 or 0 and not as a word, which is the form that parseValue reads back
    // correctly.
    const bool t = true;
    ASSERT_EQ(k_parser.writeParamValue(rootOf(doc), "b", &t), QZV_OK);
    EXPECT_EQ(textOf(doc, "b"), "1");
    // Each component is followed by a blank, the last one too, so a comparison of the text has to
    // include the trailing blank.
    ASSERT_EQ(k_parser.writeParamVec(rootOf(doc), "v", Eigen::Vector3d(1, 2, 3)), QZV_OK);
    EXPECT_EQ(textOf(doc, "v"), "1 2 3 ");
    const std::string s = "filled";
    ASSERT_EQ(k_parser.writeParamValue(rootOf(doc), "e", &s), QZV_OK);  // an empty tag gets a text
    EXPECT_EQ(textOf(doc, "e"), "filled");
    clearLog();
    // The write functions change an element that exists; they do not add a missing one. Adding is
    // left to the create functions.
    EXPECT_EQ(k_parser.writeParamValue(rootOf(doc), "nope", &s), QZV_FAULT);
    EXPECT_TRUE(logContains("failed to load nope"));
    EXPECT_EQ(k_parser.writeParamValue<double>(rootOf(doc), "b", nullptr), QZV_FAULT);
    EXPECT_TRUE(logContains("failed to update param [b]"));

    // Creating appends a new element even if one of that name exists, and uses three fixed
    // decimals instead of six significant digits, so 0.1 becomes "0.100".
    ASSERT_EQ(k_parser.createParamVecElement("p", Eigen::Vector3d(0.1, 0, -2.5), doc.RootElement()), QZV_OK);
    ASSERT_EQ(k_parser.createParamVecElement("p", Eigen::Vector3d(1, 2, 3), doc.RootElement()), QZV_OK);
    EXPECT_EQ(textOf(doc, "p"), "0.100 0.000 -2.500 ");  // the first of the two
    // Removes a single element, the first match, so the second "p" becomes the one that is found.
    ASSERT_EQ(k_parser.writeRemoveValue(rootOf(doc), "p"), QZV_OK);
    EXPECT_EQ(textOf(doc, "p"), "1.000 2.000 3.000 ");
    Eigen::Vector3d back;
    ASSERT_EQ(k_parser.parseVec(rootOf(doc), "p", back), QZV_OK);
    EXPECT_EQ(back, Eigen::Vector3d(1, 2, 3));
    clearLog();
    EXPECT_EQ(k_parser.createParamSingleElement("x", 1.0, nullptr), QZV_FAULT);
    EXPECT_TRUE(logContains("xml parent element is nullptr"));
}

TEST(ParserBase, CommandAndStateParametersRoundTrip) {
    TiXmlDocument src = docOf(
        "<e><par_name>mode</par_name><par_desc>grip mode</par_desc><par_type>TYPE</par_type><par_unit>none</par_unit>"
        "<par_required>0</par_required><par_default>A</par_default><par_option>A   B</par_option></e>");
    ParamConfig cmd;
    ASSERT_EQ(k_parser.parseCmdParams(rootOf(src), &cmd), QZV_OK);
    // Options are split at blanks, and a run of several counts as one separator: "A   B" gives two
    // options and no empty ones. An option therefore cannot contain a blank.
    ASSERT_EQ(cmd.m_options, (std::vector<std::string>{"A", "B"}));
    TiXmlDocument lim = docOf(
        "<e><par_name>force</par_name><par_desc>f</par_desc><par_type>DOUBLE</par_type><par_unit>N</par_unit>"
        "<par_required>0</par_required><par_default>0.123456789</par_default><par_max>40</par_max>"
        "<par_min>-1.5</par_min></e>");
    ParamConfig force;
    ASSERT_EQ(k_parser.parseCmdParams(rootOf(lim), &force), QZV_OK);

    // The two records cover different optional parts: the first has options and a text default,
    // the second a numeric default with both limits.
    for (const ParamConfig* p : {&cmd, &force}) {
        TiXmlElement out("device_par_command");
        ASSERT_EQ(k_parser.createCmd(&out, *p), QZV_OK);
        ParamConfig back;
        ASSERT_EQ(k_parser.parseCmdParams(TiXmlHandle(&out), &back), QZV_OK);
        EXPECT_EQ(back.m_name, p->m_name);
        EXPECT_EQ(back.m_desc, p->m_desc);
        EXPECT_EQ(back.m_type, p->m_type);
        EXPECT_EQ(back.m_unit, p->m_unit);
        EXPECT_EQ(back.m_required, p->m_required);
        EXPECT_EQ(back.m_options, p->m_options);
        ASSERT_TRUE(back.m_data);
        // The data is compared through its stream text because the two records hold different
        // value types.
        std::stringstream a, b;
        ASSERT_EQ(back.m_data->getStreamData(&a), QZV_OK);
        ASSERT_EQ(p->m_data->getStreamData(&b), QZV_OK);
        if (p == &force) {
            EXPECT_EQ(a.str(), "0.123457");  // six significant digits
            // The limits survive a rewrite.
            double mx = 0, mn = 0;
            // Checked before use, since a rewrite that dropped a limit would leave the pointer
            // empty and getData would be called on nothing.
            ASSERT_TRUE(back.m_max && back.m_min);
            ASSERT_EQ(back.m_max->getData(&mx), QZV_OK);
            ASSERT_EQ(back.m_min->getData(&mn), QZV_OK);
            EXPECT_EQ(mx, 40.0);
            EXPECT_EQ(mn, -1.5);
        } else {
            EXPECT_EQ(a.str(), b.str());
        }
        // The same records are written as states. Name and options survive, but the default does
        // not come back, as a state carries no data.
        TiXmlElement st("device_par_state");
        ASSERT_EQ(k_parser.createState(&st, *p), QZV_OK);
        ParamConfig sback;
        ASSERT_EQ(k_parser.parseStateParams(TiXmlHandle(&st), &sback), QZV_OK);
        EXPECT_EQ(sback.m_name, p->m_name);
        EXPECT_EQ(sback.m_options, p->m_options);
        EXPECT_EQ(sback.m_data, nullptr);
    }
    // A required parameter without default is written without par_default.
    TiXmlDocument req = docOf(
        "<e><par_name>r</par_name><par_desc>r</par_desc><par_type>INT</par_type><par_unit>none</par_unit>"
        "<par_required>1</par_required></e>");
    ParamConfig r;
    ASSERT_EQ(k_parser.parseCmdParams(rootOf(req), &r), QZV_OK);
    TiXmlElement out("device_par_command");
    ASSERT_EQ(k_parser.createCmd(&out, r), QZV_OK);
    // An empty par_default would be read back as a default that the parameter never had, so the
    // element must be absent and not merely blank.
    EXPECT_EQ(out.FirstChildElement("par_default"), nullptr);
}

TEST(ParserBase, GraphicObjects) {
    TiXmlDocument doc = docOf(
        "<graphics><obj_file><path>gripper.stl extra</path><position_in_parent>0.1 0.2 0.3</position_in_parent>"
        "<orientation_in_parent>0.7071068 0.7071068 0 0</orientation_in_parent><scaling>1 1 2</scaling></obj_file>"
        "<obj_file><path>b.stl</path><collision_model>b_c.stl</collision_model><position_in_parent>0 0 0"
        "</position_in_parent><orientation_in_parent>1 0 0 0</orientation_in_parent><scaling>1 1 1</scaling>"
        "</obj_file></graphics>");
    std::vector<GraphicParams> objs;
    ASSERT_EQ(k_parser.parseGraphicObjData("meshes", rootOf(doc), &objs), QZV_OK);
    ASSERT_EQ(objs.size(), 2u);
    // The folder is put in front of the path as it stands, with no separator added, so callers
    // must pass it with a trailing slash. Only the first word of the path is used. A missing
    // collision model gives an empty path and not the folder alone.
    EXPECT_EQ(objs[0].meshPath, "meshesgripper.stl");
    EXPECT_EQ(objs[0].collisionModelPath, "");
    EXPECT_EQ(objs[0].frameInParent.m_pos, Eigen::Vector3d(0.1, 0.2, 0.3));
    // A quarter turn about X, normalised from the seven digits the file holds.
    EXPECT_NEAR(objs[0].frameInParent.m_rot(1, 1), 0.0, 1e-12);
    // For a quarter turn about X this entry is the sine, 1. Taken unnormalised, 0.7071068 twice
    // would give about 1.00000005, far outside the tolerance of 1e-12.
    EXPECT_NEAR(objs[0].frameInParent.m_rot(2, 1), 1.0, 1e-12);
    EXPECT_EQ(objs[0].scaling, Eigen::Vector3d(1, 1, 2));
    EXPECT_EQ(objs[1].collisionModelPath, "meshesb_c.stl");
    TiXmlDocument bad = docOf("<g><obj_file><path>a</path><position_in_parent>0 0 0</position_in_parent></obj_file></g>");
    clearLog();
    // The list still holds the two objects read above. An incomplete object is refused without
    // being appended and without touching them.
    EXPECT_EQ(k_parser.parseGraphicObjData("", rootOf(bad), &objs), QZV_FAULT);
    EXPECT_TRUE(logContains("cannot load orientation in parent for obj file"));
    EXPECT_EQ(objs.size(), 2u);
}

TEST(ParserBase, FileListFilterAndSort) {
    TmpDir dir("parserbase_list");
    // A folder whose name contains ".xml" holds a file that does not end in it, so a filter that
    // searches the whole path would wrongly take inner.txt.
    ASSERT_EQ(qzv::filesystem::_CreatePath(dir + "x.xml.d"), QZV_OK);
    for (const char* f : {"b.xml", "a.xml.bak", ".hidden.xml", "c.txt", "x.xml.d/inner.txt"}) writeText(dir + f, "x");
    // An entry from before the call shows that the list is added to and then sorted as a whole:
    // the old entry ends up last, behind the new paths.
    std::vector<std::string> files{"zz-previous"};
    ASSERT_EQ(k_parser.getFileNameList(dir.str(), ".xml", &files), QZV_OK);
    // Taken by the end of the file's own name, not by a folder's on the way.
    const std::vector<std::string> expected{dir + ".hidden.xml", dir + "b.xml", "zz-previous"};
    EXPECT_EQ(files, expected);
    files.clear();
    ASSERT_EQ(k_parser.getFileNameList(dir.str(), "", &files), QZV_OK);
    // An empty filter takes every file, including the hidden one and the one in the subfolder,
    // which makes four plus one. The folder itself is not counted.
    EXPECT_EQ(files.size(), 5u);
    EXPECT_TRUE(k_parser.dirPathExisted(dir.str()));
    EXPECT_FALSE(k_parser.dirPathExisted(dir + "b.xml"));
    EXPECT_EQ(k_parser.getFileNameList(dir + "none", "", &files), QZV_FAULT);
}

TEST(ParserBase, SaveReplacesFileWhole) {
    TmpDir dir("parserbase_save");
    TiXmlDocument doc = docOf("<qzv><a>1</a></qzv>");
    clearLog();
    // The target folder must exist; saving does not create it but reports the full path in the
    // log.
    EXPECT_EQ(QzvParserBase::saveMountedFile(doc, dir + "missing/f.xml"), QZV_FAULT);
    EXPECT_TRUE(logContains("Failed to write file " + (dir + "missing/f.xml")));
    // The old content is far longer than the new, so a save that wrote over it without shortening
    // the file would leave a tail of x behind.
    writeText(dir + "f.xml", std::string(4000, 'x'));
    ASSERT_EQ(QzvParserBase::saveMountedFile(doc, dir + "f.xml"), QZV_OK);
    EXPECT_EQ(readText(dir + "f.xml"), "<qzv>\n    <a>1</a>\n</qzv>\n");
    ASSERT_EQ(QzvParserBase::saveMountedFile(doc, dir + "new.xml"), QZV_OK);
    std::vector<std::string> files;
    ASSERT_EQ(qzv::filesystem::_ListFiles(dir.str(), &files, false), QZV_OK);
    EXPECT_EQ(files.size(), 2u);  // no temporary file left behind
    // A symbolic link is never saved through: refused, the link and its file as they were.
    ASSERT_EQ(::symlink((dir + "f.xml").c_str(), (dir + "link.xml").c_str()), 0);
    // Its content differs from f.xml, so a write that followed the link would show up there.
    TiXmlDocument other = docOf("<qzv><b>2</b></qzv>");
    clearLog();
    EXPECT_EQ(QzvParserBase::saveMountedFile(other, dir + "link.xml"), QZV_FAULT);
    EXPECT_TRUE(logContains("it is a symbolic link"));
    // The link must survive as a link: replacing it with a regular file would leave f.xml intact
    // and pass the content check alone.
    EXPECT_TRUE(qzv::filesystem::_LinkExists(dir + "link.xml"));
    EXPECT_EQ(readText(dir + "f.xml"), "<qzv>\n    <a>1</a>\n</qzv>\n");
}
