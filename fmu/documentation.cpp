// The documentation page inside each FMU: what a step does, the variables
// (from the variable table), the FMU state and what the FMU refuses.
#include <string>

#include "block/reference_schedule.h"
#include "control/sample_period.h"
#include "fmu/description.h"
#include "fmu/fmu_state.h"
#include "fmu/variables.h"

namespace fmu {
namespace {

// Builds the documentation page as one HTML string from sections that small helpers return.
// documentation_page picks the FMI 2.0 or 3.0 function names and hands them to the helpers, so
// both versions share the same prose. The variable table, the sample period, the reference
// schedule and the serialized size come from the program's own constants and follow a change
// there; the sentences around them are fixed text that has to be edited by hand. Texts from the
// variable table go through escape_markup, while the other strings are inserted as they stand and
// must already be valid HTML.
const char* causality_name(causality c)
{
    switch (c) {
    case causality::independent:
        return "independent";
    case causality::input:
        return "input";
    case causality::output:
        return "output";
    }
    // Reached only for a value that is none of the enumerators. The switch has no default, so a
    // compiler that warns about unhandled enumerators points here when one is added.
    return "";
}

// Inputs and outputs have separate vectors, so the word before the number is needed: "input 1" and
// "output 1" are different places. The independent variable is in neither vector and gets an empty
// cell.
std::string slot_of(const variable& v)
{
    switch (v.role) {
    case causality::independent:
        return "";
    case causality::input:
        return "input " + std::to_string(v.slot);
    case causality::output:
        return "output " + std::to_string(v.slot);
    }
    return "";
}

std::string variable_table()
{
    // The header's six columns and the cells added in the loop are matched by order alone; a
    // column added to one must be added to the other at the same place.
    std::string html =
        "<table>\n<tr><th>value reference</th><th>name</th><th>causality</th><th>unit</th>"
        "<th>slot of the block's vectors</th><th>description</th></tr>\n";
    for (const variable& v : VARIABLES) {
        // The name, unit and description are free text, so a "<" or "&" in them would break the
        // table without escape_markup. The numbers and the causality need no escaping.
        html += "<tr><td>" + std::to_string(v.value_reference) + "</td><td><code>" + escape_markup(v.name) +
                "</code></td><td>" + causality_name(v.role) + "</td><td>" + escape_markup(v.unit) + "</td><td>" +
                slot_of(v) + "</td><td>" + escape_markup(v.description) + "</td></tr>\n";
    }
    return html + "</table>\n";
}

// std::to_string would print a double with six decimals: 0.5 as 0.500000, and 0.0000001 as
// 0.000000. The shortest form keeps the exact value and stays readable.
std::string number(double value)
{
    return shortest_decimal(value);
}

// Returns a clause without a capital or a full stop, because stepping puts it after a semicolon
// and adds the full stop itself. "Below" and "from" carry the boundary rule: at exactly a
// breakpoint the later stage's references apply.
std::string schedule()
{
    return "the current references follow a fixed schedule of <code>sim_time</code>: " +
           number(block::STAGE1_ID_REF) + " A and " + number(block::STAGE1_IQ_REF) + " A (d, q) below " +
           number(block::FIRST_BREAKPOINT) + " s, " + number(block::STAGE2_ID_REF) + " A and " +
           number(block::STAGE2_IQ_REF) + " A from " + number(block::FIRST_BREAKPOINT) + " s, " +
           number(block::STAGE3_ID_REF) + " A and " + number(block::STAGE3_IQ_REF) + " A from " +
           number(block::SECOND_BREAKPOINT) + " s";
}

// The three arguments are function names of one FMI version, placed inside code elements. The text
// describes what the step does, so a change to the step, its accumulator or its refusals has to be
// repeated here.
std::string stepping(const char* do_step, const char* set, const char* get)
{
    // The first piece is made a std::string because two C string pointers cannot be added; from
    // there on each + appends to a string.
    return std::string("<h2>Stepping</h2>\n<p>Each <code>") + do_step +
           "(t, h)</code> runs exactly one call of the controller, with <code>sim_time</code> = t, "
           "<code>time_step</code> = h and the inputs as they were set (<code>" + set +
           "</code>) before the step. After the step the outputs (<code>" + get +
           "</code>) are that call's outputs; before the first step they are those of the state at load, "
           "every one 0.0. The time variable is the start time until the first step and t + h after each "
           "step.</p>\n"
           "<p>This is the convention of a host that calls the block at the start of each of its steps with the "
           "inputs at that instant and drives its model with the outputs until the next call, as the project's "
           "converter_sim does. The inputs are declared discrete: the block samples them at the start of a "
           "step and holds them for its length. No output depends on an input at the same communication point "
           "(the model structure lists no dependencies), so a controller and a plant can be connected in a "
           "loop without an algebraic loop.</p>\n"
           "<p>Inside, the block updates at a fixed rate: every call adds h to an accumulator, and when " +
           number(control::SAMPLE_PERIOD) +
           " s has accumulated one update runs (at most one per call; longer steps do not catch up); " +
           schedule() +
           ". Any step size can be used (canHandleVariableCommunicationStepSize); a step of 0 s updates the "
           "references only. A step with a non-finite t or h, or a negative h, is refused.</p>\n";
}

// The byte count is SERIALIZED_SIZE itself, but the field order in the parentheses is prose and
// does not follow a change of the serialized layout.
std::string state_section(const char* get_state, const char* serialize)
{
    return std::string("<h2>FMU state</h2>\n<p><code>") + get_state +
           "</code> copies the whole instance: the controller's record (the same as that of a "
           "<code>dq_controller</code>), the inputs as set, the outputs, the time and the instance's place in "
           "the FMI state machine; setting a state restores all of it. <code>" + serialize +
           "</code> writes it as " + std::to_string(SERIALIZED_SIZE) +
           " bytes (a format tag, the format version, the state machine's state, then every double, all "
           "little-endian), which any build of this FMU on any platform reads back.</p>\n";
}

// Only the name of the reset function differs between the FMI versions. The two log categories are
// the constants that the calls log with, so the page names the same categories an importer sees.
std::string instances_section(const char* reset)
{
    return std::string("<h2>Instances and refusals</h2>\n<p>Every instance has its own controller: "
                       "instances in one process are independent, and any number may be created. <code>") +
           reset +
           "</code> returns an instance to the state at load. A call that is not allowed in the instance's "
           "state of the FMI state machine, a value reference that is not a variable (or not an input, for a "
           "setter), a wrong number of values, a null pointer where values are needed, or a functionality the "
           "FMU does not have (model exchange, event mode, clocks, derivatives) is refused: it returns an "
           "error status, logs the reason in category <code>" +
           LOG_CATEGORY + "</code> and changes nothing. A state passed to the function that frees states "
           "instead of its address is freed, with a message in category <code>" + WARNING_CATEGORY +
           "</code>. Both categories are logged whatever the debug logging is set to.</p>\n";
}

}  // namespace

std::string documentation_page(int fmi_major_version)
{
    // Any version other than 3 gives the FMI 2.0 page; the number is not checked here.
    const bool fmi3 = fmi_major_version == 3;
    const std::string title = std::string(MODEL_IDENTIFIER) + " " + VERSION + ": FMI " +
                              (fmi3 ? "3.0" : "2.0") + " co-simulation FMU";
    // The title is used twice, in the head and as the heading. The page declares UTF-8, so text
    // from the variable table has to be in that encoding.
    std::string html = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>" + title +
                       "</title>\n</head>\n<body>\n<h1>" + title + "</h1>\n" +
                       "<p>The dq current block of the dq-current-block project: a d-q current controller for "
                       "a three-phase converter, with the same results, bit for bit, as the project's "
                       "<code>dq_controller</code> library and <code>simuser</code> block library.</p>\n";
    html += fmi3 ? stepping("fmi3DoStep", "fmi3SetFloat64", "fmi3GetFloat64")
                 : stepping("fmi2DoStep", "fmi2SetReal", "fmi2GetReal");
    html += "<h2>Variables</h2>\n" + variable_table();
    // The spelling differs between the versions: FMUState in 3.0 but FMUstate in 2.0. The names
    // must match the exported functions exactly, so one cannot be derived from the other by
    // changing the digit.
    html += fmi3 ? state_section("fmi3GetFMUState", "fmi3SerializeFMUState")
                 : state_section("fmi2GetFMUstate", "fmi2SerializeFMUstate");
    html += instances_section(fmi3 ? "fmi3Reset" : "fmi2Reset");
    // Closes the body and html elements opened with the title; a new section has to be appended
    // before this line.
    return html + "</body>\n</html>\n";
}

}  // namespace fmu
