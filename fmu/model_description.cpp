// modelDescription.xml of the FMI 2.0 and 3.0 FMUs, from the variable table.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "control/sample_period.h"
#include "fmu/description.h"
#include "fmu/fmi2.h"
#include "fmu/fmi3.h"
#include "fmu/variables.h"

namespace fmu {
namespace {

constexpr const char* MODEL_NAME = "dq_current_block";
constexpr const char* MODEL_TEXT =
    "dq current block: a d-q current controller for a three-phase converter, updated at a fixed 10 kHz "
    "(60 Hz angle, Clarke and Park transforms, two PI regulators, min-max offset, carrier compare counts). "
    "Each communication step runs one call of the controller at the step's start.";
// DQ_FMU_VERSION has to be a string literal, as the compiler joins it with its neighbours.
constexpr const char* GENERATION_TOOL = "dq-current-block " DQ_FMU_VERSION " (dq_fmu_description)";

// The default experiment: the three reference stages (0.2 s and 0.5 s
// breakpoints) of converter_sim's default run, one communication step per
// controller update.
constexpr double DEFAULT_START_TIME = 0.0;  // [s]
constexpr double DEFAULT_STOP_TIME = 0.7;   // [s]
// Taken from the controller's own constant, so the suggested step follows a change of the update
// rate. At the 10 kHz named in MODEL_TEXT, the 0.7 s run takes 7000 steps.
constexpr double DEFAULT_STEP_SIZE = control::SAMPLE_PERIOD;

// The units the slot tables use, in SI base units (exponents).
struct si_unit {
    const char* name;
    int kg, m, s, A, rad;
};
// A unit used in the variable table needs a row here, or the description cannot be built. Row
// order does not reach the XML, because units_used sets the order there.
constexpr si_unit SI_UNITS[] = {
    {"s", 0, 0, 1, 0, 0},
    {"V", 1, 2, -3, -1, 0},  // W/A = kg m^2 s^-3 A^-1
    {"A", 0, 0, 0, 1, 0},
    {"rad", 0, 0, 0, 0, 1},
    {"counts", 0, 0, 0, 0, 0},  // a number: dimensionless
};

// Returns a reference into SI_UNITS itself, not a copy, so units_used can tell units apart by
// address.
const si_unit& si_unit_of(const variable& v)
{
    for (const si_unit& u : SI_UNITS) {
        // u.name is a bare pointer; wrapping it in std::string makes == compare characters instead
        // of addresses.
        if (std::string(u.name) == v.unit) {
            return u;
        }
    }
    // Stops the generation, as the variable would otherwise refer to a unit that the XML does not
    // define.
    throw std::runtime_error(std::string("unit \"") + v.unit + "\" of variable " + v.name +
                             " has no SI definition in fmu/model_description.cpp (SI_UNITS)");
}

// The units in order of first use.
std::vector<const si_unit*> units_used()
{
    // Gathers each unit once and leaves out rows of SI_UNITS that no variable uses. The inner scan
    // compares pointers, which is enough because equal units resolve to the same row.
    std::vector<const si_unit*> used;
    for (const variable& v : VARIABLES) {
        const si_unit* u = &si_unit_of(v);
        bool seen = false;
        for (const si_unit* w : used) {
            seen = seen || w == u;
        }
        if (!seen) {
            used.push_back(u);
        }
    }
    return used;
}

// The leading space lets calls be chained straight after an element name. The value is escaped,
// while name is written as given and must already be a valid XML name.
std::string attribute(const char* name, const std::string& value)
{
    return std::string(" ") + name + "=\"" + escape_markup(value) + "\"";
}

// An attribute of the root or interface element: one a line, for the reader.
std::string attribute_line(const char* name, const std::string& value)
{
    return std::string("\n    ") + name + "=\"" + escape_markup(value) + "\"";
}

// Leaves out a zero exponent, which is the default in FMI. A dimensionless unit such as counts
// therefore gets a BaseUnit without attributes.
std::string exponent(const char* name, int value)
{
    return value == 0 ? std::string() : attribute(name, std::to_string(value));
}

// For V this writes kg 1, m 2, s -3 and A -1, with no rad. No factor or offset is given, so values
// count as already being in SI units. Both FMI versions use this same text.
std::string unit_definitions()
{
    std::string xml = "  <UnitDefinitions>\n";
    for (const si_unit* u : units_used()) {
        xml += "    <Unit" + attribute("name", u->name) + ">\n      <BaseUnit" + exponent("kg", u->kg) +
               exponent("m", u->m) + exponent("s", u->s) + exponent("A", u->A) + exponent("rad", u->rad) +
               "/>\n    </Unit>\n";
    }
    return xml + "  </UnitDefinitions>\n";
}

std::string log_categories()
{
    return "  <LogCategories>\n    <Category" + attribute("name", LOG_CATEGORY) +
           attribute("description", LOG_CATEGORY_DESCRIPTION) + "/>\n    <Category" +
           attribute("name", WARNING_CATEGORY) + attribute("description", WARNING_CATEGORY_DESCRIPTION) +
           "/>\n  </LogCategories>\n";
}

std::string default_experiment()
{
    // shortest_decimal keeps these readable: 0.7 is written as 0.7 and not with 17 digits, and 0.0
    // as 0.
    return "  <DefaultExperiment" + attribute("startTime", shortest_decimal(DEFAULT_START_TIME)) +
           attribute("stopTime", shortest_decimal(DEFAULT_STOP_TIME)) +
           attribute("stepSize", shortest_decimal(DEFAULT_STEP_SIZE)) + "/>\n";
}

// Causality, variability and initial of a variable: inputs and outputs are
// discrete (the block samples its inputs at a step's start and its outputs
// hold between steps), time is the independent variable.
std::string roles(const variable& v)
{
    switch (v.role) {
    case causality::independent:
        return attribute("causality", "independent") + attribute("variability", "continuous");
    case causality::input:
        return attribute("causality", "input") + attribute("variability", "discrete");
    case causality::output:
        // A calculated variable may not carry a start value in FMI, which agrees with start_of
        // giving one to inputs alone.
        return attribute("causality", "output") + attribute("variability", "discrete") +
               attribute("initial", "calculated");
    }
    return {};
}

std::string start_of(const variable& v)
{
    // INPUT_START is also what load_state puts into the inputs, so the XML and a fresh instance
    // agree.
    return v.role == causality::input ? attribute("start", shortest_decimal(INPUT_START)) : std::string();
}

// Shared by both versions, so a variable keeps its name and value reference whichever FMI version
// describes it.
std::string identity(const variable& v)
{
    return attribute("name", v.name) + attribute("valueReference", std::to_string(v.value_reference)) +
           attribute("description", v.description);
}

// ---- FMI 3.0 ------------------------------------------------------------------------------

std::string fmi3_variables()
{
    std::string xml = "  <ModelVariables>\n";
    for (const variable& v : VARIABLES) {
        xml += "    <Float64" + identity(v) + roles(v) + attribute("unit", v.unit) + start_of(v) + "/>\n";
    }
    return xml + "  </ModelVariables>\n";
}

// No output depends on an input at the same communication point: outputs
// change only in fmi3DoStep, and in Initialization Mode they are those of
// the state at load.
std::string fmi3_structure()
{
    // Two strings are filled in one pass because the Output elements must all come before the
    // InitialUnknown ones.
    std::string outputs, initial;
    for (const variable& v : VARIABLES) {
        if (v.role == causality::output) {
            const std::string vr = attribute("valueReference", std::to_string(v.value_reference));
            // The empty list states that there are no dependencies. Leaving the attribute out
            // would mean something else in FMI: that the output may depend on everything.
            outputs += "    <Output" + vr + attribute("dependencies", "") + "/>\n";
            initial += "    <InitialUnknown" + vr + attribute("dependencies", "") + "/>\n";
        }
    }
    return "  <ModelStructure>\n" + outputs + initial + "  </ModelStructure>\n";
}

std::string fmi3_description()
{
    // The FMI schema fixes the order of the child elements: interface, units, log categories,
    // default experiment, variables, structure. The token is the one for version 3;
    // fmi2_description asks for its own.
    return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<fmiModelDescription") +
           attribute_line("fmiVersion", DQ_FMI3_VERSION) + attribute_line("modelName", MODEL_NAME) +
           attribute_line("description", MODEL_TEXT) + attribute_line("version", VERSION) +
           attribute_line("generationTool", GENERATION_TOOL) +
           attribute_line("instantiationToken", instantiation_token(3).text) +
           attribute_line("variableNamingConvention", "flat") + ">\n" + "  <CoSimulation" +
           attribute_line("modelIdentifier", MODEL_IDENTIFIER) +
           attribute_line("canHandleVariableCommunicationStepSize", "true") +
           attribute_line("canGetAndSetFMUState", "true") + attribute_line("canSerializeFMUState", "true") +
           attribute_line("hasEventMode", "false") + "/>\n" + unit_definitions() + log_categories() +
           default_experiment() + fmi3_variables() + fmi3_structure() + "</fmiModelDescription>\n";
}

// ---- FMI 2.0 ------------------------------------------------------------------------------

std::string fmi2_variables()
{
    std::string xml = "  <ModelVariables>\n";
    for (const variable& v : VARIABLES) {
        // FMI 2.0 splits a variable in two: identity and roles belong to ScalarVariable, unit and
        // start to the nested Real. FMI 3.0 has them all on one element.
        xml += "    <ScalarVariable" + identity(v) + roles(v) + ">\n      <Real" + attribute("unit", v.unit) +
               start_of(v) + "/>\n    </ScalarVariable>\n";
    }
    return xml + "  </ModelVariables>\n";
}

// Unknowns are named by their 1-based position in ModelVariables.
std::string fmi2_structure()
{
    std::string unknowns;
    // Counts positions because the index is the reference here: the row at i = 3 is written as 4.
    // This holds as long as fmi2_variables writes every row of VARIABLES in table order; a row
    // skipped there would shift the later indices.
    for (std::size_t i = 0; i < VARIABLE_COUNT; ++i) {
        if (VARIABLES[i].role == causality::output) {
            unknowns += "      <Unknown" + attribute("index", std::to_string(i + 1)) + attribute("dependencies", "") +
                        "/>\n";
        }
    }
    // The same list serves twice, since each output is declared calculated in roles and so is an
    // initial unknown too.
    return "  <ModelStructure>\n    <Outputs>\n" + unknowns + "    </Outputs>\n    <InitialUnknowns>\n" + unknowns +
           "    </InitialUnknowns>\n  </ModelStructure>\n";
}

std::string fmi2_description()
{
    // Several names differ from FMI 3.0 and must not be unified: guid stands for
    // instantiationToken, and canGetAndSetFMUstate has a small s in state.
    return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<fmiModelDescription") +
           attribute_line("fmiVersion", DQ_FMI2_VERSION) + attribute_line("modelName", MODEL_NAME) +
           attribute_line("guid", instantiation_token(2).text) + attribute_line("description", MODEL_TEXT) +
           attribute_line("version", VERSION) + attribute_line("generationTool", GENERATION_TOOL) +
           attribute_line("variableNamingConvention", "flat") + attribute_line("numberOfEventIndicators", "0") +
           ">\n" + "  <CoSimulation" + attribute_line("modelIdentifier", MODEL_IDENTIFIER) +
           attribute_line("canHandleVariableCommunicationStepSize", "true") +
           attribute_line("canGetAndSetFMUstate", "true") + attribute_line("canSerializeFMUstate", "true") + "/>\n" +
           unit_definitions() + log_categories() + default_experiment() + fmi2_variables() + fmi2_structure() +
           "</fmiModelDescription>\n";
}

// The public functions choose between 3 and everything else, so without this check a 1 or a 4
// would quietly be served as version 2.
void require_version(int fmi_major_version)
{
    if (fmi_major_version != 2 && fmi_major_version != 3) {
        throw std::invalid_argument("FMI major version " + std::to_string(fmi_major_version) + ": 2 or 3");
    }
}

}  // namespace

std::string model_description(int fmi_major_version)
{
    require_version(fmi_major_version);
    return fmi_major_version == 3 ? fmi3_description() : fmi2_description();
}

std::string export_list(int fmi_major_version)
{
    require_version(fmi_major_version);
    std::string names;
// The list macro applies this to each function name. #Name turns the name into text and the
// literals join, so DoStep adds the line fmi3DoStep.
#define DQ_FMI3_NAME(Name) names += "fmi3" #Name "\n";
#define DQ_FMI2_NAME(Name) names += "fmi2" #Name "\n";
    if (fmi_major_version == 3) {
        DQ_FMI3_FUNCTIONS(DQ_FMI3_NAME)
    } else {
        DQ_FMI2_FUNCTIONS(DQ_FMI2_NAME)
    }
#undef DQ_FMI3_NAME
#undef DQ_FMI2_NAME
    return names;
}

const char* documentation_entry(int fmi_major_version)
{
    // The two standards prescribe different entry pages. The returned text is a literal, so the
    // caller has nothing to free.
    require_version(fmi_major_version);
    return fmi_major_version == 3 ? "documentation/index.html" : "documentation/_main.html";
}

std::string escape_markup(const std::string& text)
{
    std::string out;
    // Each input character is looked at once and the result is never rescanned, so the ampersand
    // of an inserted entity is not escaped again. Apostrophes pass through, which suits attributes
    // written in double quotes.
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

// Without an exponent where plain digits read as well (10, not 1e+01).
std::string shortest_decimal(double value)
{
    constexpr int MAX_SIGNIFICANT_DIGITS = 17;  // enough for every double
    constexpr double PLAIN_FROM = 1e-4, PLAIN_BELOW = 1e15;
    const double magnitude = std::fabs(value);
    // Judged by magnitude, so the sign does not matter, and zero is named apart because it lies
    // below PLAIN_FROM. Within these limits %g can do without an exponent in at most 15 digits of
    // precision, so the search below can succeed.
    const bool plain = magnitude == 0.0 || (magnitude >= PLAIN_FROM && magnitude < PLAIN_BELOW);
    char text[32];
    for (int digits = 1; digits <= MAX_SIGNIFICANT_DIGITS; ++digits) {
        std::snprintf(text, sizeof text, "%.*g", digits, value);
        // Takes the first precision that reads back as the same double. For 10, one digit gives
        // 1e+01, which is equal but has an exponent, so two digits give 10; 0.00001 is outside the
        // plain range and stays 1e-05. A NaN equals nothing, so the loop runs out and the last
        // text stands.
        if (std::strtod(text, nullptr) == value && (!plain || std::strchr(text, 'e') == nullptr)) {
            break;
        }
    }
    return text;
}

}  // namespace fmu
