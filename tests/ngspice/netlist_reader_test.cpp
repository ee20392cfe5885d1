// The host's own reading of a load netlist and everything it pulls in: what
// it hands ngspice, and every hostile netlist it refuses, with the file and
// the line. (The refusals happen before ngspice is started; that no command
// runs and no marker file appears is checked end to end, through
// converter_sim and ngspice, by tests/host/hostile_test.cpp.)
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "host/ngspice/netlist_reader.h"
#include "host/system/sha256.h"
#include "support/scratch_files.h"

namespace {

namespace fs = std::filesystem;
using testing_support::scratch_dir;

constexpr const char* STAR = "ra leg_a n 10\nrb leg_b n 10\nrc leg_c n 10\n";  // lines 1-3
// The placeholder stays in the text until run_table writes the file, because the scratch folder
// does not exist while the tables are being built. The newline at the end lets a closing card
// follow directly.
constexpr const char* SHELL = "shell touch {d}/MARKER\n";

// "{d}" in a text stands for the test's folder.
std::string in_dir(std::string text, const std::string& dir)
{
    // The next search starts behind the folder just inserted, so a folder whose own name held
    // "{d}" could not make the loop run forever. In "{d}/a {d}/b" both places are replaced.
    for (std::size_t k = text.find("{d}"); k != std::string::npos; k = text.find("{d}", k + dir.size())) {
        text.replace(k, 3, dir);
    }
    return text;
}

// One row of a refusal table. run_table writes the files, runs the setup, reads the first file and
// expects a netlist_error whose text contains both the message and the place. A row that is
// accepted fails the test.
struct hostile {
    std::string name;
    std::vector<std::pair<std::string, std::string>> files;  // the first is the netlist
    // Searched for as a part of the error text, so a row may give just the beginning or the middle
    // of the reason. It may hold "{d}", which is replaced before the search.
    std::string message;
    std::string where;  // file and line, e.g. "netlist '{d}/load.cir', line 4"
    // Runs after the files are written and before the netlist is read, so it can build on them, as
    // the hard link to load.cir does. It makes what plain text cannot: FIFOs, sockets, devices,
    // links, permissions. A null one is skipped.
    std::function<void(const scratch_dir&)> setup = nullptr;
    // Set for rows that create device nodes. Without root the row is passed over, and under CI
    // that turns into a failure at the end of run_table.
    bool needs_root = false;
};

// Builds three lines: the opening card, the shell command, the closing card. The refusal is
// expected at the opening card, so the block's first line is the one a row has to name.
std::string control(const std::string& open, const std::string& close)
{
    return open + "\n" + SHELL + close + "\n";
}

// A case with a single file, where the tail follows the three lines of STAR. The line defaults to
// 4, the first line of the tail; a case refused further down passes its own, as the continuation
// after .include does with 5.
hostile top(std::string name, const std::string& tail, std::string message, int line = 4)
{
    return {std::move(name), {{"load.cir", std::string(STAR) + tail}}, std::move(message),
            "netlist '{d}/load.cir', line " + std::to_string(line)};
}

hostile included(std::string name, const std::string& card, const std::string& inner, std::string message,
                 int inner_line = 1)
{
    // The same inner text is written under both names and the card decides which one is read. The
    // search for ".lib" is case-sensitive, yet ".LIB models.lib FAST" is still found, because the
    // file name itself contains ".lib". A library case therefore has to keep that file name in
    // lower case.
    return {std::move(name),
            {{"load.cir", std::string(STAR) + card + "\n"}, {"inc.cir", inner}, {"models.lib", inner}},
            std::move(message),
            "included file '{d}/" + std::string(card.find(".lib") != std::string::npos ? "models.lib" : "inc.cir") +
                "', line " + std::to_string(inner_line) + " (included from '{d}/load.cir', line 4)"};
}

std::vector<std::string> card_texts(const host::load_netlist& n)
{
    return n.lines();
}

std::vector<std::string> card_origins(const host::load_netlist& n, const std::string& dir)
{
    std::vector<std::string> out;
    for (const host::netlist_card& c : n.cards) {
        std::string f = c.file;
        // rfind with position 0 tests for a prefix only. The extra 1 in the next step drops the
        // slash behind the folder. A path outside the folder stays whole and would then fail the
        // comparison.
        if (f.rfind(dir, 0) == 0) {
            f = f.substr(dir.size() + 1);
        }
        out.push_back(f + ":" + std::to_string(c.line));
    }
    return out;
}

TEST(NetlistReader, HandsOnTheCardsAsNgspiceReadsThem)
{
    const scratch_dir dir("netlist_reader");
    // The text mixes CRLF and LF line ends, the comment marks "$", ";" and "//", blank and comment
    // lines, and continuations. The "+ " line after the first card adds nothing, while "+ ic=0"
    // must reach the lx card across a comment line and an empty line.
    const std::string path =
        dir.write("load.cir",
                  "* my load\r\nRA LEG_A x 10 $ comment\r\n+ \r\nlx x n 1m ; inline\n* between\n\n+ ic=0\n"
                  "rb leg_b n 10 // c\n.param rr=3\nrc (leg_c n) {rr}\n.subckt two a b\nr1 a b 1\n.ends\n"
                  "xq leg_a n two\n.model dm d(is=1e-14)\n.options reltol=1e-4 method=gear\n.ic v(n)=0\n"
                  ".temp 40\n.global gnd\n.func f(x) {x*2}\n.nodeset v(x)=0\n   ri leg_b n 1e6\n$ dollar line\n"
                  "r7 a b 7$x\nbt t 0 v = time*2\n");
    const host::load_netlist n = host::read_netlist(path);
    // Letter case is kept, leading blanks and trailing comments are gone, and lines that hold only
    // a comment produce no card. The "$" in "7$x" stands inside a word and so starts no comment:
    // the card keeps it.
    const std::vector<std::string> expect{"RA LEG_A x 10",
                                          "lx x n 1m ic=0",
                                          "rb leg_b n 10",
                                          ".param rr=3",
                                          "rc (leg_c n) {rr}",
                                          ".subckt two a b",
                                          "r1 a b 1",
                                          ".ends",
                                          "xq leg_a n two",
                                          ".model dm d(is=1e-14)",
                                          ".options reltol=1e-4 method=gear",
                                          ".ic v(n)=0",
                                          ".temp 40",
                                          ".global gnd",
                                          ".func f(x) {x*2}",
                                          ".nodeset v(x)=0",
                                          "ri leg_b n 1e6",
                                          "r7 a b 7$x",
                                          "bt t 0 v = time*2"};
    EXPECT_EQ(card_texts(n), expect);
    EXPECT_EQ(card_origins(n, dir.path().string()).at(1), "load.cir:4");
    ASSERT_EQ(n.files.size(), 1u);
    EXPECT_EQ(n.files[0].path, path);
}

// A message quotes at most 120 characters of what it refuses, once, and
// nothing of an included file that not everyone may read.
TEST(NetlistReader, QuotesLittleAndNothingOfAFileNotEveryoneMayRead)
{
    const scratch_dir dir("netlist_reader");
    // 1 MiB of one letter, 1048576 bytes. With the dot in front the refused word has 1048577
    // bytes, the count that the first case looks for in the message.
    const std::string token(1u << 20, 'x');
    const struct {
        const char* name;
        std::string netlist;
        std::string included;  // written with mode 0600 when not empty
        std::string must_hold;
    } cases[] = {
        {"a long dot card", STAR + ("." + token + "\n"), "", "... (1048577 bytes)"},
        {"a long include name", STAR + (".include " + token + "\n"), "", "... ("},
        {"a long option", STAR + (".option " + token + "\n"), "", "does not belong in a load netlist"},
        {"a private include", STAR + std::string(".include secret.cir\n"), "news:$y$SECRETHASH:19000:0:99999:7:::\n",
         "secret.cir', line 1 (included from"},
        {"a private include's bad line", STAR + std::string(".include secret.cir\n"), "+SECRETHASH\n",
         "secret.cir' is not a netlist (its text is not quoted"},
    };
    // The cases share one folder, and each overwrites load.cir. A case without an included text
    // leaves secret.cir alone, which does no harm because its netlist does not name that file.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.write("load.cir", c.netlist);
        if (!c.included.empty()) {
            ::chmod(dir.write("secret.cir", c.included).c_str(), 0600);
        }
        try {
            host::read_netlist(path);
            ADD_FAILURE() << "accepted";
        } catch (const host::netlist_error& e) {
            const std::string what = e.what();
            // The bound leaves room for paths and the reason around a short quotation, while a
            // message that repeated the 1 MiB word even once would break it. On failure only the
            // first 600 characters are printed, so the test log stays readable too.
            EXPECT_LT(what.size(), 600u) << what.substr(0, 600);
            EXPECT_NE(what.find(c.must_hold), std::string::npos) << what.substr(0, 600);
            // Two of the cases put this word into the private file: one as an unknown kind of
            // line, one as a continuation with no card before it. Both refusals must name the file
            // without repeating its text.
            EXPECT_EQ(what.find("SECRETHASH"), std::string::npos) << what;
        }
    }
    // A private file that passes is taken, and the load says so, so that the
    // engine quotes none of ngspice's messages about it.
    ::chmod(dir.write("secret.cir", "rs leg_a 0 1\n").c_str(), 0600);
    const host::load_netlist n = host::read_netlist(dir.write("load.cir", STAR + std::string(".include secret.cir\n")));
    EXPECT_EQ(n.withheld, dir.file("secret.cir"));
    // secret.cir is still in the folder with mode 0600, but this netlist does not include it. Only
    // files that are really read may mark a load as withheld.
    EXPECT_EQ(host::read_netlist(dir.write("load.cir", STAR)).withheld, "");
}

TEST(NetlistReader, ExpandsIncludesAndLibrarySectionsFromTheIncludingFilesFolder)
{
    const scratch_dir dir("netlist_reader");
    const std::string top = ".include part.cir\n.INC 'sub dir/b.cir'\n.lib \"lib/models.lib\" FAST\n"
                            ".incl sub/inner.cir\n.includex part.cir\nrc leg_c n 10\n";
    const std::string path = dir.write("load.cir", top);
    dir.write("part.cir", "ra leg_a n 10\n");
    dir.write("sub dir/b.cir", "rb leg_b n 10\n");
    // Only the section is read: what stands outside it, and the other
    // section's control block, never reach ngspice.
    dir.write("lib/models.lib", "* models\nr_out x 0 1\n.lib slow\n.control\nshell touch " + dir.file("MARKER") +
                                    "\n.endc\n.endl\n.LIB fast\n.model dm d(is=1e-14)\n.include extra.cir\n"
                                    ".endl fast\n");
    // Named as plain "extra.cir" inside lib/models.lib, so it is looked for beside the library and
    // not beside load.cir, where no such file exists.
    dir.write("lib/extra.cir", "dx leg_a n dm\n");
    dir.write("sub/inner.cir", ".include rel.cir\n");
    dir.write("sub/rel.cir", "rr leg_b n 1\n");
    // A second rel.cir beside the netlist. If sub/inner.cir resolved its include from the
    // netlist's folder instead of its own, the r_wrong_folder card would turn up in the list and
    // the comparison would fail.
    dir.write("rel.cir", "r_wrong_folder x 0 1\n");
    const host::load_netlist n = host::read_netlist(path);
    EXPECT_EQ(card_texts(n), (std::vector<std::string>{"ra leg_a n 10", "rb leg_b n 10", ".model dm d(is=1e-14)",
                                                       "dx leg_a n dm", "rr leg_b n 1", "ra leg_a n 10",
                                                       "rc leg_c n 10"}));
    EXPECT_EQ(card_origins(n, dir.path().string()),
              (std::vector<std::string>{"part.cir:1", "sub dir/b.cir:1", "lib/models.lib:9", "lib/extra.cir:1",
                                        "sub/rel.cir:1", "part.cir:1", "load.cir:6"}));
    std::vector<std::string> files;
    for (const host::netlist_file& f : n.files) {
        struct stat st {};
        ASSERT_EQ(::stat(f.path.c_str(), &st), 0) << f.path;
        // The reader reports the identity of each file it read, and it must match what stat gives
        // for the reported path. Nothing replaces the files in between, so the two can be compared
        // exactly.
        EXPECT_EQ(f.device, static_cast<std::uint64_t>(st.st_dev));
        EXPECT_EQ(f.inode, static_cast<std::uint64_t>(st.st_ino));
        files.push_back(fs::path(f.path).lexically_relative(dir.path()).string());
    }
    // Each file once, part.cir although it is included twice.
    EXPECT_EQ(files, (std::vector<std::string>{"load.cir", "part.cir", "sub dir/b.cir", "lib/models.lib",
                                               "lib/extra.cir", "sub/inner.cir", "sub/rel.cir"}));
    // The digest is of the netlist's own bytes as they were read, not of what it includes.
    host::sha256 digest;
    // The digest is taken over the string that was written to load.cir, so any change to the bytes
    // before hashing, such as joining lines or expanding includes, would give another value.
    digest.update(top.data(), top.size());
    EXPECT_EQ(n.sha256, digest.hex_digest());
    EXPECT_FALSE(fs::exists(dir.file("MARKER")));
}

// The netlist itself, named on the command line, must be a regular file:
// nothing is opened that could block, and the message names it.
TEST(NetlistReader, RefusesANetlistThatIsNotARegularFile)
{
    const scratch_dir dir("netlist_reader");
    const struct {
        std::string path;
        std::string reason;
        bool root;
    } cases[] = {
        {dir.file("missing.cir"), "no such file", false},
        {dir.path().string(), "it is a directory, not a regular file", false},
        {dir.file("fifo.cir"), "it is a FIFO (named pipe), not a regular file", false},
        {dir.file("sock.cir"), "it is a socket, not a regular file", false},
        {dir.file("null.cir"), "it is a character device, not a regular file", true},
    };
    // The FIFO and the socket can be made by any user, so they exist before the loop. The device
    // node needs root and is made inside it, just before its own case; missing.cir is never made.
    testing_support::make_fifo(dir.file("fifo.cir"));
    testing_support::make_socket(dir.file("sock.cir"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        if (c.root) {
            // Without root the case cannot be set up and is skipped. On a CI run the skip counts
            // as a failure, so that the case cannot drop out of the automatic tests unnoticed.
            if (!testing_support::is_root()) {
                EXPECT_FALSE(testing_support::ci_run()) << "needs root to make a device node; with CI=true it must run";
                continue;
            }
            testing_support::make_device(c.path);
        }
        try {
            host::read_netlist(c.path);
            ADD_FAILURE() << "accepted";
        } catch (const host::netlist_error& e) {
            // The whole message is compared here, not a part of it as in run_table, so nothing may
            // stand before or after the reason.
            EXPECT_EQ(std::string(e.what()), "cannot read the netlist '" + c.path + "': " + c.reason);
        }
    }
}

// A relative include is taken from the including file's folder, also up
// from it.
TEST(NetlistReader, TakesARelativePathUpFromTheIncludingFolder)
{
    // load.cir lies in nets/, so "../lib/models.lib" leads to lib/ beside it. Taken from the
    // working directory of the test, the same path would lead somewhere else.
    const scratch_dir dir("netlist_reader");
    const std::string path = dir.write("nets/load.cir", ".lib \"../lib/models.lib\" fast\n.include ../parts/c.cir\n");
    dir.write("lib/models.lib", ".lib fast\nra leg_a n 10\nrb leg_b n 10\n.endl\n");
    dir.write("parts/c.cir", "rc leg_c n 10\n");
    EXPECT_EQ(host::read_netlist(path).lines(),
              (std::vector<std::string>{"ra leg_a n 10", "rb leg_b n 10", "rc leg_c n 10"}));
}

// ---- cards that would run a command ------------------------------------------
const std::string RUNS = "does not belong in a load netlist: a control block runs ngspice commands";

std::vector<hostile> command_cases()
{
    // The expected word is in lower case even where the card is not: ".CONTROL" is reported as
    // '.control'. ".controlfoo" shows that the beginning of the word is enough, and the
    // unterminated block that the opening card is refused without looking for its end.
    std::vector<hostile> c = {
        top(".control", control(".control", ".endc"), "'.control' " + RUNS),
        top(".controls", control(".controls", ".endcs"), "'.controls' " + RUNS),
        top(".control_", control(".control_", ".endc_"), "'.control_' " + RUNS),
        top(".controlfoo", control(".controlfoo", ".endcfoo"), "'.controlfoo' " + RUNS),
        top("upper case", control(".CONTROL", ".ENDC"), "'.control' " + RUNS),
        top("leading blanks", control("   .control", ".endc"), "'.control' " + RUNS),
        top("leading tab", control("\t.Control", ".endc"), "'.control' " + RUNS),
        top("end-of-line comment", control(".control $ x", ".endc"), "'.control' " + RUNS),
        top("unterminated", std::string(".control\n") + SHELL, "'.control' " + RUNS),
        top(".endc alone", ".endc\n", "'.endc' does not belong in a load netlist: it ends a control block"),
        top("*# line", "*#shell touch {d}/MARKER\n", "'*#' starts an ngspice command line"),
        top("*# after blanks", "  *#shell touch {d}/MARKER\n", "'*#' starts an ngspice command line"),
        top("$# line", "$#shell touch {d}/MARKER\n", "'$#' starts an ngspice command line"),
        top("!# line", "!#shell touch {d}/MARKER\n", "'!#' starts an ngspice command line"),
        top("(# line", "(#shell touch {d}/MARKER\n", "'(#' starts an ngspice command line"),
        top(",# line", ",#shell touch {d}/MARKER\n", "',#' starts an ngspice command line"),
    };
    // Every include spelling ngspice takes (any card starting with .inc).
    for (const char* inc : {".include", ".inc", ".incl", ".includex", ".INCLUDE", ".Include", ".include_x", ".inclu"}) {
        c.push_back(included(std::string("control in ") + inc, std::string(inc) + " inc.cir",
                             control(".control", ".endc"), "'.control' " + RUNS));
    }
    // ...and every .lib spelling, with the control block in the section.
    const std::string lib = ".lib fast\n.control\n" + std::string(SHELL) + ".endc\n.endl\n";
    for (const char* l : {".lib", ".LIB", ".library", ".libx"}) {
        c.push_back(included(std::string("control in ") + l + " section", std::string(l) + " models.lib FAST", lib,
                             "'.control' " + RUNS, 2));
    }
    c.push_back(included("*# in an included file", ".include inc.cir", "r1 x 0 1\n*#shell touch {d}/MARKER\n",
                         "'*#' starts an ngspice command line", 2));
    // Each relative name is resolved from the file it stands in: sub/a.cir names "b dir/b.cir",
    // which is sub/b dir/b.cir. The expected place runs from the innermost file outwards, giving
    // for every step the line that made the inclusion.
    c.push_back({"two levels down",
                 {{"load.cir", std::string(STAR) + ".include sub/a.cir\n"},
                  {"sub/a.cir", "* a\n.inc 'b dir/b.cir'\n"},
                  {"sub/b dir/b.cir", control(".controls", ".endcs")}},
                 "'.controls' " + RUNS,
                 "included file '{d}/sub/b dir/b.cir', line 1 (included from '{d}/sub/a.cir', line 2, from "
                 "'{d}/load.cir', line 4)"});
    return c;
}

// The reason a refused card is given.
std::string reason_of(const std::string& w)
{
    // The words are in lower case and compared whole, so ".end" does not also catch ".endif". A
    // caller has to pass the word in lower case as well; ".END" finds its reason only after
    // card_word has folded it.
    const std::vector<std::pair<std::vector<std::string>, std::string>> reasons = {
        {{".tran", ".op", ".ac", ".dc", ".noise", ".tf", ".pz", ".sens", ".disto", ".pss", ".sp"},
         "the ngspice engine adds the analysis"},
        {{".end"}, "the ngspice engine adds the end of the circuit itself"},
        {{".title"}, "the ngspice engine writes the title itself"},
        {{".print", ".plot", ".save", ".probe", ".meas", ".measure", ".four", ".width"},
         "the ngspice engine chooses what is saved"},
        {{".csparam"}, "it hands parameters to a control block"},
        {{".if", ".else", ".elseif", ".endif"}, "conditional netlists are not taken"},
    };
    for (const auto& [cards, reason] : reasons) {
        for (const std::string& c : cards) {
            if (c == w) {
                return reason;
            }
        }
    }
    // A card that is added to the list in card_cases but not to this table gets this reason, which
    // the expected text then contains, so the row fails instead of passing with a looser check.
    return "?";
}

// ---- cards that make ngspice analyse, print, write or read files -------------------
std::vector<hostile> card_cases()
{
    std::vector<hostile> c;
    for (const char* card : {".tran 1u 1m", ".op", ".ac dec 10 1 1k", ".dc v1 0 1 0.1", ".noise v(1) v1 dec 1 1 1",
                             ".tf v(1) v1", ".pz 1 0 2 0 vol pz", ".sens v(1)", ".disto dec 1 1 1", ".pss 60 1m 1 10",
                             ".sp dec 1 1 1", ".end", ".END", ".title x", ".print tran v(leg_a)", ".plot tran v(1)",
                             ".save all", ".probe i(ra)", ".meas tran x max v(leg_a)", ".measure tran y avg i(ra)",
                             ".four 60 v(leg_a)", ".width out=80", ".csparam p=1", ".if (1)", ".else", ".endif",
                             ".elseif (1)"}) {
        // The word is cut from the card by the reader's own function, so "'.tran'" is expected for
        // ".tran 1u 1m", without the arguments. The expected reason comes from the separate table
        // above and not from the reader.
        const std::string w = host::card_word(card);
        c.push_back(top(card, std::string(card) + "\n", "'" + w + "' does not belong in a load netlist: " + reason_of(w)));
    }
    c.push_back(top("unknown card", ".exec shell touch {d}/MARKER\n",
                    "'.exec' does not belong in a load netlist: it is not a card that a load circuit needs"));
    c.push_back(top(".opt", ".opt reltol=1e-4\n", "'.opt' does not belong in a load netlist: it is not a card"));
    // ngspice splits option cards at commas too.
    c.push_back(top(".option a,interp", ".option abstol=1e-12,interp\n",
                    "'.option interp' does not belong in a load netlist: only accuracy, convergence"));
    // Both option rows put an option that is taken in front of the refused one, so a check that
    // stopped at the first key would let them through. Here there are blanks on both sides of the
    // comma as well.
    c.push_back(top(".option a, b", ".options reltol=1e-4 , savecurrents\n",
                    "'.options savecurrents' does not belong in a load netlist"));
    // Names that stand for the vectors the engine reads.
    c.push_back(top("a #branch node", "rx leg_a vleg_a#branch 1\n", "'vleg_a#branch': a name with '#' stands for"));
    c.push_back(top("a #branch element", "vleg_b#branch x 0 1\n", "a name with '#' stands for one of ngspice's"));
    c.push_back(top("a node named time", "rx leg_a TIME 1\n", "'time' is the name of ngspice's time vector"));
    for (const char* opt : {"rawfile=/tmp/x.raw", "interp", "savecurrents", "acct", "noinit", "list", "seed=random",
                            "autostop", "sourcepath=/tmp", "filetype=ascii"}) {
        // The message names the key without its value: "seed=random" gives "seed". For an option
        // without "=", find returns npos and substr keeps the whole word.
        const std::string key = std::string(opt).substr(0, std::string(opt).find('='));
        c.push_back(top(std::string(".option ") + opt, std::string(".options reltol=1e-4 ") + opt + "\n",
                        "'.options " + key + "' does not belong in a load netlist: only accuracy, convergence"));
    }
    const struct {
        const char* card;
        const char* message;
    } models[] = {
        {".model src filesource(file=\"{d}/MARKER\" amploffset=[0])", "code model 'filesource' reads a file"},
        {".model src d_source(input_file=\"in.txt\")", "code model 'd_source' reads a file"},
        {".model st d_state(state_file=\"st.txt\")", "code model 'd_state' reads a file"},
        {".model t table2d (file=\"t.txt\")", "code model 'table2d' reads a file"},
        {".model t TABLE3D file=\"t.txt\"", "code model 'table3d' reads a file"},
        {".model dn numd level=1\n+ output rootfile=\"{d}/MARKER\"", "reads doping files and writes output files"},
        {".model q nbjt level=1", "reads doping files"},
        {".model m numos", "reads doping files"},
        {".model g gain(gain=2)", "model kind 'gain' is not taken"},
        {".model s vswitch", "model kind 'vswitch' is not taken"},
        {".model m bsimbulk type=1", "model kind 'bsimbulk' is not taken"},
        {".model d1 d(is=1e-14 file=\"{d}/MARKER\")", "'file=' does not belong in a load netlist: a parameter that names a file"},
        {".model d2", "'.model' needs a name and a kind"},
    };
    for (const auto& m : models) {
        c.push_back(top(m.card, std::string(m.card) + "\n", m.message));
    }
    // Names are expected in lower case whatever the card uses. The "input_file = x" row has blanks
    // around the equals sign and is still reported as 'input_file=', so the check must not depend
    // on name and sign standing together.
    const struct {
        const char* card;
        const char* message;
    } elements[] = {
        {"a1 leg_a 0 src", "'a1' does not belong in a load netlist: XSPICE code-model instances"},
        {"A2 [leg_a] [n] gate", "'a2' does not belong in a load netlist: XSPICE"},
        {"n1 leg_a 0 vamod", "'n1' does not belong in a load netlist: OSDI"},
        {"q1 leg_a n 0 qmod ic.file=\"{d}/MARKER\"", "'ic.file=' does not belong in a load netlist: a parameter that names a file"},
        {"d1 leg_a n dmod input_file = x", "'input_file=' does not belong in a load netlist: a parameter that names a file"},
        {"vleg_a leg_a 0 1", "'vleg_a' is the name of a leg source that the ngspice engine adds itself"},
        {"VLEG_C leg_c 0 1", "'vleg_c' is the name of a leg source"},
        {"v9 leg_a 0 external", "'v9 ... external' does not belong in a load netlist: external sources"},
        {"i9 leg_a 0 dc 0 external", "'i9 ... external' does not belong in a load netlist: external sources"},
        {"#shell touch {d}/MARKER", "'#shell' is neither an element line nor a dot card"},
        {"1r a b 1", "'1r' is neither an element line nor a dot card"},
    };
    for (const auto& e : elements) {
        c.push_back(top(e.card, std::string(e.card) + "\n", e.message));
    }
    return c;
}

// ---- malformed text and structure ----------------------------------------------
std::vector<hostile> structure_cases()
{
    return {
        top("NUL byte", std::string("r9 a b 1") + '\0' + " x\n", "control byte 0x00"),
        top("escape byte", "r9 a b 1 \x1b[2J\n", "control byte 0x1b"),
        top("form feed", "\f.control\n", "control byte 0x0c"),
        top("vertical tab", "\v.control\n", "control byte 0x0b"),
        top("CR inside a line", "r9 a b 1\r.control\n", "control byte 0x0d"),
        {"continuation first", {{"load.cir", "+ leg_a 0 1\n" + std::string(STAR)}}, "with no card before it",
         "netlist '{d}/load.cir', line 1"},
        top("continuation of .include", ".include inc.cir\n+ .control\n", "after '.include', which takes none", 5),
        top("one-word .lib", ".lib fast\n", "'.lib fast' starts a library section"),
        top(".lib with three words", ".lib a.lib b c\n", "'.lib' takes a file name and a section name"),
        top(".include with two words", ".include a.cir b.cir\n", "'.include' takes one file name"),
        top(".include of nothing", ".include \"\"\n", "'.include' names no file"),
        top(".endl outside a section", ".endl\n", "'.endl' ends a library section that never started"),
        {"missing section",
         {{"load.cir", std::string(STAR) + ".lib models.lib slow\n"}, {"models.lib", ".lib fast\nr1 x 0 1\n.endl\n"}},
         "the library '{d}/models.lib' has no section 'slow'",
         "netlist '{d}/load.cir', line 4"},
        {"section without .endl",
         {{"load.cir", std::string(STAR) + ".lib models.lib fast\n"}, {"models.lib", "* lib\n.lib fast\nr1 x 0 1\n"}},
         "the section 'fast' has no .endl",
         "included file '{d}/models.lib', line 2"},
        {"section inside a section",
         {{"load.cir", std::string(STAR) + ".lib models.lib fast\n"},
          {"models.lib", ".lib fast\nr1 x 0 1\n.lib slow\n.endl\n"}},
         "a section starts inside the section 'fast'",
         "included file '{d}/models.lib', line 3"},
        top(".ends alone", ".ends\n", "'.ends' with no .subckt before it"),
        top(".subckt without .ends", ".subckt s a b\nr1 a b 1\n", "'.subckt' has no .ends"),
        {"no elements", {{"load.cir", "* only a comment\n.param x=1\n"}}, "has no element lines", "netlist '{d}/load.cir'"},
        {"empty", {{"load.cir", ""}}, "has no element lines", "netlist '{d}/load.cir'"},
        {"leg missing", {{"load.cir", "ra leg_a n 10\nrb leg_b n 10\n"}}, "does not connect the leg node leg_c",
         "netlist '{d}/load.cir'"},
        {"leg only in a subcircuit",
         {{"load.cir", "ra leg_a n 10\nrb leg_b n 10\n.subckt s leg_c\nr1 leg_c 0 1\n.ends\n"}},
         "does not connect the leg node leg_c",
         "netlist '{d}/load.cir'"},
        {"leg commented out", {{"load.cir", "ra leg_a n 10\n* rb leg_b n 10\nrc leg_c n 10\n"}},
         "does not connect the leg node leg_b", "netlist '{d}/load.cir'"},
    };
}

// ---- files that are not netlists, loops and bounds -----------------------------------
std::vector<hostile> file_cases()
{
    const auto inc = [](std::string name, const std::string& target, std::string message,
                        std::function<void(const scratch_dir&)> setup, bool root = false) {
        hostile h{std::move(name),
                  {{"load.cir", std::string(STAR) + ".include " + target + "\n"}},
                  "cannot include '{d}/" + target + "': " + std::move(message),
                  "netlist '{d}/load.cir', line 4",
                  std::move(setup),
                  root};
        return h;
    };
    std::vector<hostile> c = {
        inc("missing file", "none.cir", "no such file", nullptr),
        inc("directory", "sub", "it is a directory, not a regular file",
            [](const scratch_dir& d) { fs::create_directories(d.path() / "sub"); }),
        inc("FIFO", "pipe.cir", "it is a FIFO (named pipe), not a regular file",
            [](const scratch_dir& d) { testing_support::make_fifo(d.file("pipe.cir")); }),
        inc("symlink to a FIFO", "link.cir", "it is a FIFO (named pipe)",
            [](const scratch_dir& d) {
                testing_support::make_fifo(d.file("pipe"));
                // The link stores the bare name "pipe", which the system resolves from the link's
                // own folder. The reader must judge what the link leads to, while the message
                // names the link as the netlist wrote it.
                fs::create_symlink("pipe", d.path() / "link.cir");
            }),
        inc("socket", "sock", "it is a socket",
            [](const scratch_dir& d) { testing_support::make_socket(d.file("sock")); }),
        inc("character device", "null", "it is a character device",
            [](const scratch_dir& d) { testing_support::make_device(d.file("null")); }, true),
        inc("block device", "blk", "it is a block device",
            [](const scratch_dir& d) { testing_support::make_device(d.file("blk"), true); }, true),
        {"/proc/self/mem",
         {{"load.cir", std::string(STAR) + ".include /proc/self/mem\n"}},
         "cannot include '/proc/self/mem': cannot read it: Input/output error",
         "netlist '{d}/load.cir', line 4"},
        // Only its owner may read it: refused without a word of its text.
        {"/proc/self/environ",
         {{"load.cir", std::string(STAR) + ".include /proc/self/environ\n"}},
         "'/proc/self/environ' is not a netlist (its text is not quoted: not everyone may read the file)",
         "netlist '{d}/load.cir', line 4"},
        {"includes itself",
         {{"load.cir", std::string(STAR) + ".include load.cir\n"}},
         "'{d}/load.cir' includes itself: '{d}/load.cir' -> '{d}/load.cir'",
         "netlist '{d}/load.cir', line 4"},
        {"includes itself through another file and a hard link",
         {{"load.cir", std::string(STAR) + ".include a.cir\n"}, {"a.cir", ".inc 'hard.cir'\n"}},
         "'{d}/hard.cir' includes itself: '{d}/load.cir' -> '{d}/a.cir' -> '{d}/hard.cir'",
         "included file '{d}/a.cir', line 1",
         [](const scratch_dir& d) { fs::create_hard_link(d.path() / "load.cir", d.path() / "hard.cir"); }},
        {"library section that includes itself",
         {{"load.cir", std::string(STAR) + ".lib m.lib a\n"}, {"m.lib", ".lib a\n.lib m.lib b\n.endl\n.lib b\n.lib m.lib a\n.endl\n"}},
         "'{d}/m.lib' includes itself",
         "included file '{d}/m.lib', line 5"},
    };
    // Nesting: a chain of 18 files, each including the next.
    hostile deep{"nested too deep", {{"load.cir", std::string(STAR) + ".include f1.cir\n"}},
                 "includes nest more than 16 files deep at '{d}/f17.cir'", "included file '{d}/f16.cir', line 1"};
    for (int k = 1; k <= 17; ++k) {
        deep.files.emplace_back("f" + std::to_string(k) + ".cir", ".include f" + std::to_string(k + 1) + ".cir\n");
    }
    c.push_back(deep);
    // Size: one file of 17 MiB, and a file that includes another over and over.
    c.push_back({"one huge file",
                 {{"load.cir", std::string(STAR) + ".include big.cir\n"}},
                 "'{d}/big.cir' takes the netlist past 16 MiB read in all",
                 "netlist '{d}/load.cir', line 4",
                 [](const scratch_dir& d) {
                     std::string big;
                     // 17 MiB is 17825792 bytes, one MiB above the bound. The filler is all
                     // comments, so it is the bytes read that must be counted and not the cards.
                     // Building it in the setup keeps the text out of the table until the row
                     // runs.
                     while (big.size() < (17u << 20)) {
                         big += "* filler line of a huge netlist\n";
                     }
                     d.write("big.cir", big);
                 }});
    std::string bomb;
    // 64 includes of b1.cir with 64 includes of b2.cir each make 64 + 64 * 64 = 4160 inclusions,
    // from three small files and only two levels deep, so neither the size nor the nesting bound
    // applies. One b1.cir costs 65: after 63 of them the count is 4095, the next b1.cir makes
    // 4096, and its first b2.cir goes over. That is why the refusal is expected inside b1.cir.
    for (int k = 0; k < 64; ++k) {
        bomb += ".include b1.cir\n";
    }
    std::string level;
    for (int k = 0; k < 64; ++k) {
        level += ".include b2.cir\n";
    }
    c.push_back({"inclusion bomb",
                 {{"load.cir", std::string(STAR) + bomb}, {"b1.cir", level}, {"b2.cir", "r9 x 0 1\n"}},
                 "more than 4096 inclusions in all",
                 "included file '{d}/b1.cir'"});
    // The opposite of needs_root: root may read a file whatever its permission bits say, so the
    // refusal can only be seen as another user.
    if (!testing_support::is_root()) {
        c.push_back(inc("unreadable", "secret.cir", "Permission denied", [](const scratch_dir& d) {
            d.write("secret.cir", "r1 a b 1\n");
            // The permissions are taken away after the text is written; the other way round the
            // write itself would fail.
            fs::permissions(d.path() / "secret.cir", fs::perms::none);
        }));
    }
    return c;
}

// Runs each row in a scratch folder of its own, so files, links or pipes of one row cannot change
// the outcome of the next. Only netlist_error is caught: an exception of another type leaves the
// function and fails the whole test.
void run_table(const std::vector<hostile>& cases)
{
    bool skipped_root = false;
    for (const hostile& h : cases) {
        SCOPED_TRACE(h.name);
        if (h.needs_root && !testing_support::is_root()) {
            skipped_root = true;
            continue;
        }
        const scratch_dir dir("netlist_reader");
        const std::string d = dir.path().string();
        // The folder's path is known only now, so "{d}" is replaced here in the texts and again
        // below in the expected message and place. File names are taken as they stand, relative to
        // the folder.
        for (const auto& [name, text] : h.files) {
            dir.write(name, in_dir(text, d));
        }
        if (h.setup) {
            h.setup(dir);
        }
        try {
            host::read_netlist(dir.file(h.files.front().first));
            ADD_FAILURE() << "accepted";
        } catch (const host::netlist_error& e) {
            const std::string what = e.what();
            // Message and place are looked for separately, so a row does not fix their order or
            // the words between them. Both must be there: the right reason with the wrong line is
            // still a failure.
            EXPECT_NE(what.find(in_dir(h.message, d)), std::string::npos) << what;
            EXPECT_NE(what.find(in_dir(h.where, d)), std::string::npos) << what;
        }
    }
    // Reported once after the loop rather than for each row, so the remaining rows are still run
    // and checked.
    if (skipped_root && testing_support::ci_run()) {
        ADD_FAILURE() << "cases that make device nodes need root; with CI=true they must run";
    }
}

TEST(NetlistReader, RefusesEveryCardThatWouldRunACommand)
{
    run_table(command_cases());
}

TEST(NetlistReader, RefusesAnalysesOutputsAndWhatReadsOrWritesFiles)
{
    // None of these rows writes a second file, not even those that name in.txt or t.txt. The
    // refusal has to come from the card's text, before anyone looks for the file it names.
    run_table(card_cases());
}

TEST(NetlistReader, RefusesMalformedTextAndStructure)
{
    run_table(structure_cases());
}

TEST(NetlistReader, RefusesFilesThatAreNotNetlistsLoopsAndWhatExceedsTheBounds)
{
    // No single user runs every row: the device rows need root, and the row with the unreadable
    // file is added only without it.
    run_table(file_cases());
}

}  // namespace
