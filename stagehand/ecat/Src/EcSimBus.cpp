// Simulated bus: bus description file, object dictionaries, bit copies.
#include "EcSim.h"

#include "QzvConfinedFile.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>

namespace ecsim {

namespace {

struct ModelInfo {
  ModelKind kind;
  const char* name;
  std::uint32_t minIn;
  std::uint32_t minOut;
};
constexpr ModelInfo kModels[] = {
    {ModelKind::Generic, "generic", 0, 0},          {ModelKind::Joint, "joint", 43, 29},
    {ModelKind::SafetyBoard, "safety_board", 31, 128}, {ModelKind::BrakingBoard, "braking_board", 42, 2},
    {ModelKind::UserBoard, "user_board", 4, 10},    {ModelKind::WristBoard, "wrist_board", 96, 52},
    {ModelKind::FtSensor, "ft_sensor", 46, 2},
};

bool ParseNumber(const std::string& text, std::uint32_t& out) {
  if (text.empty() || text[0] == '-' || text[0] == '+') return false;
  errno = 0;
  char* end = nullptr;
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const unsigned long long v = std::strtoull(text.c_str(), &end, hex ? 16 : 10);
  if (errno != 0 || end == text.c_str() || *end != '\0' || v > 0xFFFFFFFFull) return false;
  out = static_cast<std::uint32_t>(v);
  return true;
}

// A decimal number of the whole text, finite.
bool ParseMeasure(const std::string& text, double& out) {
  if (text.empty() || text.find_first_of("xX") != std::string::npos) return false;
  char* end = nullptr;
  errno = 0;
  const double v = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size() || errno == ERANGE || !std::isfinite(v)) return false;
  out = v;
  return true;
}

bool ParseArea(const std::string& text, std::uint32_t& offset, std::uint32_t& bits) {
  const auto colon = text.find(':');
  if (colon == std::string::npos) return false;
  return ParseNumber(text.substr(0, colon), offset) && ParseNumber(text.substr(colon + 1), bits);
}

// A bus description or fixture file is a few kilobytes; more is not one.
constexpr std::size_t kMaxBusFileBytes = std::size_t{16} << 20;

// The whole text of a file, read through the confined opener (no link, no FIFO
// waited on, a bounded regular file); false with "<path>: cannot open the
// <what>: <why>" when it cannot be read.
bool ReadText(const std::string& path, const char* what, std::string& text, std::string& error) {
  std::string why;
  if (!qzv::confined::ReadNamedFile(path, kMaxBusFileBytes, &text, &why)) {
    error = path + ": cannot open the " + what + ": " + why;
    return false;
  }
  return true;
}

std::string DirOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

bool Overlap(std::uint64_t a0, std::uint64_t an, std::uint64_t b0, std::uint64_t bn) {
  return an > 0 && bn > 0 && a0 < b0 + bn && b0 < a0 + an;
}

// --- minimal XML reading for the fixture layout
void DecodeEntities(std::string& s) {
  static const struct {
    const char* ent;
    char ch;
  } kEnt[] = {{"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}, {"&amp;", '&'}};
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    bool done = false;
    if (s[i] == '&') {
      for (const auto& e : kEnt) {
        const std::size_t n = std::strlen(e.ent);
        if (s.compare(i, n, e.ent) == 0) {
          out += e.ch;
          i += n;
          done = true;
          break;
        }
      }
    }
    if (!done) out += s[i++];
  }
  s.swap(out);
}

struct Tag {
  std::string name;
  std::map<std::string, std::string> attrs;
  bool closing = false;
  bool selfClosing = false;
};

// Reads the next tag from pos; false at the end or on malformed text (error set).
bool NextTag(const std::string& xml, std::size_t& pos, Tag& tag, std::string& error) {
  for (;;) {
    const auto lt = xml.find('<', pos);
    if (lt == std::string::npos) return false;
    if (xml.compare(lt, 4, "<!--") == 0) {
      const auto end = xml.find("-->", lt + 4);
      if (end == std::string::npos) {
        error = "unterminated comment";
        return false;
      }
      pos = end + 3;
      continue;
    }
    if (xml.compare(lt, 2, "<?") == 0 || xml.compare(lt, 2, "<!") == 0) {
      const auto end = xml.find('>', lt);
      if (end == std::string::npos) {
        error = "unterminated declaration";
        return false;
      }
      pos = end + 1;
      continue;
    }
    std::size_t i = lt + 1;
    tag = Tag{};
    if (i < xml.size() && xml[i] == '/') {
      tag.closing = true;
      ++i;
    }
    const std::size_t nameStart = i;
    while (i < xml.size() && !std::isspace(static_cast<unsigned char>(xml[i])) && xml[i] != '>' && xml[i] != '/') ++i;
    tag.name = xml.substr(nameStart, i - nameStart);
    if (tag.name.empty()) {
      error = "tag without a name";
      return false;
    }
    for (;;) {
      while (i < xml.size() && std::isspace(static_cast<unsigned char>(xml[i]))) ++i;
      if (i >= xml.size()) {
        error = "unterminated tag <" + tag.name + ">";
        return false;
      }
      if (xml[i] == '>') {
        pos = i + 1;
        return true;
      }
      if (xml[i] == '/' && i + 1 < xml.size() && xml[i + 1] == '>') {
        tag.selfClosing = true;
        pos = i + 2;
        return true;
      }
      const std::size_t an = i;
      while (i < xml.size() && xml[i] != '=' && !std::isspace(static_cast<unsigned char>(xml[i])) && xml[i] != '>') ++i;
      const std::string attr = xml.substr(an, i - an);
      while (i < xml.size() && std::isspace(static_cast<unsigned char>(xml[i]))) ++i;
      if (attr.empty() || i >= xml.size() || xml[i] != '=') {
        error = "malformed attribute in <" + tag.name + ">";
        return false;
      }
      ++i;
      while (i < xml.size() && std::isspace(static_cast<unsigned char>(xml[i]))) ++i;
      if (i >= xml.size() || (xml[i] != '"' && xml[i] != '\'')) {
        error = "unquoted attribute " + attr + " in <" + tag.name + ">";
        return false;
      }
      const char q = xml[i++];
      const auto close = xml.find(q, i);
      if (close == std::string::npos) {
        error = "unterminated attribute " + attr + " in <" + tag.name + ">";
        return false;
      }
      std::string value = xml.substr(i, close - i);
      DecodeEntities(value);
      tag.attrs[attr] = value;
      i = close + 1;
    }
  }
}

template <typename T>
void PutLe(std::vector<std::uint8_t>& out, T v) {
  out.resize(sizeof(T));
  std::memcpy(out.data(), &v, sizeof(T));  // the simulation runs on little-endian hosts
}

// One formatted extraction of Parsed from the text (0 when it holds no number),
// stored as Stored.
template <typename Parsed, typename Stored = Parsed>
void PutParsed(std::istream& is, std::vector<std::uint8_t>& out) {
  Parsed v = 0;
  is >> v;
  PutLe<Stored>(out, static_cast<Stored>(v));
}

}  // namespace

const char* ModelName(ModelKind kind) {
  for (const auto& m : kModels)
    if (m.kind == kind) return m.name;
  return nullptr;
}

bool ModelFromName(const std::string& name, ModelKind& kind) {
  for (const auto& m : kModels) {
    if (name == m.name) {
      kind = m.kind;
      return true;
    }
  }
  return false;
}

void ModelMinSizes(ModelKind kind, std::uint32_t& inBytes, std::uint32_t& outBytes) {
  inBytes = outBytes = 0;
  for (const auto& m : kModels) {
    if (m.kind == kind) {
      inBytes = m.minIn;
      outBytes = m.minOut;
    }
  }
}

bool ReadBusFile(const std::string& path, BusDesc& bus, std::string& error) {
  std::string text;
  return ReadText(path, "bus description file", text, error) && ParseBusText(text, DirOf(path), path, bus, error);
}

bool ParseBusText(const std::string& text, const std::string& baseDir, const std::string& sourceName, BusDesc& bus,
                  std::string& error) {
  bus = BusDesc{};
  std::istringstream lines(text);
  std::string line;
  int lineNo = 0;
  std::uint64_t inEnd = 0, outEnd = 0;
  int payloadLine = 0, scaleLine = 0;
  auto fail = [&](const std::string& why) {
    error = sourceName + ":" + std::to_string(lineNo) + ": " + why;
    bus = BusDesc{};
    return false;
  };
  while (std::getline(lines, line)) {
    ++lineNo;
    const auto hash = line.find('#');
    if (hash != std::string::npos) line.erase(hash);
    std::istringstream words(line);
    std::string keyword;
    if (!(words >> keyword)) continue;
    if (keyword == "weightless") {
      std::string extra;
      if (words >> extra) return fail("weightless takes no value, found '" + extra + "'");
      bus.arm.weightless = true;
      continue;
    }
    if (keyword == "payload" || keyword == "mass_scale") {
      const bool payload = keyword == "payload";
      int& seen = payload ? payloadLine : scaleLine;
      if (seen != 0) return fail(keyword + " given twice (first on line " + std::to_string(seen) + ")");
      seen = lineNo;
      const std::size_t count = payload ? 4 : 1;
      double v[4] = {};
      std::string text[4], word;
      std::size_t n = 0;
      for (; n < count && words >> text[n]; ++n)
        if (!ParseMeasure(text[n], v[n])) return fail("bad number for " + keyword + ": '" + text[n] + "'");
      if (n < count || words >> word)
        return fail(payload ? "payload takes a mass (kg) and a centre of mass x y z (m)" : "mass_scale takes one factor");
      if (payload) {
        if (v[0] < 0.0 || v[0] > 100.0) return fail("payload mass " + text[0] + " kg out of range 0 to 100");
        for (std::size_t k = 1; k < 4; ++k)
          if (std::fabs(v[k]) > 1.0)
            return fail("payload centre of mass " + std::string(1, "xyz"[k - 1]) + " " + text[k] +
                        " m out of range -1 to 1");
        bus.arm.payloadMass = v[0];
        for (std::size_t k = 0; k < 3; ++k) bus.arm.payloadCom[k] = v[k + 1];
      } else {
        if (v[0] < 0.1 || v[0] > 10.0) return fail("mass_scale " + text[0] + " out of range 0.1 to 10");
        bus.arm.massScale = v[0];
      }
      continue;
    }
    if (keyword != "slave") return fail("unknown statement '" + keyword + "'");
    SlaveDesc s;
    std::string modelName;
    if (!(words >> s.name >> modelName)) return fail("slave needs a name and a model");
    if (!ModelFromName(modelName, s.model)) return fail("unknown model '" + modelName + "'");
    bool haveVendor = false, haveProduct = false, haveIn = false, haveOut = false;
    std::string word;
    while (words >> word) {
      const auto eq = word.find('=');
      if (eq == std::string::npos) return fail("expected key=value, found '" + word + "'");
      const std::string key = word.substr(0, eq);
      const std::string value = word.substr(eq + 1);
      bool ok = true;
      if (key == "vendor") {
        ok = ParseNumber(value, s.vendorId);
        haveVendor = true;
      } else if (key == "product") {
        ok = ParseNumber(value, s.productCode);
        haveProduct = true;
      } else if (key == "revision") {
        ok = ParseNumber(value, s.revision);
      } else if (key == "serial") {
        ok = ParseNumber(value, s.serial);
      } else if (key == "in") {
        ok = ParseArea(value, s.inOffsetBits, s.inBits);
        haveIn = true;
      } else if (key == "out") {
        ok = ParseArea(value, s.outOffsetBits, s.outBits);
        haveOut = true;
      } else if (key == "dict") {
        if (value.empty()) return fail("empty dict");
        s.dictFile = (!value.empty() && value[0] == '/') ? value : baseDir + value;
      } else {
        return fail("unknown key '" + key + "'");
      }
      if (!ok) return fail("bad value for " + key + ": '" + value + "'");
    }
    if (!haveVendor || !haveProduct || !haveIn || !haveOut) return fail("slave needs vendor, product, in and out");
    if (s.name.size() >= EC_MAX_SLAVE_NAME) return fail("slave name longer than 79 characters");
    std::uint32_t minIn = 0, minOut = 0;
    ModelMinSizes(s.model, minIn, minOut);
    if (s.inBits < minIn * 8 || s.outBits < minOut * 8)
      return fail("model " + modelName + " needs at least " + std::to_string(minIn) + " input and " +
                  std::to_string(minOut) + " output bytes");
    const std::uint64_t maxBits = static_cast<std::uint64_t>(kMaxImageBytes) * 8;
    if (static_cast<std::uint64_t>(s.inOffsetBits) + s.inBits > maxBits ||
        static_cast<std::uint64_t>(s.outOffsetBits) + s.outBits > maxBits)
      return fail("process data beyond the largest image of " + std::to_string(kMaxImageBytes) + " bytes");
    for (const auto& o : bus.slaves) {
      if (Overlap(s.inOffsetBits, s.inBits, o.inOffsetBits, o.inBits))
        return fail("inputs overlap those of " + o.name);
      if (Overlap(s.outOffsetBits, s.outBits, o.outOffsetBits, o.outBits))
        return fail("outputs overlap those of " + o.name);
    }
    if (bus.slaves.size() >= kMaxSlaves) return fail("more than 256 slaves");
    inEnd = std::max<std::uint64_t>(inEnd, static_cast<std::uint64_t>(s.inOffsetBits) + s.inBits);
    outEnd = std::max<std::uint64_t>(outEnd, static_cast<std::uint64_t>(s.outOffsetBits) + s.outBits);
    bus.slaves.push_back(std::move(s));
  }
  bus.inBytes = static_cast<std::uint32_t>((inEnd + 7) / 8);
  bus.outBytes = static_cast<std::uint32_t>((outEnd + 7) / 8);
  return true;
}

bool EncodeValue(const std::string& type, const std::string& value, std::vector<std::uint8_t>& out) {
  std::istringstream is(value);
  if (type == "STRING") {
    out.assign(value.begin(), value.end());
  } else if (type == "BOOL") {
    long long v = 0;
    is >> v;
    PutLe<std::uint8_t>(out, v != 0 ? 1 : 0);
  } else if (type == "SINT") {
    PutParsed<std::int16_t, std::int8_t>(is, out);  // 8-bit types through a 16-bit extraction
  } else if (type == "USINT") {
    PutParsed<std::uint16_t, std::uint8_t>(is, out);
  } else if (type == "INT") {
    PutParsed<std::int16_t>(is, out);
  } else if (type == "UINT") {
    PutParsed<std::uint16_t>(is, out);
  } else if (type == "DINT") {
    PutParsed<std::int32_t>(is, out);
  } else if (type == "UDINT") {
    PutParsed<std::uint32_t>(is, out);
  } else if (type == "REAL") {
    PutParsed<float>(is, out);
  } else if (type == "LREAL") {
    PutParsed<double>(is, out);
  } else {
    return false;
  }
  return true;
}

bool ObjectDictionary::LoadFixture(const std::string& path, std::string& error) {
  std::string text;
  return ReadText(path, "slave fixture file", text, error) && LoadFixtureText(text, path, error);
}

bool ObjectDictionary::LoadFixtureText(const std::string& xml, const std::string& sourceName, std::string& error) {
  std::size_t pos = 0;
  Tag tag;
  std::string why;
  int depth = 0;          // element depth
  int slaveDepth = -1;    // depth of the first top-level slave while inside it
  bool slaveDone = false;
  bool inAddress = false;
  std::uint16_t index = 0;
  while (NextTag(xml, pos, tag, why)) {
    if (tag.closing) {
      --depth;
      if (tag.name == "sdo_address") inAddress = false;
      if (slaveDepth >= 0 && depth == slaveDepth) {
        slaveDepth = -1;
        slaveDone = true;
      }
      continue;
    }
    if (tag.name == "slave" && depth == 0 && !slaveDone && slaveDepth < 0) {
      if (!tag.selfClosing) slaveDepth = depth;
      else slaveDone = true;
    } else if (slaveDepth >= 0 && tag.name == "sdo_address" && depth == slaveDepth + 1) {
      const auto it = tag.attrs.find("Index");
      if (it == tag.attrs.end()) {
        error = sourceName + ": <sdo_address> without Index";
        return false;
      }
      std::uint32_t v = 0;
      std::string hex = it->second;
      if (hex.size() > 2 && hex[0] == '0' && (hex[1] == 'x' || hex[1] == 'X')) hex = hex.substr(2);
      if (!ParseNumber("0x" + hex, v) || v > 0xFFFF) {
        error = sourceName + ": bad Index '" + it->second + "'";
        return false;
      }
      index = static_cast<std::uint16_t>(v);
      inAddress = !tag.selfClosing;
    } else if (slaveDepth >= 0 && inAddress && tag.name == "sdo" && depth == slaveDepth + 2) {
      for (const char* a : {"Name", "Value", "SubIndex", "Type", "Access"}) {
        if (tag.attrs.find(a) == tag.attrs.end()) {
          error = sourceName + ": <sdo> without " + a;
          return false;
        }
      }
      std::uint32_t sub = 0;
      if (!ParseNumber(tag.attrs["SubIndex"], sub) || sub > 255) {
        error = sourceName + ": bad SubIndex '" + tag.attrs["SubIndex"] + "' of " + tag.attrs["Name"];
        return false;
      }
      Entry e;
      e.name = tag.attrs["Name"];
      e.type = tag.attrs["Type"];
      e.readOnly = tag.attrs["Access"] == "RO";
      if (!EncodeValue(e.type, tag.attrs["Value"], e.data)) {
        error = sourceName + ": unknown Type '" + e.type + "' of " + e.name;
        return false;
      }
      Set(index, static_cast<std::uint8_t>(sub), std::move(e));
    }
    if (!tag.selfClosing) ++depth;
  }
  if (!why.empty()) {
    error = sourceName + ": " + why;
    return false;
  }
  if (!slaveDone && slaveDepth < 0 && m_entries.empty()) {
    // no slave element at all is an error; an empty slave is allowed
    if (xml.find("<slave") == std::string::npos) {
      error = sourceName + ": no <slave> element";
      return false;
    }
  }
  return true;
}

const ObjectDictionary::Entry* ObjectDictionary::Find(std::uint16_t index, std::uint8_t subIndex) const {
  const auto it = m_entries.find((static_cast<std::uint32_t>(index) << 8) | subIndex);
  return it == m_entries.end() ? nullptr : &it->second;
}

ObjectDictionary::Entry* ObjectDictionary::Find(std::uint16_t index, std::uint8_t subIndex) {
  const auto it = m_entries.find((static_cast<std::uint32_t>(index) << 8) | subIndex);
  return it == m_entries.end() ? nullptr : &it->second;
}

const ObjectDictionary::Entry* ObjectDictionary::FindByName(const std::string& name) const {
  for (const auto& [key, e] : m_entries)
    if (e.name == name) return &e;
  return nullptr;
}

void ObjectDictionary::Set(std::uint16_t index, std::uint8_t subIndex, Entry entry) {
  m_entries[(static_cast<std::uint32_t>(index) << 8) | subIndex] = std::move(entry);
}

void CopyBits(const std::uint8_t* src, std::uint32_t srcBit, std::uint8_t* dst, std::uint32_t dstBit,
              std::uint32_t bits) {
  if ((srcBit % 8) == 0 && (dstBit % 8) == 0) {
    std::memcpy(dst + dstBit / 8, src + srcBit / 8, bits / 8);
    srcBit += bits / 8 * 8;
    dstBit += bits / 8 * 8;
    bits %= 8;
  }
  for (std::uint32_t i = 0; i < bits; ++i) {
    const std::uint32_t s = srcBit + i, d = dstBit + i;
    const std::uint8_t bit = (src[s / 8] >> (s % 8)) & 1u;
    dst[d / 8] = static_cast<std::uint8_t>((dst[d / 8] & ~(1u << (d % 8))) | (bit << (d % 8)));
  }
}

}  // namespace ecsim
