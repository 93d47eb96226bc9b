#pragma once
// The XML reader's document and element classes, declared for the headers of
// the slave layer's file readers (their sources include tinyxml2.h).
namespace tinyxml2 {
class XMLDocument;
class XMLElement;
}  // namespace tinyxml2
