// Reading a user's load netlist: what the engine accepts and what it refuses
// before ngspice ever sees the file.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/ngspice/load_netlist.h"
#include "host/ngspice/ngspice_error.h"

namespace {

namespace fs = std::filesystem;

// Feeds netlist text to read_load_netlist and checks either the lines it returns or the text of
// the ngspice_error it throws. Each test gets a fresh scratch folder, which is removed afterwards.
// The write helper puts the text there and returns the path to read. Every call reuses the same
// file name, so a returned path holds only the latest text.
class LoadNetlist : public testing::Test {
protected:
    void SetUp() override
    {
        // The process id keeps test processes running at the same time from deleting each other's
        // folder.
        dir_ = fs::temp_directory_path() / ("ngspice_load_netlist-" + std::to_string(getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string write(const std::string& text) const
    {
        const fs::path p = dir_ / "load.cir";
        // The temporary stream closes at the end of this statement, so the text is on disk before
        // the path is used. Binary mode keeps \r\n exactly as given.
        std::ofstream(p, std::ios::binary) << text;
        return p.string();
    }

    fs::path dir_;
};

constexpr const char* STAR = "ra leg_a n 10\nrb leg_b n 10\nrc leg_c n 10\n";

TEST_F(LoadNetlist, KeepsEveryLineOfAGoodNetlist)
{
    // The carriage returns go, but letter case and the blank after + stay. LEG_A in capitals and
    // leg_c inside parentheses both count as connected legs.
    const std::string text = "* my load\r\nRA LEG_A x 10\r\n+ \r\nlx x n 1m\nrb leg_b n 10\n.param rr=3\n"
                             "rc (leg_c n) {rr}\n.subckt two a b\nr1 a b 1\n.ends\nxq leg_a n two\n";
    const std::vector<std::string> lines = host::read_load_netlist(write(text));
    const std::vector<std::string> expect{"* my load",         "RA LEG_A x 10", "+ ",      "lx x n 1m",
                                          "rb leg_b n 10",     ".param rr=3",   "rc (leg_c n) {rr}",
                                          ".subckt two a b",   "r1 a b 1",      ".ends",   "xq leg_a n two"};
    EXPECT_EQ(lines, expect);
}

TEST_F(LoadNetlist, RefusesWhatTheEngineProvidesOrAMissingLeg)
{
    // Messages are matched as substrings. A dot card is reported in lower case, so .END gives
    // '.end'. A leg must match as a whole name outside comments: leg_ax does not stand for leg_a.
    const struct {
        std::string text;
        const char* message;
    } cases[] = {
        {std::string(STAR) + ".tran 1u 1m\n", "line 4: '.tran' does not belong in a load netlist"},
        {std::string(STAR) + ".END\n", "line 4: '.end' does not belong in a load netlist"},
        {std::string(".op\n") + STAR, "line 1: '.op' does not belong"},
        {std::string(STAR) + ".control\nrun\n.endc\n", "line 4: '.control' does not belong"},
        {std::string(STAR) + "vleg_b leg_b 0 1\n", "line 4: 'vleg_b' is the name of a leg source"},
        {"ra leg_a n 10\nrb leg_b n 10\n", "does not connect the leg node leg_c"},
        {"ra leg_a n 10\n* rb leg_b n 10\nrc leg_c n 10\n", "does not connect the leg node leg_b"},
        {"ra leg_ax n 10\nrb leg_b n 10\nrc leg_c n 10\n", "does not connect the leg node leg_a"},
        {"* only a comment\n\n", "has no element lines"},
        {"", "has no element lines"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string path = write(c.text);
        try {
            host::read_load_netlist(path);
            ADD_FAILURE() << "accepted";
        } catch (const host::ngspice_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
        }
    }
}

TEST_F(LoadNetlist, IncludedFilesAreTakenFromTheNetlistsFolder)
{
    const std::string d = fs::absolute(dir_).lexically_normal().string();
    // Only leg_c is connected here and the test creates none of the included files, yet the read
    // must succeed. With the folder /tmp/x, ../lib/models.lib becomes /tmp/lib/models.lib, and the
    // section name fast stays outside the quotes.
    const std::string text = ".include part.cir\n.INC 'sub dir/b.cir'\n.lib \"../lib/models.lib\" fast\n"
                             ".include /abs/c.cir\nrc leg_c n 10\n";
    const std::vector<std::string> lines = host::read_load_netlist(write(text));
    const std::vector<std::string> expect{".include \"" + d + "/part.cir\"", ".INC \"" + d + "/sub dir/b.cir\"",
                                          ".lib \"" + fs::path(d).parent_path().string() + "/lib/models.lib\" fast",
                                          ".include /abs/c.cir", "rc leg_c n 10"};
    EXPECT_EQ(lines, expect);
}

TEST_F(LoadNetlist, NamesAFileThatCannotBeRead)
{
    // A device (like a FIFO) is refused before it is opened and read.
    for (const fs::path& p : {dir_ / "missing.cir", dir_, fs::path("/dev/null")}) {
        try {
            host::read_load_netlist(p.string());
            ADD_FAILURE() << p << " accepted";
        } catch (const host::ngspice_error& e) {
            EXPECT_NE(std::string(e.what()).find("cannot read the netlist '" + p.string() + "'"), std::string::npos)
                << e.what();
        }
    }
}

}  // namespace
