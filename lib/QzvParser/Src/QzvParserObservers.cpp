// The disturbance observer section and the observer files it names.
#include <algorithm>
#include <sstream>

#include "QzvLoaderShared.h"
#include "QzvParser.h"

namespace qzv {

using namespace loader;

// Counts the values of type T at the start of the text and stops at the first word that does not
// convert. For double, "1.5 2 x 3" gives 2 and an empty text gives 0. The observer parsers use it
// to size a vector before filling it.
template <typename T>
int32_t QzvParser::parseNumberOfElements(const std::string& text) const {
    std::istringstream is(text);
    int32_t n = 0;
    T v{};
    while (is >> v) ++n;
    return n;
}
// The template body is in this source file, so other translation units can link just against the
// instantiations named here. Another element type needs a line of its own.
template int32_t QzvParser::parseNumberOfElements<double>(const std::string&) const;

// Reads the "disturbance_observer" section: two observer types, then the file for each. Both types
// are stored before either file is opened, because parseTauExtObserverConfig and
// parseWrenchExtObserverConfig choose the gains to read from data->tauExtType and
// data->wrenchExtType.
QzvSt QzvParser::parseObserverData(const TiXmlHandle& root, const std::string& folder, QzvObserverData* data,
                                   uint32_t dof) const {
    if (data == nullptr) return _QZV_ERROR(QZV_FAULT, "observer parameters has not been initialized");
    const TiXmlHandle h = root.FirstChildElement("disturbance_observer");
    if (h.ToElement() == nullptr) return _QZV_ERROR(QZV_FAULT, "did not find the configuration of observer.");
    std::string type;
    if (!firstWordOf(h, "tau_ext_type", &type)) {
        return _QZV_ERROR(QZV_FAULT, "did not specify <tau_ext_type> field for observer");
    }
    // A name that is not in the table gives a negative slot and becomes entry 0 instead of an
    // error; just a missing element fails. The wrench type below follows the same rule.
    data->tauExtType = std::max<int32_t>(0, slotOf(TauExtObserverTypeName, type));
    if (!firstWordOf(h, "wrench_ext_type", &type)) {
        return _QZV_ERROR(QZV_FAULT, "did not specify <wrench_ext_type> field for observer");
    }
    data->wrenchExtType = std::max<int32_t>(0, slotOf(WrenchExtObserverTypeName, type));
    std::string tauFile, wrenchFile;
    if (parseValue(h, "tau_ext_config_file", &tauFile) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
    // The joint-space observer file is read completely before the wrench file is even looked up,
    // so an error there hides errors in the second one.
    if (parseTauExtObserverConfig(folder, tauFile, data, dof) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
    if (parseValue(h, "wrench_ext_config_file", &wrenchFile) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
    if (parseWrenchExtObserverConfig(folder, wrenchFile, data, dof) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
    return QZV_OK;
}

namespace {

// The cut-off of its name; an unknown name is the table's first entry.
CutoffFreqType cutoffOf(const std::string& word) {
    return static_cast<CutoffFreqType>(std::max<int32_t>(0, _FindNameSlot(CutoffFreqTypeName, word)));
}

// Appends in the order of the words and does not clear out. The target list should be empty
// beforehand, since the size checks later count everything in it.
void appendCutoffs(const std::vector<std::string>& words, std::vector<CutoffFreqType>* out) {
    for (const std::string& w : words) out->push_back(cutoffOf(w));
}

}  // namespace

// Reads the filters, joint limits and gains for the external torque observer. The vectors take
// their length from the file, and the comparison with dof comes at the end, once the gains for the
// chosen type are known.
QzvSt QzvParser::parseTauExtObserverConfig(const std::string& folder, const std::string& file,
                                           QzvObserverData* d, uint32_t dof) const {
    if (d == nullptr) return _QZV_ERROR(QZV_FAULT, "observer parameters has not been initialized");
    TiXmlDocument doc;
    if (const QzvSt st = loadFile(&doc, folder + file, "observer file"); st != QZV_OK) return st;
    const TiXmlHandle root = rootOf(&doc);
    // A vector as long as the text's leading numbers.
    auto numbers = [this](const TiXmlHandle& parent, const std::string& name, Eigen::VectorXd* v) -> QzvSt {
        const TiXmlElement* e = parent.FirstChildElement(name).ToElement();
        if (e == nullptr) {
            return _QZV_ERROR(QZV_FAULT, "did not find the {:s} settings inside observer config file", name);
        }
        *v = Eigen::VectorXd::Zero(parseNumberOfElements<double>(_ElementText(e)));
        // The vector already has one element per number counted in the text, so a file with six
        // values yields size 6 even for dof 7, and the size check further down can see the
        // difference.
        return parseVec(parent, name, *v);
    };
    for (const char* filter : {"jnt_filter", "cart_ext_wrench_filter"}) {
        const TiXmlHandle f = root.FirstChildElement(filter);
        if (f.ToElement() == nullptr) {
            return _QZV_ERROR(QZV_FAULT, "did not find the {:s} settings inside observer config file", filter);
        }
        std::vector<std::string> words;
        if (parseVecOfStringElements(f, "cutoff_freq", &words) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
        // The two filters have the same layout; this flag selects which pair of fields in d
        // receives the cut-offs and the type.
        const bool joint = std::string(filter) == "jnt_filter";
        appendCutoffs(words, joint ? &d->jntFilterCutoffs : &d->cartWrenchFilterCutoffs);
        if (parseValue(f, "type", joint ? &d->jntFilterType : &d->cartWrenchFilterType) != QZV_OK) {
            return _QZV_ERROR(QZV_FAULT);
        }
    }
    if (numbers(root, "jnt_deadband", &d->jntDeadband) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
    if (numbers(root, "jnt_collision_threshold", &d->jntCollisionThreshold) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
    const TiXmlHandle gains = root.FirstChildElement("gains");
    if (gains.ToElement() == nullptr) return _QZV_ERROR(QZV_FAULT, "did not find the gains setting inside observer config file");
    // Collects the gain vectors that belong to the selected type, so that one loop can check their
    // sizes. It stays empty for types without a case below.
    std::vector<const Eigen::VectorXd*> sized;
    switch (static_cast<TauExtObserverType>(d->tauExtType)) {
        case TauExtObserverType::MomentumBased:
            if (numbers(gains, d->momentumKoName, &d->momentumKo) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
            sized = {&d->momentumKo};
            break;
        case TauExtObserverType::FiniteTime:
            // The || chain stops at the first failing read. The two orders are single values, not
            // vectors, and so are left out of sized.
            if (numbers(gains, d->finiteTimeGain1Name, &d->finiteTimeGain1) != QZV_OK ||
                numbers(gains, d->finiteTimeGain2Name, &d->finiteTimeGain2) != QZV_OK ||
                parseValue(gains, d->finiteTimeOrder1Name, &d->finiteTimeOrder1) != QZV_OK ||
                parseValue(gains, d->finiteTimeOrder2Name, &d->finiteTimeOrder2) != QZV_OK) {
                return _QZV_ERROR(QZV_FAULT);
            }
            sized = {&d->finiteTimeGain1, &d->finiteTimeGain2};
            break;
        case TauExtObserverType::SlidingMode:
            if (numbers(gains, d->slidingModeT1Name, &d->slidingModeT1) != QZV_OK ||
                numbers(gains, d->slidingModeT2Name, &d->slidingModeT2) != QZV_OK ||
                numbers(gains, d->slidingModeS1Name, &d->slidingModeS1) != QZV_OK ||
                numbers(gains, d->slidingModeS2Name, &d->slidingModeS2) != QZV_OK) {
                return _QZV_ERROR(QZV_FAULT);
            }
            sized = {&d->slidingModeT1, &d->slidingModeT2, &d->slidingModeS1, &d->slidingModeS2};
            break;
        default:
            break;
    }
    // The joint-space sizes are checked just for the types that load gains above. With dof 7 the
    // deadband, the joint cut-offs, the collision threshold and each gain vector must have 7
    // entries; one of another length rejects the file.
    if (!sized.empty()) {
        bool ok = d->jntDeadband.size() == dof && d->jntFilterCutoffs.size() == dof &&
                  d->jntCollisionThreshold.size() == dof;
        for (const Eigen::VectorXd* v : sized) ok = ok && v->size() == dof;
        if (!ok) return _QZV_ERROR(QZV_FAULT, "One or more joint-space parameter is not the same size as robot DOF");
    }
    // Checked for every observer type, and independent of dof: a Cartesian wrench has three force
    // and three moment components.
    if (d->cartWrenchFilterCutoffs.size() != 6) {
        return _QZV_ERROR(QZV_FAULT, "cartesian external wrench filter cutoff freq is not 6");
    }
    return QZV_OK;
}

// Reads the force-torque sensor filter and, for the extended momentum type, its gain. The filter
// and a "gains" element are required for all types, even those that take nothing from it.
QzvSt QzvParser::parseWrenchExtObserverConfig(const std::string& folder, const std::string& file,
                                              QzvObserverData* d, uint32_t dof) const {
    if (d == nullptr) return _QZV_ERROR(QZV_FAULT, "observer parameters has not been initialized");
    TiXmlDocument doc;
    if (const QzvSt st = loadFile(&doc, folder + file, "observer file"); st != QZV_OK) return st;
    const TiXmlHandle root = rootOf(&doc);
    const TiXmlHandle f = root.FirstChildElement("ft_sensor_filter");
    if (f.ToElement() == nullptr) return _QZV_ERROR(QZV_FAULT, "<ft_sensor_filter> not found in observer config file");
    std::string cutoff;
    if (parseString(f, "cutoff_freq", &cutoff) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
    // One cut-off serves the whole sensor, unlike the per-component lists in the torque observer
    // file. An unknown name is not an error and selects the first table entry.
    d->ftSensorFilterCutoff = cutoffOf(cutoff);
    if (parseValue(f, "type", &d->ftSensorFilterType) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
    const TiXmlHandle gains = root.FirstChildElement("gains");
    if (gains.ToElement() == nullptr) return _QZV_ERROR(QZV_FAULT, "<gains> not found in observer config file");
    if (static_cast<WrenchExtObserverType>(d->wrenchExtType) == WrenchExtObserverType::ExtendedMomentum) {
        const TiXmlElement* e = gains.FirstChildElement(d->extendedMomentumKoName).ToElement();
        if (e == nullptr) return _QZV_ERROR(QZV_FAULT, "<{}> not found in observer config file", d->extendedMomentumKoName);
        // Sized from the count of numbers in the text, so that the length test below judges what
        // the file holds and not a preset size.
        d->extendedMomentumKo = Eigen::VectorXd::Zero(parseNumberOfElements<double>(_ElementText(e)));
        (void)parseVec(gains, d->extendedMomentumKoName, d->extendedMomentumKo);
        // This gain covers the joints plus six more components, so dof 7 needs 13 values. The cast
        // makes the sum signed, like Eigen's size().
        if (d->extendedMomentumKo.size() != static_cast<Eigen::Index>(dof) + 6) {
            return _QZV_ERROR(QZV_FAULT, "Wrong size of extended momentum observer gain");
        }
    }
    return QZV_OK;
}

}  // namespace qzv
