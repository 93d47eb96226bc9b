// The safety functions and scene files are parsed by TinyXML-2: malformed
// files are refused with the parser's reason (and never read past their end),
// well-formed ones reach the readers as before.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "ArmDriverFixture.h"
#include "QzvSceneObjectsParser.h"
#include "QzvSystemRobotCfgParser.h"
#include "QzvParserBase.h"
#include "QzvTempDir.h"
#include "QzvXmlLoad.h"

using namespace qzv;
using namespace qzv::test;
using namespace qzv::parser;

namespace {

// Malformed texts that end in the middle of a construct or break its rules.
const std::vector<std::string>& malformed() {
    static const std::vector<std::string> texts = {
        "",
        "<",
        "<slave",
        "<slave><sdo Name=\"a\" Value=\"1",
        "<slave><sdo Name=\"a\" Value='1\"/></slave>",
        "<slave><!-- never closed",
        "<slave><![CDATA[never closed",
        "<slave>&#x",
        "<slave>&",
        "<?xml version=\"1.0\"",
        "<!DOCTYPE slave [",
        "<slave></other>",
        "<slave><a></slave>",
        "<slave/><second/>",
        "<slave a=\"1\" a=\"2\"/>",
        std::string("<slave>\0</slave>", 16),
        "text only",
    };
    return texts;
}

}  // namespace

TEST(XmlLoad, MalformedTextsAreRefusedWithAReason) {
    for (const std::string& text : malformed()) {
        TiXmlDocument doc;
        std::string why;
        EXPECT_EQ(_LoadXmlText(text, &doc, &why), QZV_FAULT) << text;
        EXPECT_FALSE(why.empty()) << text;
        EXPECT_EQ(doc.FirstChild(), nullptr) << text;
    }
}

TEST(XmlLoad, DocumentReachesTheReadersWhole) {
    TiXmlDocument doc;
    std::string why;
    const std::string text =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<!-- note -->\n<r k=\"1\" j=\"&lt;2&gt;\">\n"
        "  <a>  x   y  </a><b><![CDATA[<raw>]]></b><c/>&amp;tail</r>";
    ASSERT_EQ(_LoadXmlText(text, &doc, &why), QZV_OK) << why;
    const TiXmlDeclaration* decl = doc.FirstChild()->ToDeclaration();
    ASSERT_NE(decl, nullptr);
    EXPECT_STREQ(decl->Version(), "1.0");
    EXPECT_STREQ(decl->Encoding(), "UTF-8");
    ASSERT_NE(doc.FirstChild()->NextSibling()->ToComment(), nullptr);
    EXPECT_STREQ(doc.FirstChild()->NextSibling()->Value(), " note ");
    const TiXmlElement* r = doc.RootElement();
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(r->Attribute("k"), "1");
    EXPECT_STREQ(r->Attribute("j"), "<2>");
    EXPECT_STREQ(r->FirstChildElement("a")->GetText(), "x y");  // condensed as TinyXML reads it
    const TiXmlText* cdata = r->FirstChildElement("b")->FirstChild()->ToText();
    ASSERT_NE(cdata, nullptr);
    EXPECT_TRUE(cdata->CDATA());
    EXPECT_STREQ(cdata->Value(), "<raw>");
    EXPECT_NE(r->FirstChildElement("c"), nullptr);
    EXPECT_STREQ(r->LastChild()->Value(), "&tail");
    // Printed again, the document reads back the same.
    TiXmlPrinter printer;
    doc.Accept(&printer);
    TiXmlDocument again;
    ASSERT_EQ(_LoadXmlText(printer.Str(), &again, &why), QZV_OK) << why << printer.Str();
    TiXmlPrinter printer2;
    again.Accept(&printer2);
    EXPECT_EQ(printer.Str(), printer2.Str());
}

TEST(XmlLoad, MalformedSafetyFunctionsAndSceneFilesAreRefused) {
    ArmDriverFixture fx("xml_malformed");
    const std::string safety = fx.dir + "safety.xml";
    const std::string scene = fx.dir + "scene.xml";
    QzvSafetyParams sound;
    ASSERT_EQ(arm_driver2::_GetSafetyFunctionParams(safety, &sound), QZV_OK);
    // A well-formed file cut short, and the generic malformed texts.
    const std::string whole = safetyXml();
    std::vector<std::string> texts = malformed();
    for (std::size_t cut : {whole.size() / 3, whole.size() / 2, whole.size() - 3}) texts.push_back(whole.substr(0, cut));
    for (const std::string& text : texts) {
        writeText(safety, text);
        QzvSafetyParams p;
        clearLog();
        EXPECT_EQ(arm_driver2::_GetSafetyFunctionParams(safety, &p), QZV_FAULT) << text;
        EXPECT_TRUE(logContains("Failed to load file")) << text;
        EXPECT_EQ(arm_driver2::_UpdateSafetyFunctionParams(safety, sound), QZV_FAULT) << text;
        EXPECT_EQ(readText(safety), text);  // a malformed file is never rewritten

        writeText(scene, text);
        std::vector<QzvObjParams> objects;
        std::string map;
        QzvFrame pose;
        clearLog();
        EXPECT_EQ(QzvSceneObjectsParser().parseScene(fx.dir.str(), "objs/", "scene.xml", &objects, &map, &pose),
                  QZV_FAULT)
            << text;
        EXPECT_TRUE(logContains("Could not open config file")) << text;
        EXPECT_TRUE(objects.empty());
    }
    // Sound files still load.
    writeText(safety, whole);
    QzvSafetyParams p;
    EXPECT_EQ(arm_driver2::_GetSafetyFunctionParams(safety, &p), QZV_OK);
    writeText(scene, "<scene><obj><obj_name>box</obj_name><connection_type>SP_ON</connection_type>"
                     "<obj_parent>world</obj_parent><pos_wrt_parent>1 2 3</pos_wrt_parent>"
                     "<ori_wrt_parent>1 0 0 0</ori_wrt_parent><enable_physics>0</enable_physics>"
                     "<frame_size>0.1</frame_size><frame_rate>10</frame_rate></obj></scene>");
    std::vector<QzvObjParams> objects;
    std::string map;
    QzvFrame pose;
    ASSERT_EQ(QzvSceneObjectsParser().parseScene(fx.dir.str(), "objs/", "scene.xml", &objects, &map, &pose), QZV_OK);
    ASSERT_EQ(objects.size(), 1u);
    EXPECT_EQ(objects[0].poseWrd.m_pos, Eigen::Vector3d(1, 2, 3));
}

// A path that is not a readable XML file is refused with the reason before any
// parser reads it (a directory once made the TinyXML reader ask for an absurd
// buffer and abort the program; a FIFO held the reader in its open; a link led
// root's reader anywhere), both through the TinyXML-2 loader and the readers of
// the configuration tree. A FIFO is never waited on, with or without a writer.
TEST(XmlLoad, PathsThatAreNotReadableXmlFilesAreRefusedWithTheReason) {
    TempDir dir("xml_paths");
    std::filesystem::create_directories(dir + "folder.xml");
    dir.file("empty.xml", "");
    ASSERT_EQ(::mkfifo((dir + "pipe.xml").c_str(), 0644), 0);
    dir.file("huge.xml", "");
    std::filesystem::resize_file(dir + "huge.xml", 67108865);  // sparse, 64 MiB and one byte
    dir.file("edge.xml", "");
    std::filesystem::resize_file(dir + "edge.xml", 67108864);  // sparse, 64 MiB: not refused by its size
    dir.file("good.xml", "<qzv><a>1</a></qzv>");
    ASSERT_EQ(::symlink((dir + "good.xml").c_str(), (dir + "link.xml").c_str()), 0);  // never read through
    const struct {
        const char* name;
        const char* reason;
        const char* readerText;  // the configuration readers' report after the path
    } cases[] = {
        {"folder.xml", "it is a folder, not a file", ": it is a folder, not a file"},
        {"empty.xml", "the file is empty", ": Error document empty."},  // TinyXML's own words
        {"pipe.xml", "it is not a regular file", ": it is not a regular file"},
        {"huge.xml", "more than the 64 MiB", ": the file has 67108865 bytes, more than the 64 MiB"},
        {"missing.xml", "it does not exist", ": it does not exist"},
        {"link.xml", "symbolic link", ": a symbolic link lies on its way or at its end"},
    };
    for (const auto& c : cases) {
        const std::string path = dir + c.name;
        EXPECT_NE(_XmlFileProblem(path).find(c.reason), std::string::npos) << c.name << ": " << _XmlFileProblem(path);
        TiXmlDocument doc;
        std::string why;
        EXPECT_EQ(_LoadXmlFile(path, &doc, &why), QZV_FAULT) << c.name;
        EXPECT_NE(why.find(c.reason), std::string::npos) << c.name << ": " << why;
        TiXmlDocument old(path);
        EXPECT_FALSE(_LoadXmlChecked(&old)) << c.name;
        const std::string text = _XmlLoadError(old, "config file", path);
        EXPECT_NE(text.find("config file " + path + c.readerText), std::string::npos) << c.name << ": " << text;
    }
    EXPECT_EQ(_XmlFileProblem(dir + "good.xml"), "");
    EXPECT_EQ(_XmlFileProblem(dir + "edge.xml"), "");
    TiXmlDocument good(dir + "good.xml");
    ASSERT_TRUE(_LoadXmlChecked(&good));
    EXPECT_NE(good.FirstChildElement("qzv"), nullptr);
}
