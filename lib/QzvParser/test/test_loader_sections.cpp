/*
 * Drives a QzvParser through small XML texts and files written on the spot, then checks the
 * returned status, the filled records and the logged message. Specs owns the folder tree and the
 * parser for tests that need files, primitive() builds primitive files, and readPt() loads one and
 * hands its qzv element to the parser. Larger tests run tables of cases in which an empty message
 * means the text must be accepted. The log and TinyXML's whitespace setting are shared between
 * cases, so the log is cleared before a call whose message is checked.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "ParserTestUtil.h"
#include "QzvParser.h"

using namespace qzv;
using namespace qzv::test;

namespace {

// A loader whose folders point into a fresh "specs/" tree (the load itself
// stops at the missing main configuration file).
class Specs {
public:
    // The folders must exist before the files are written into them. Both parameter files start
    // with an empty primitive element, so a test that does not care about parameters can still
    // load a primitive; PrimitiveParameters overwrites them with its own contents.
    explicit Specs(const std::string& tag) : dir(tag) {
        std::filesystem::create_directories(dir + "specs/primitives");
        std::filesystem::create_directories(dir + "specs/systemConfig");
        std::filesystem::create_directories(dir + "specs/tools");
        QzvRobotData robot;
        // The call is made for its side effect: later reads pass bare names such as plan.xml,
        // which the parser looks up in the folders it was given here. EXPECT is used because the
        // ASSERT macros return from the function, which a constructor does not allow.
        EXPECT_EQ(parser.readConfigFile(dir + "specs/", "missing.xml", nullptr, &robot, nullptr), QZV_FAULT);
        writeText(dir + "specs/primitives/CommonParams.xml", "<qzv><primitive/></qzv>");
        writeText(dir + "specs/primitives/params.xml", "<qzv><primitive/></qzv>");
    }
    std::string path(const std::string& rel) const { return dir + "specs/" + rel; }
    // Declared ahead of the parser, so the folder is set up first and is destroyed last.
    TmpDir dir;
    QzvParser parser;
};

// Puts the pieces together without escaping, so body can carry any markup that belongs inside the
// primitive element. Each result names params.xml as its parameter file, which is why that file
// has to exist under specs/primitives for the load to succeed.
std::string primitive(const std::string& name, const std::string& robotType, const std::string& body,
                      const std::string& type = "MOVE") {
    return "<qzv><primitive><primitive_name>" + name + "</primitive_name><robot_type>" + robotType +
           "</robot_type><primitive_type>" + type + "</primitive_type>" + body +
           "<param_configs>params.xml</param_configs></primitive></qzv>";
}

// A complete task: the dof of 2 matches the two kp values, so neither padding nor cutting takes
// place.
const char* k_task =
    "<task><task_name>t</task_name><task_type>TASK_POSTURE</task_type><dof>2</dof><priority>1</priority>"
    "<kp>1 2</kp></task>";

// Loads one file below specs/ and parses it as a primitive. A failed load is recorded with EXPECT,
// since ASSERT needs a function returning void. The parser is still called after that, but
// TiXmlHandle passes a null element along instead of dereferencing it.
QzvSt readPt(Specs& s, const std::string& file, QzvRobotType type, PtConfigParams* pt) {
    TiXmlDocument doc(s.path(file));
    EXPECT_TRUE(doc.LoadFile());
    return s.parser.parsePtData(type, TiXmlHandle(&doc).FirstChildElement("qzv"), pt);
}

}  // namespace

TEST(LoaderSections, WordsSplitAtSingleBlanks) {
    QzvParser p;
    // Every blank ends a word, so n blanks give n + 1 words: two blanks between a and b leave an
    // empty word in the middle, and a trailing blank leaves one at the end. An empty element
    // therefore gives one empty word, not an empty list.
    const std::pair<const char*, std::vector<std::string>> cases[] = {
        {"<r><c>a b</c></r>", {"a", "b"}},
        {"<r><c>a  b</c></r>", {"a", "", "b"}},
        {"<r><c>a </c></r>", {"a", ""}},
        {"<r><c></c></r>", {""}},
    };
    for (const auto& [xml, words] : cases) {
        // Blanks as written (the default reading condenses runs of blanks).
        TiXmlBase::SetCondenseWhiteSpace(false);
        TiXmlDocument raw;
        raw.Parse(xml);
        // The setting is static and applies to every document parsed afterwards. It is put back
        // before the ASSERT below, which leaves the test on failure and would otherwise carry the
        // changed setting into other tests.
        TiXmlBase::SetCondenseWhiteSpace(true);
        std::vector<std::string> out;
        ASSERT_EQ(p.parseVecOfStringElements(TiXmlHandle(raw.RootElement()), "c", &out), QZV_OK) << xml;
        EXPECT_EQ(out, words) << xml;
    }
    std::vector<std::string> out;
    // Drops earlier messages, so the text found below must come from the next parser call.
    clearLog();
    TiXmlDocument doc = docOf("<r/>");
    EXPECT_EQ(p.parseVecOfStringElements(TiXmlHandle(doc.RootElement()), "x", &out), QZV_FAULT);
    EXPECT_TRUE(logContains("did not find the x settings inside observer config file"));
    // Counting stops at the first word that does not read as a number: in \"1 2 x 4\" the x ends
    // it at 2 and the 4 is not reached.
    EXPECT_EQ(p.parseNumberOfElements<double>("1 2 3"), 3);
    EXPECT_EQ(p.parseNumberOfElements<double>("1 2 x 4"), 2);
    EXPECT_EQ(p.parseNumberOfElements<double>(""), 0);
}

TEST(LoaderSections, ControlTaskElements) {
    // One task body with its expected outcome. A non-empty message stands for QZV_FAULT plus that
    // text in the log; check looks at the record and may be null.
    struct Case {
        std::string body;
        const char* message;   // empty: read
        std::function<void(const QzvTaskParams&)> check;
    };
    const std::string head = "<task_name>pose task</task_name><task_type>TASK_POS</task_type>";
    // The refused rows also fix some finer points. Task types are matched with case, so task_pos
    // is unknown. A dof of 0 gets past the dof check and fails on the absent kp. The dof
    // 4000000000 does not fit a signed 32-bit integer, yet the message must show it unchanged, so
    // it may not wrap before it is compared with 64.
    const Case cases[] = {
        {head + "<dof>3</dof><priority>2</priority><kp>1 2 3</kp>", "", [](const QzvTaskParams& t) {
             // The name is read up to the first blank, so \"pose task\" becomes \"pose\".
             EXPECT_EQ(t.name, "pose");
             // Gains that are left out do not all end up alike: kv and maxIForce get one entry per
             // dof, here 3, while forceKp stays empty.
             EXPECT_EQ(t.kv, Eigen::VectorXd::Zero(3));
             EXPECT_EQ(t.maxIForce.size(), 3);
             EXPECT_EQ(t.forceKp.size(), 0);
             EXPECT_TRUE(t.linkName.empty());
             EXPECT_FALSE(t.frictionCompensation);
         }},
        {head + "<dof>6</dof><priority>1</priority><kp>100 100 100</kp><force_kp>1</force_kp>",
         "", [](const QzvTaskParams& t) {
             // Fewer values than the dof are filled up with zeros: three gains for a dof of 6
             // leave the last three at 0. The single force_kp value is likewise widened to 6
             // entries.
             EXPECT_EQ(t.kp, (Eigen::VectorXd(6) << 100, 100, 100, 0, 0, 0).finished());
             EXPECT_EQ(t.forceKp.size(), 6);
         }},
        {head + "<dof>2</dof><priority>1</priority><kp>100 100 100</kp><kp>5 5</kp><friction_compensation>true"
                "</friction_compensation>",
         "", [](const QzvTaskParams& t) {
             // Surplus values are cut, so three gains for a dof of 2 keep the first two. Of two kp
             // elements the first counts, and 5 5 is ignored.
             EXPECT_EQ(t.kp, Eigen::Vector2d(100, 100));
             // The word true does not switch the flag on.
             EXPECT_FALSE(t.frictionCompensation);
         }},
        {"<task_name>a</task_name><task_type>task_pos</task_type><dof>1</dof><priority>1</priority><kp>1</kp>",
         "cannot find the task type task_pos", nullptr},
        {head + "<dof>0</dof><priority>1</priority>", "did not specify the kp", nullptr},
        {head + "<priority>1</priority><kp>1</kp>", "did not specify the task dof", nullptr},
        {head + "<dof>4000000000</dof><priority>1</priority><kp>1</kp>", "the task dof 4000000000 is larger than 64",
         nullptr},
        {"<task_type>TASK_POS</task_type>", "did not specify the task name", nullptr},
    };
    QzvParser p;
    for (const Case& c : cases) {
        TiXmlDocument doc = docOf("<task>" + c.body + "</task>");
        // A new record for each case, so values from an earlier row cannot satisfy a later check.
        QzvTaskParams t;
        clearLog();
        EXPECT_EQ(p.parseCtrlTaskParams(TiXmlHandle(doc.RootElement()), &t), *c.message ? QZV_FAULT : QZV_OK) << c.body;
        if (*c.message) {
            EXPECT_TRUE(logContains(c.message)) << c.message;
        }
        if (c.check) c.check(t);
    }
}

TEST(LoaderSections, PrimitiveSpecifications) {
    Specs s("pt_specs");
    writeText(s.path("a.xml"), primitive("A", "Bullet", k_task));
    // Carries a task although its type is PLAN; the check on m_taskParams below shows that the
    // task is skipped for this type.
    writeText(s.path("plan.xml"), primitive("P", "RirIveZev", k_task, "PLAN"));
    writeText(s.path("dither.xml"), primitive("D", "RirIveZev",
                                              "<control_mode>CMD_CTRL_HOLD</control_mode>"
                                              "<dithering_sine_amplitude>0.1 0.2</dithering_sine_amplitude>"
                                              "<dithering_sine_frequency>1 2 3 4 5 6 7 8 9</dithering_sine_frequency>"));
    // Sub-primitives, one of them again with sub-primitives; the task of the composite is not read.
    writeText(s.path("comp.xml"), primitive("C", "RirIveZev",
                                            "<sub_primitives><primitive_file>plan.xml</primitive_file>"
                                            "<primitive_file>inner.xml</primitive_file></sub_primitives>" +
                                                std::string(k_task)));
    // Lists plan.xml, which comp.xml also lists directly. Using a file twice in different places
    // is accepted; what gets refused is a file that leads back to itself.
    writeText(s.path("inner.xml"), primitive("I", "RirIveZev",
                                             "<sub_primitives><primitive_file>plan.xml</primitive_file></sub_primitives>"));
    // A file that names itself, directly or further down.
    writeText(s.path("self.xml"), primitive("S", "RirIveZev",
                                            "<sub_primitives><primitive_file>self.xml</primitive_file></sub_primitives>"));
    // ring1 names ring2 and ring2 names ring1, so neither file refers to itself directly.
    // Detecting this takes knowledge of the whole chain of files being read, not just the current
    // one; without it the reading would never end.
    writeText(s.path("ring1.xml"), primitive("R1", "RirIveZev",
                                             "<sub_primitives><primitive_file>ring2.xml</primitive_file></sub_primitives>"));
    writeText(s.path("ring2.xml"), primitive("R2", "RirIveZev",
                                             "<sub_primitives><primitive_file>ring1.xml</primitive_file></sub_primitives>"));
    writeText(s.path("nosub.xml"), primitive("N", "RirIveZev", "<sub_primitives/>"));

    PtConfigParams pt;
    // The same file, with robot type Bullet, is accepted for RirIveZev here and refused for Zarnik
    // below, so compatibility is more than comparing the two names.
    ASSERT_EQ(readPt(s, "a.xml", QzvRobotType::RirIveZev, &pt), QZV_OK);
    EXPECT_EQ(pt.m_taskParams.size(), 1u);
    // a.xml has no control_mode element, so this is the mode a primitive gets by default.
    EXPECT_EQ(pt.m_ctrlMode, QzvCtrlModeCmd::CMD_CTRL_POS_SENSOR);
    clearLog();
    PtConfigParams wrong;
    EXPECT_EQ(readPt(s, "a.xml", QzvRobotType::Zarnik, &wrong), QZV_FAULT);
    EXPECT_TRUE(logContains("primitive (A)'s robot type Bullet is not compatible with the robot type Zarnik defined in "
                            "config file"));
    PtConfigParams plan;
    ASSERT_EQ(readPt(s, "plan.xml", QzvRobotType::RirIveZev, &plan), QZV_OK);
    EXPECT_TRUE(plan.m_taskParams.empty());
    PtConfigParams d;
    ASSERT_EQ(readPt(s, "dither.xml", QzvRobotType::RirIveZev, &d), QZV_OK);
    EXPECT_EQ(d.m_ctrlMode, QzvCtrlModeCmd::CMD_CTRL_HOLD);
    // Dithering vectors have 7 entries. Two amplitudes are filled up with five zeros, and of nine
    // frequencies the first seven are kept, which makes entry 6 equal to 7.
    EXPECT_EQ(d.m_ditheringSineAmplitude, (Eigen::VectorXd(7) << 0.1, 0.2, 0, 0, 0, 0, 0).finished());
    EXPECT_EQ(d.m_ditheringSineFrequency[6], 7.0);
    PtConfigParams comp;
    ASSERT_EQ(readPt(s, "comp.xml", QzvRobotType::RirIveZev, &comp), QZV_OK);
    EXPECT_TRUE(comp.m_taskParams.empty());
    ASSERT_EQ(comp.m_subPtConfigs.size(), 2u);
    // Sub-primitives keep the order of the file: entry 1 of comp.xml is inner.xml, and its entry 0
    // is plan.xml, whose primitive is named P.
    EXPECT_EQ(comp.m_subPtConfigs[1].m_subPtConfigs.at(0).m_name, "P");

    const std::pair<const char*, const char*> refused[] = {
        {"self.xml", "refers to its own primitive file"},
        {"ring1.xml", "refers to its own primitive file"},
        {"nosub.xml", "did not define any sub-primitive file in N"},
    };
    for (const auto& [file, message] : refused) {
        PtConfigParams r;
        clearLog();
        EXPECT_EQ(readPt(s, file, QzvRobotType::RirIveZev, &r), QZV_FAULT) << file;
        EXPECT_TRUE(logContains(message)) << file;
    }

    // The whole set: a missing later file leaves the records after it fresh.
    writeText(s.path("ctrl.xml"), "<qzv><primitive_file>a.xml</primitive_file><primitive_file>gone.xml</primitive_file>"
                                  "<primitive_file>plan.xml</primitive_file></qzv>");
    TiXmlDocument ctrl(s.path("ctrl.xml"));
    ASSERT_TRUE(ctrl.LoadFile());
    PtParamsSet set;
    clearLog();
    // Reading stops at gone.xml, the second of three files. The list already has three records by
    // then: entry 0 holds A, while entry 2 keeps an empty name even though plan.xml exists and
    // could be read.
    EXPECT_EQ(s.parser.parsePtSystemData(QzvRobotType::RirIveZev, TiXmlHandle(&ctrl).FirstChildElement("qzv"), &set),
              QZV_FAULT);
    EXPECT_TRUE(logContains("Could not open primitive file " + s.path("gone.xml")));
    ASSERT_EQ(set.m_ptConfigs.size(), 3u);
    EXPECT_EQ(set.m_ptConfigs[0].m_name, "A");
    EXPECT_TRUE(set.m_ptConfigs[2].m_name.empty());
    TiXmlDocument empty = docOf("<qzv/>");
    clearLog();
    // An empty list of primitive files is an error, not an empty set.
    EXPECT_EQ(s.parser.parsePtSystemData(QzvRobotType::RirIveZev, TiXmlHandle(empty.RootElement()), &set), QZV_FAULT);
    EXPECT_TRUE(logContains("did not define any primitive file"));
}

TEST(LoaderSections, PrimitiveParameters) {
    // The rest text is placed after the unit and carries the optional elements such as
    // par_required, par_default or par_option.
    auto input = [](const std::string& name, const std::string& type, const std::string& rest) {
        return "<input_par_config><par_name>" + name + "</par_name><par_desc>d</par_desc><par_type>" + type +
               "</par_type><par_unit>none</par_unit>" + rest + "</input_par_config>";
    };
    // Unlike an input, a state parameter is accepted without par_required.
    auto state = [](const std::string& name, const std::string& type, const std::string& rest = "") {
        return "<state_par_config><par_name>" + name + "</par_name><par_desc>d</par_desc><par_type>" + type +
               "</par_type><par_unit>m</par_unit>" + rest + "</state_par_config>";
    };
    // common is written to CommonParams.xml and own to params.xml. The parser reads both for one
    // primitive, with the common parameters coming first in the lists.
    struct Case {
        std::string common, own;
        const char* message;
        std::function<void(const PtConfigParams&)> check;
    };
    // Array inputs may be optional without a default, whereas an optional DOUBLE without one is
    // refused. Being arrays, they can also be members of an input group.
    const std::string arr1 = input("w1", "ARRAY_COORD", "<par_required>0</par_required>");
    const std::string arr2 = input("w2", "ARRAY_COORD", "<par_required>0</par_required>");
    // par_required is read as a number: 2 counts as set, and the unreadable x as not set. Names
    // must differ among inputs across both parameter files, but an output may share the name of an
    // input. A group needs at least two array members, and naming w1 twice satisfies that count.
    const Case cases[] = {
        {"", input("v", "DOUBLE", "<par_required>0</par_required>"),
         "did not specify the default data. It is required to defined the default data if the parameter is optional",
         nullptr},
        {"", input("v", "ARRAY_DOUBLE", "<par_required>0</par_required>"), "",
         [](const PtConfigParams& p) { EXPECT_FALSE(p.m_inputParamConfigs[0].m_data); }},
        {"", input("v", "DOUBLE", "<par_required>x</par_required><par_default>2</par_default>"), "",
         [](const PtConfigParams& p) { EXPECT_FALSE(p.m_inputParamConfigs[0].m_required); }},
        {"", input("v", "DOUBLE", "<par_required>2</par_required>"), "",
         [](const PtConfigParams& p) { EXPECT_TRUE(p.m_inputParamConfigs[0].m_required); }},
        {"", input("f", "FILE", "<par_required>1</par_required><par_option>a b</par_option><par_freedrive>1</par_freedrive>"),
         "", [](const PtConfigParams& p) {
             // A FILE input keeps its options, split at the blank; the STRING input in the next
             // case has the same options and ends up with none.
             EXPECT_EQ(p.m_inputParamConfigs[0].m_options, (std::vector<std::string>{"a", "b"}));
             EXPECT_TRUE(p.m_inputParamConfigs[0].m_freeDrive);
         }},
        {"", input("s", "STRING", "<par_required>1</par_required><par_option>a b</par_option>"), "",
         [](const PtConfigParams& p) {
             EXPECT_TRUE(p.m_inputParamConfigs[0].m_options.empty());
             EXPECT_FALSE(p.m_inputParamConfigs[0].m_freeDrive);
         }},
        {input("v", "DOUBLE", "<par_required>1</par_required>"), input("v", "DOUBLE", "<par_required>1</par_required>"),
         "the parameter [v] already existed in primitive [X]", nullptr},
        {"", input("v", "DOUBLE", "<par_required>1</par_required>") +
                 "<output_par_config><par_name>v</par_name><par_desc>d</par_desc><par_type>DOUBLE</par_type>"
                 "<par_unit>none</par_unit><par_max>3</par_max></output_par_config>",
         "", [](const PtConfigParams& p) { EXPECT_FALSE(p.m_outputParamConfigs[0].m_max); }},
        {arr1, arr2 + "<input_par_group><group_name>g</group_name><par_name>w1</par_name><par_name>w2</par_name>"
                      "</input_par_group>",
         "", [](const PtConfigParams& p) {
             // Group members hold pointers into m_inputParamConfigs of the same record, not copies
             // of the parameters.
             EXPECT_EQ(p.m_inputParamGroups[0].m_members[1].second, &p.m_inputParamConfigs[1]);
             // A plain member-by-member copy would leave these pointers aimed at the source
             // record, and they would dangle once it is gone. Copying has to set them anew.
             const PtConfigParams copy = p;   // the copy's members refer to the copy's own inputs
             EXPECT_EQ(copy.m_inputParamGroups[0].m_members[0].second, &copy.m_inputParamConfigs[0]);
         }},
        // A group of the common file still refers to its inputs after the primitive's own file added more.
        {arr1 + arr2 + "<input_par_group><group_name>g</group_name><par_name>w1</par_name><par_name>w2</par_name>"
                       "</input_par_group>",
         input("a", "DOUBLE", "<par_required>1</par_required>") + input("b", "DOUBLE", "<par_required>1</par_required>") +
             input("c", "DOUBLE", "<par_required>1</par_required>"),
         "", [](const PtConfigParams& p) {
             // The list grows from two common inputs to five. A growing vector may move its
             // elements, so pointers taken while it held two must be renewed once the own file has
             // been read.
             ASSERT_EQ(p.m_inputParamConfigs.size(), 5u);
             EXPECT_EQ(p.m_inputParamGroups[0].m_members[0].second, &p.m_inputParamConfigs[0]);
             EXPECT_EQ(p.m_inputParamGroups[0].m_members[1].second, &p.m_inputParamConfigs[1]);
         }},
        {"", arr1 + "<input_par_group><group_name>g</group_name><par_name>w1</par_name></input_par_group>",
         "the parameter number of group [g] in primitive [X] cannot be less than 2", nullptr},
        {"", arr1 + "<input_par_group><group_name>g</group_name><par_name>w1</par_name><par_name>w1</par_name>"
                    "</input_par_group>",
         "", [](const PtConfigParams& p) { EXPECT_EQ(p.m_inputParamGroups[0].m_members.size(), 2u); }},
        {"", input("d", "DOUBLE", "<par_required>1</par_required>") +
                 "<input_par_group><group_name>g</group_name><par_name>d</par_name><par_name>d</par_name>"
                 "</input_par_group>",
         "the parameter [d] in primitive [X] is not array type", nullptr},
        {"<ui_par_config><menu_option>Edit Delete</menu_option></ui_par_config>",
         "<ui_par_config><app_option>TrayLoading PolishSurface</app_option></ui_par_config>", "",
         [](const PtConfigParams& p) {
             // The own file sets just app_option here, so the menu options from the common file
             // remain in force.
             EXPECT_EQ(p.m_appOption, 2);
             EXPECT_EQ(p.m_menuOptions, (std::vector<PtUIAction>{PtUIAction::Edit, PtUIAction::Delete}));
         }},
        {"<ui_par_config><menu_option>Edit Delete</menu_option></ui_par_config>",
         "<ui_par_config><menu_option>Connect</menu_option></ui_par_config>", "",
         [](const PtConfigParams& p) { EXPECT_EQ(p.m_menuOptions, (std::vector<PtUIAction>{PtUIAction::Connect})); }},
        {"", "<ui_par_config><menu_exe_option>Run</menu_exe_option></ui_par_config>",
         "cannot identify the primitive UI execute action [Run]", nullptr},
        {"", state("dist", "DOUBLE") +
                 "<default_transition_condition><condition_type>UNKNOWN</condition_type></default_transition_condition>",
         "cannot find the condition type [UNKNOWN] for primitive default transition condition.", nullptr},
        {"", state("dist", "DOUBLE") +
                 "<default_transition_condition><condition_type>LESS</condition_type><lhs_param_name>dist"
                 "</lhs_param_name><lhs_param_category>PT_INPUT</lhs_param_category></default_transition_condition>",
         "LHS category can only be primitive state for now", nullptr},
        {"", state("dist", "DOUBLE") +
                 "<default_transition_condition><condition_type>LESS</condition_type><lhs_param_name>other"
                 "</lhs_param_name><lhs_param_category>PT_STATE</lhs_param_category></default_transition_condition>",
         "cannot find the default transition parameter [other] in primitive type [MOVE]", nullptr},
        {"", state("dist", "DOUBLE") +
                 "<default_transition_condition><condition_type>LESS</condition_type><lhs_param_name>dist"
                 "</lhs_param_name><lhs_param_category>PT_STATE</lhs_param_category><rhs_param_category>CONST"
                 "</rhs_param_category><rhs_param_data>0.5</rhs_param_data></default_transition_condition>",
         "", [](const PtConfigParams& p) {
             // The right side is a constant without a type in the XML. It comes out as DOUBLE,
             // matching the dist state on the left, and its data must be filled from 0.5.
             const ParamConfig& rhs = p.m_defaultTransitCondition.m_params.second;
             EXPECT_EQ(rhs.m_category, ParamCategory::CONST);
             EXPECT_EQ(rhs.m_type, ParamType::DOUBLE);
             ASSERT_TRUE(rhs.m_data);
         }},
        {"", state("st", "COORD", "<par_option>a b</par_option>"), "",
         [](const PtConfigParams& p) { EXPECT_TRUE(p.m_stateParamConfigs[0].m_options.empty()); }},
    };
    for (const Case& c : cases) {
        // A new tree and parser for each case. The parameter files must be in place before
        // readPt(), because parsing x.xml pulls them in.
        Specs s("pt_params");
        writeText(s.path("primitives/CommonParams.xml"), "<qzv><primitive>" + c.common + "</primitive></qzv>");
        writeText(s.path("primitives/params.xml"), "<qzv><primitive>" + c.own + "</primitive></qzv>");
        writeText(s.path("x.xml"), primitive("X", "RirIveZev", ""));
        PtConfigParams pt;
        clearLog();
        EXPECT_EQ(readPt(s, "x.xml", QzvRobotType::RirIveZev, &pt), *c.message ? QZV_FAULT : QZV_OK) << c.own;
        if (*c.message) {
            EXPECT_TRUE(logContains(c.message)) << c.message;
        }
        // A refused record may be partly filled, so its contents are not looked at.
        if (c.check && !*c.message) c.check(pt);
    }
}

TEST(LoaderSections, SystemUiAndAiFiles) {
    Specs s("sys_files");
    const std::string folder = s.path("systemConfig/");
    // The tag is an argument because UI states, AI states and AI commands share the same inner
    // elements.
    auto par = [](const std::string& tag, const std::string& name, const std::string& extra = "") {
        return "<" + tag + "><par_name>" + name + "</par_name><par_desc>d</par_desc><par_type>INT</par_type>" +
               "<par_unit>none</par_unit>" + extra + "</" + tag + ">";
    };
    // Six states are written and five are expected: top lies outside the state_set elements and is
    // left out. The sets are joined in file order, two entries and then three, so index 4 is e.
    writeText(folder + "uiConfig.xml", "<qzv>" + par("ui_par_state", "top") + "<state_set>" + par("ui_par_state", "a") +
                                           par("ui_par_state", "b") + "</state_set><state_set>" +
                                           par("ui_par_state", "c") + par("ui_par_state", "d") +
                                           par("ui_par_state", "e") + "</state_set></qzv>");
    writeText(folder + "aiConfig.xml", "<qzv>" + par("ai_par_state", "s") +
                                           par("ai_par_command", "c", "<par_required>1</par_required>") + "</qzv>");
    std::vector<ParamConfig> ui, cmd, st, sys;
    ASSERT_EQ(s.parser.parseUIFile(folder, &ui), QZV_OK);
    ASSERT_EQ(ui.size(), 5u);
    EXPECT_EQ(ui[4].m_name, "e");
    // The command list comes before the state list in the arguments; both have the same type, so
    // the compiler would not notice a swap.
    ASSERT_EQ(s.parser.parseAIFile(folder, &cmd, &st), QZV_OK);
    EXPECT_EQ(cmd.at(0).m_name, "c");
    EXPECT_EQ(st.at(0).m_name, "s");
    clearLog();
    // Has to run before sysConfig.xml is written below, as it expects the file to be absent.
    EXPECT_EQ(s.parser.parseSysFile(folder, &sys), QZV_FAULT);
    EXPECT_TRUE(logContains("Could not open sys config file " + folder + "sysConfig.xml"));
    // This state has no par_unit, unlike those built by par(), and that is enough to fail the
    // whole read.
    writeText(folder + "sysConfig.xml", "<qzv><sys_par_state><par_name>n</par_name><par_desc>d</par_desc>"
                                        "<par_type>INT</par_type></sys_par_state></qzv>");
    clearLog();
    EXPECT_EQ(s.parser.parseSysFile(folder, &sys), QZV_FAULT);
    EXPECT_TRUE(logContains("failed to parse the system state parameters"));
}

TEST(LoaderSections, WritersOfTheMainFileAndTheToolList) {
    Specs s("writers");
    const std::string cfg = s.path("main.xml");
    writeText(cfg, "<qzv><robot><gravity>0 0 -9.81</gravity></robot><external_interface><enable>1</enable>"
                   "<interface_config_file>io.xml</interface_config_file></external_interface>"
                   "<gpio><enable>1</enable><gpio_config_file>a.xml</gpio_config_file></gpio></qzv>");
    ASSERT_EQ(s.parser.writeGravityToConfig(cfg, "gravity", "0 0 -9.8"), QZV_OK);
    EXPECT_NE(readText(cfg).find("<gravity>0 0 -9.8</gravity>"), std::string::npos);
    // Taken after the successful write, because saving may lay out the XML differently. From here
    // on the text must stay exactly the same through the two refused calls.
    const std::string before = readText(cfg);
    // A name without an element in the robot section is refused, not added as a new element.
    EXPECT_EQ(s.parser.writeGravityToConfig(cfg, "mass", "1"), QZV_FAULT);
    EXPECT_EQ(s.parser.writeGravityToConfig(cfg, "gravity", "0 0 1\n<x/>"), QZV_FAULT);
    EXPECT_EQ(readText(cfg), before);
    ASSERT_EQ(s.parser.writeExternalIoToConfig(cfg, false, "other.xml"), QZV_OK);
    // Starts as the opposite of the expected value, so the check proves that the parser really
    // stored false.
    bool enable = true;
    std::string file;
    ASSERT_EQ(s.parser.parseExternalIoToConfig(cfg, &enable, &file), QZV_OK);
    EXPECT_FALSE(enable);
    EXPECT_EQ(file, "other.xml");
    ASSERT_EQ(s.parser.writeGpioEnableToConfig(cfg, "a.xml", false), QZV_OK);
    enable = true;
    ASSERT_EQ(s.parser.parseGpioEnableStatusFromConfig(cfg, "a.xml", &enable), QZV_OK);
    EXPECT_FALSE(enable);
    ASSERT_EQ(s.parser.parseGpioEnableStatusFromConfig(cfg, "b.xml", &enable), QZV_OK);   // no such entry: unchanged
    EXPECT_FALSE(enable);

    // The tool list: tools are known by the name in their tool file.
    auto toolFile = [](const std::string& name) {
        return "<qzv><tool_name>" + name + "</tool_name><tool_type>TOOL_RIGID</tool_type><tcp><tcp_position>0 0 0.1"
               "</tcp_position><tcp_orientation>1 0 0 0</tcp_orientation></tcp><mass>1</mass><inertia>1 1 1 0 0 0"
               "</inertia><center_of_mass>0 0 0</center_of_mass><graphics/></qzv>";
    };
    writeText(s.path("tools/a.xml"), toolFile("alpha"));
    writeText(s.path("tools/b.xml"), toolFile("beta"));
    const std::string list = s.path("tools.xml");
    const std::string entry = "<link_name>link7</link_name><position_in_link>0 0 0</position_in_link>"
                              "<orientation_in_link>1 0 0 0</orientation_in_link>";
    // The list starts with alpha present but switched off, using the same link and pose as the
    // call that follows.
    writeText(list, "<qzv><tool><enable>0</enable><tool_config_file>a.xml</tool_config_file>" + entry + "</tool></qzv>");
    // A listed tool is only switched on.
    ASSERT_EQ(s.parser.writeAddToolFromConfig(list, "alpha", "a.xml", "link7", "0 0 0", "1 0 0 0"), QZV_OK);
    EXPECT_NE(readText(list).find("<enable>1</enable>"), std::string::npos);
    // beta is not listed yet, so a whole new entry is written. The check on the first tool element
    // shows that it goes in front of the existing one.
    ASSERT_EQ(s.parser.writeAddToolFromConfig(list, "beta", "b.xml", "link6", "0 0 0.05", "1 0 0 0"), QZV_OK);
    TiXmlDocument doc(list);
    ASSERT_TRUE(doc.LoadFile());
    EXPECT_EQ(_ElementText(doc.RootElement()->FirstChildElement("tool")->FirstChildElement("tool_config_file")), "b.xml");
    // Texts from the operator that would not read back as written are refused; the file stays.
    const std::string kept = readText(list);
    // Each row spoils one text of an otherwise plain entry: a path in place of a file name, a
    // blank in the link name, two coordinates instead of three, a nan, markup, an empty name or a
    // line break. The quaternions fail on length: 2 0 0 0 and 1 1 1 1 both have length 2, and 0 0
    // 0 0 has length 0, where 1 is needed.
    const std::tuple<const char*, const char*, const char*, const char*, const char*> bad[] = {
        {"gamma", "../a.xml", "link7", "0 0 0", "1 0 0 0"},
        {"gamma", "c.xml", "link 7", "0 0 0", "1 0 0 0"},
        {"gamma", "c.xml", "link7", "0 0", "1 0 0 0"},
        {"gamma", "c.xml", "link7", "0 0 0", "1 0 0 nan"},
        {"gamma", "c.xml", "link7", "0 0 0", "2 0 0 0"},  // not a unit quaternion: the reader would refuse it
        {"gamma", "c.xml", "link7", "0 0 0", "1 1 1 1"},
        {"gamma", "c.xml", "link7", "0 0 0", "0 0 0 0"},
        {"gamma", "c.xml", "link7", "0 0 0</position_in_link>", "1 0 0 0"},
        {"", "c.xml", "link7", "0 0 0", "1 0 0 0"},
        {"ga\nmma", "c.xml", "link7", "0 0 0", "1 0 0 0"},
    };
    for (const auto& [name, f, link, pos, ori] : bad) {
        EXPECT_EQ(s.parser.writeAddToolFromConfig(list, name, f, link, pos, ori), QZV_FAULT) << f << link << pos << ori;
    }
    EXPECT_EQ(readText(list), kept);
    // beta is switched off before alpha is deleted, so the single entry left at the end must be
    // beta with enable at 0. This also shows that deleting one tool leaves the other's settings
    // alone.
    ASSERT_EQ(s.parser.writeEnableToolToConfig(list, "beta", false), QZV_OK);
    ASSERT_EQ(s.parser.writeDelToolFromConfig(list, "alpha"), QZV_OK);
    const std::string beforeMissing = readText(list);
    std::string why;
    // The last argument is optional and receives the reason as text; the deletion above does
    // without it.
    EXPECT_EQ(s.parser.writeDelToolFromConfig(list, "nobody", &why), QZV_FAULT);  // nothing to delete is a failure
    EXPECT_EQ(why, "tool [nobody] is not in the tool list");
    EXPECT_EQ(readText(list), beforeMissing);
    // Reads the file again, since doc above still holds the list as it was before the last two
    // writes.
    TiXmlDocument after(list);
    ASSERT_TRUE(after.LoadFile());
    TiXmlElement* only = after.RootElement()->FirstChildElement("tool");
    ASSERT_NE(only, nullptr);
    EXPECT_EQ(only->NextSiblingElement("tool"), nullptr);
    EXPECT_EQ(_ElementText(only->FirstChildElement("enable")), "0");
    clearLog();
    EXPECT_EQ(s.parser.writeEnableToolToConfig(s.path("none.xml"), "beta", true), QZV_FAULT);
    EXPECT_TRUE(logContains("Could not open robot config file " + s.path("none.xml")));
}
