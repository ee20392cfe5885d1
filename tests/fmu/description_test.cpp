// The model descriptions the build wrote, against the contract header: every
// slot of the input and output tables is a variable with the table's name,
// unit and description, at its value reference, with its causality, and
// every output is in the model structure; the identity matches the binaries.
#include <gtest/gtest.h>

#include <string>

#include "dq_block_contract.h"
#include "fmu/variables.h"
#include "support/child_process.h"

namespace fmu_test {
namespace {

// One row of a contract table, in the order the table macros pass it. The slot is an offset from
// the first value reference of its direction, not a value reference itself.
struct slot_row {
    int slot;
    const char* name;
    const char* unit;
    const char* description;
};

// Each table applies this macro to its rows. The trailing comma makes every expansion one array
// element, so a row added to the contract is checked without a change here.
#define DQ_SLOT_ROW(slot, name, unit, description) {slot, name, unit, description},
const slot_row INPUTS[] = {DQ_INPUT_SLOT_TABLE(DQ_SLOT_ROW)};
const slot_row OUTPUTS[] = {DQ_OUTPUT_SLOT_TABLE(DQ_SLOT_ROW)};
#undef DQ_SLOT_ROW

// Works in one pass over the source characters, so the ampersand of an entity just written is not
// escaped again: "a<b" becomes "a&lt;b". An apostrophe stays as it is, since attribute() quotes
// with double quotes.
std::string escaped(const std::string& text)
{
    std::string out;
    for (char c : text) {
        out += c == '&' ? std::string("&amp;") : c == '<' ? std::string("&lt;") : c == '>' ? std::string("&gt;")
             : c == '"' ? std::string("&quot;") : std::string(1, c);
    }
    return out;
}

// Both quotes are part of the text, so a search for value reference 1 does not match 10 or 11.
std::string attribute(const std::string& name, const std::string& value)
{
    return name + "=\"" + escaped(value) + "\"";
}

// The text of the variable element called name: FMI 3.0 <Float64 .../>,
// FMI 2.0 <ScalarVariable ...> ... </ScalarVariable>.
std::string variable_element(const std::string& xml, const std::string& name, int fmi)
{
    // The space after the tag name keeps a longer tag with the same beginning from matching.
    const std::string open = fmi == 3 ? "<Float64 " : "<ScalarVariable ";
    const std::string close = fmi == 3 ? "/>" : "</ScalarVariable>";
    for (std::size_t at = xml.find(open); at != std::string::npos; at = xml.find(open, at + 1)) {
        const std::string element = xml.substr(at, xml.find(close, at) + close.size() - at);
        // The leading space makes the attribute name match whole: an attribute that merely ends in
        // "name" is not taken for it.
        if (element.find(" " + attribute("name", name)) != std::string::npos) {
            return element;
        }
    }
    return {};
}

// The ASSERT leaves only this function, so a missing variable is reported once and the caller's
// loop goes on with the next row.
void expect_variable(const std::string& xml, int fmi, const slot_row& row, std::uint32_t vr, const char* causality)
{
    SCOPED_TRACE(row.name);
    const std::string element = variable_element(xml, row.name, fmi);
    ASSERT_NE(element, "") << "no variable " << row.name;
    EXPECT_NE(element.find(attribute("valueReference", std::to_string(vr))), std::string::npos) << element;
    EXPECT_NE(element.find(attribute("causality", causality)), std::string::npos) << element;
    EXPECT_NE(element.find(attribute("unit", row.unit)), std::string::npos) << element;
    EXPECT_NE(element.find(attribute("description", row.description)), std::string::npos) << element;
    // Searched in the whole document, because the unit's definition lies outside the variable's
    // element.
    EXPECT_NE(xml.find("<Unit " + attribute("name", row.unit) + ">"), std::string::npos) << "unit " << row.unit;
}

TEST(FmuDescription, EverySlotOfTheContractTablesIsAVariable)
{
    // The two versions differ here in the element forms, chosen by fmi, and in the attribute that
    // carries the token.
    const struct {
        int fmi;
        const char* path;
        const char* token_attribute;
    } descriptions[] = {{3, DQ_FMU3_DESCRIPTION, "instantiationToken"}, {2, DQ_FMU2_DESCRIPTION, "guid"}};
    for (const auto& d : descriptions) {
        SCOPED_TRACE(d.path);
        const std::string xml = testing_support::slurp(d.path);
        ASSERT_NE(xml, "");
        for (const slot_row& in : INPUTS) {
            expect_variable(xml, d.fmi, in, fmu::FIRST_INPUT_VALUE_REFERENCE + static_cast<std::uint32_t>(in.slot),
                            "input");
        }
        for (const slot_row& out : OUTPUTS) {
            const std::uint32_t vr = fmu::FIRST_OUTPUT_VALUE_REFERENCE + static_cast<std::uint32_t>(out.slot);
            expect_variable(xml, d.fmi, out, vr, "output");
            // FMI 3.0 names an output by its value reference, FMI 2.0 by its position counted from
            // 1: value reference 5 is index 6. This holds only while the variables stand in the
            // order of their value references, starting at 0.
            const std::string structure =
                d.fmi == 3 ? "<Output " + attribute("valueReference", std::to_string(vr))
                           : "<Unknown " + attribute("index", std::to_string(vr + 1));  // 1-based position
            EXPECT_NE(xml.find(structure), std::string::npos) << structure;
        }
        EXPECT_EQ(xml.find("valueReference=\"" + std::to_string(fmu::VALUE_REFERENCE_END) + "\""), std::string::npos)
            << "no variable beyond the tables (the spare output slots are none)";
        EXPECT_NE(xml.find(attribute(d.token_attribute, fmu::instantiation_token(d.fmi).text)), std::string::npos)
            << "the token the binaries check";
        EXPECT_NE(xml.find(attribute("version", DQ_FMU_VERSION)), std::string::npos);
        // No closing quote, so the tool's name may go on after the version.
        EXPECT_NE(xml.find("generationTool=\"dq-current-block " DQ_FMU_VERSION), std::string::npos);
        EXPECT_NE(xml.find(attribute("canHandleVariableCommunicationStepSize", "true")), std::string::npos);
    }
}

}  // namespace
}  // namespace fmu_test
