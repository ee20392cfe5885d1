#include "host/ngspice_engine.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <utility>

#include "host/carrier.h"
#include "host/converter_model.h"
#include "host/output.h"

#if DQ_HAVE_NGSPICE
#include <ngspice/sharedspice.h>
#endif

namespace host {

namespace fs = std::filesystem;

namespace {

const char* const LEG_NODES[3] = {"leg_a", "leg_b", "leg_c"};
const char* const LEG_SOURCES[3] = {"vleg_a", "vleg_b", "vleg_c"};

std::string lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// A number for the netlist: every digit.
std::string num(double v)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.17g", v);
    return buf;
}


// Words of a netlist line: node names, element names, values.
std::vector<std::string> words(const std::string& line)
{
    std::vector<std::string> out;
    std::string w;
    for (char c : line) {
        if (std::isspace(static_cast<unsigned char>(c)) || c == '(' || c == ')' || c == ',' || c == '=') {
            if (!w.empty()) {
                out.push_back(lower(w));
                w.clear();
            }
        } else {
            w += c;
        }
    }
    if (!w.empty()) {
        out.push_back(lower(w));
    }
    return out;
}

// The line of an .include or .lib card with its file name made absolute
// against dir (the card and any .lib section stay as they are).
std::string with_absolute_include(const std::string& line, const fs::path& dir)
{
    std::size_t a = line.find_first_not_of(" \t");
    a = line.find_first_of(" \t", a);
    if (a == std::string::npos) {
        return line;
    }
    a = line.find_first_not_of(" \t", a);
    if (a == std::string::npos) {
        return line;
    }
    std::size_t b;
    std::string name;
    if (line[a] == '"' || line[a] == '\'') {
        const std::size_t close = line.find(line[a], a + 1);
        if (close == std::string::npos) {
            return line;  // ngspice will say what is wrong with it
        }
        name = line.substr(a + 1, close - a - 1);
        b = close + 1;
    } else {
        b = line.find_first_of(" \t", a);
        b = b == std::string::npos ? line.size() : b;
        name = line.substr(a, b - a);
    }
    if (name.empty() || fs::path(name).is_absolute()) {
        return line;
    }
    return line.substr(0, a) + "\"" + (dir / name).lexically_normal().string() + "\"" + line.substr(b);
}

}  // namespace

std::vector<std::string> rl_star_netlist(const scenario& s)
{
    std::vector<std::string> lines{"* balanced star R-L load, isolated star point"};
    for (int p = 0; p < 3; ++p) {
        const std::string x(1, static_cast<char>('a' + p));
        if (s.r > 0.0) {
            lines.push_back("r" + x + " leg_" + x + " p" + x + " " + num(s.r));
            lines.push_back("l" + x + " p" + x + " star " + num(s.l));
        } else {
            lines.push_back("l" + x + " leg_" + x + " star " + num(s.l));
        }
    }
    return lines;
}

std::vector<std::string> read_load_netlist(const std::string& path)
{
    // A device or a FIFO would block the open or never end.
    std::error_code ec;
    if (fs::exists(path, ec) && !fs::is_regular_file(path, ec)) {
        throw ngspice_error("cannot read the netlist '" + path + "': not a regular file");
    }
    std::ifstream in(path);
    if (!in) {
        throw ngspice_error("cannot read the netlist '" + path + "': " + std::strerror(errno));
    }
    // Cards for which the engine speaks, not the load.
    static const char* const engine_cards[] = {".end",  ".endc", ".control", ".tran", ".op",   ".ac",
                                               ".dc",   ".noise", ".tf",     ".pz",   ".sens", ".disto",
                                               ".pss",  ".sp",    ".four",   ".meas", ".measure"};
    std::vector<std::string> lines;
    bool uses[3] = {false, false, false};
    std::string line;
    int number = 0;
    bool elements = false;
    bool includes = false;
    while (std::getline(in, line)) {
        ++number;
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        const std::vector<std::string> w = words(line);
        const auto where = [&] { return "netlist '" + path + "', line " + std::to_string(number) + ": "; };
        if (!w.empty() && w[0][0] != '*') {
            for (const char* card : engine_cards) {
                if (w[0] == card) {
                    throw ngspice_error(where() + "'" + w[0] +
                                        "' does not belong in a load netlist: the ngspice engine adds the analysis "
                                        "and the end of the circuit itself");
                }
            }
            for (const char* src : LEG_SOURCES) {
                if (w[0] == src) {
                    throw ngspice_error(where() + "'" + w[0] +
                                        "' is the name of a leg source that the ngspice engine adds itself");
                }
            }
            if (w[0][0] != '.') {
                elements = true;
            }
            // What an included file holds is not known here. Its path is
            // taken from the netlist's folder, as it reads.
            if (w[0] == ".include" || w[0] == ".inc" || w[0] == ".lib") {
                elements = true;
                includes = true;
                line = with_absolute_include(line, fs::absolute(path).parent_path());
            }
            for (int p = 0; p < 3; ++p) {
                uses[p] = uses[p] || std::find(w.begin() + 1, w.end(), LEG_NODES[p]) != w.end();
            }
        }
        lines.push_back(line);
    }
    if (in.bad()) {
        throw ngspice_error("cannot read the netlist '" + path + "': " + std::strerror(errno));
    }
    if (!elements) {
        throw ngspice_error("netlist '" + path + "' has no element lines: it should hold the load between the leg "
                            "nodes leg_a, leg_b and leg_c");
    }
    for (int p = 0; p < 3 && !includes; ++p) {
        if (!uses[p]) {
            throw ngspice_error("netlist '" + path + "' does not connect the leg node " + LEG_NODES[p] +
                                ": the load sits between leg_a, leg_b and leg_c (node 0 is the DC-link midpoint)");
        }
    }
    return lines;
}

#if !DQ_HAVE_NGSPICE

bool ngspice_available()
{
    return false;
}

trace run_ngspice(const scenario& s, simuser_fn, model_kind, const ngspice_options&, const progress_fn&,
                  ngspice_run_info*)
{
    validate(s);
    throw ngspice_error("the ngspice engine is unavailable: this build did not find ngspice. Install Debian's "
                        "libngspice0-dev and pkg-config (bash scripts/install-deps.sh ngspice) and configure again");
}

#else

bool ngspice_available()
{
    return true;
}

namespace {

// A number for a message.
std::string show(double v)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.9g", v);
    return buf;
}

// The .tran print step. Without a maximum step ngspice also takes it as the
// longest step it may make.
constexpr double PRINT_STEP = CARRIER_PERIOD / 10.0;

// ngspice lands on a breakpoint up to a few rounding errors on either side.
// A source value asked for at a time t belongs to the stretch of time that
// ends at t: the leg level is taken this far before t, so that a time point
// on an edge gets the level that held up to the edge. ngspice's step leading
// to that point integrates with it; the step after the edge restarts from
// the breakpoint and uses only the new level.
constexpr double EDGE_TOLERANCE = 1e-9 * CARRIER_PERIOD;

// The block updates when its own time accumulator reaches the sample period,
// which at a carrier minimum can fall short by a rounding error: it then
// updates at the next accepted point. A breakpoint this soon after the
// minimum makes that point come before the currents have moved, and makes
// the new counts start on a breakpoint.
constexpr double UPDATE_GRACE = 1e-4 * CARRIER_PERIOD;

// The carrier period holding time t: a time within EDGE_TOLERANCE before a
// carrier minimum already counts to the period it starts.
double period_index(double t)
{
    return std::floor((t + EDGE_TOLERANCE) / CARRIER_PERIOD);
}

// One run: the block's side of the callbacks.
class loop_run {
public:
    loop_run(const scenario& s, simuser_fn block, model_kind model, const progress_fn& progress)
        : s_(s), block_(block), model_(model), progress_(progress), legs_(s.vdc, s.r, s.l, s.step)
    {
        in_[DQ_IN_VDC] = s.vdc;
    }

    // The vectors of the transient plot: time and the three leg currents.
    void bind(const vecinfoall& all)
    {
        time_index_ = -1;
        current_index_[0] = current_index_[1] = current_index_[2] = -1;
        for (int i = 0; i < all.veccount; ++i) {
            const std::string name = lower(all.vecs[i]->vecname);
            if (name == "time") {
                time_index_ = i;
            }
            for (int p = 0; p < 3; ++p) {
                if (name == std::string(LEG_SOURCES[p]) + "#branch") {
                    current_index_[p] = i;
                }
            }
        }
        bound_ = time_index_ >= 0 && current_index_[0] >= 0 && current_index_[1] >= 0 && current_index_[2] >= 0;
    }

    // An accepted time point: one call of the block.
    void accept(const vecvaluesall& v)
    {
        if (!failure_.empty()) {
            return;
        }
        if (!bound_ || std::max({time_index_, current_index_[0], current_index_[1], current_index_[2]}) >= v.veccount) {
            fail("ngspice reported a time point without the time and the leg currents");
            return;
        }
        const double t = v.vecsa[time_index_]->creal;
        double i[3];
        for (int p = 0; p < 3; ++p) {
            // ngspice's branch current flows into the source's + node: the
            // current into the load is its negative.
            i[p] = -v.vecsa[current_index_[p]]->creal;
        }
        if (!(t > t_prev_)) {
            fail("ngspice reported time " + show(t) + " s after " + show(t_prev_) + " s");
            return;
        }
        if (!std::isfinite(i[0]) || !std::isfinite(i[1]) || !std::isfinite(i[2])) {
            fail("the phase currents are not finite at t = " + show(t) + " s");
            return;
        }

        // Mean leg voltages from the previous point to this one, for the
        // previous sample of the trace.
        const double dt = t - t_prev_;
        if (model_ == model_kind::switching) {
            legs_.advance_switching(upper_, lower_, t_prev_, dt);
        } else {
            legs_.advance_averaged(upper_, lower_, dt);
        }
        if (!tr_.time.empty()) {
            tr_.va.back() = legs_.leg_mean(0);
            tr_.vb.back() = legs_.leg_mean(1);
            tr_.vc.back() = legs_.leg_mean(2);
        }

        in_[DQ_IN_IA] = i[0];
        in_[DQ_IN_IB] = i[1];
        in_[DQ_IN_IC] = i[2];
        const double theta_before = out_[DQ_OUT_THETA];
        block_(t, dt, in_, out_);
        ++calls_;

        tr_.time.push_back(t);
        tr_.ia.push_back(i[0]);
        tr_.ib.push_back(i[1]);
        tr_.ic.push_back(i[2]);
        tr_.va.push_back(legs_.leg_mean(0));  // until the next point tells
        tr_.vb.push_back(legs_.leg_mean(1));
        tr_.vc.push_back(legs_.leg_mean(2));
        tr_.id_ref.push_back(out_[DQ_OUT_ID_REF]);
        tr_.iq_ref.push_back(out_[DQ_OUT_IQ_REF]);
        tr_.id_meas.push_back(out_[DQ_OUT_ID_MEAS]);
        tr_.iq_meas.push_back(out_[DQ_OUT_IQ_MEAS]);
        tr_.theta.push_back(out_[DQ_OUT_THETA]);

        bool changed = false;
        for (int p = 0; p < 3; ++p) {
            const double u = out_[DQ_OUT_UPPER_COUNT_A + p];
            const double l = out_[DQ_OUT_LOWER_COUNT_A + p];
            // A NaN count never compares equal: it counts as a change, and
            // schedules nothing.
            changed = changed || !(u == upper_[p]) || !(l == lower_[p]);
            upper_[p] = u;
            lower_[p] = l;
        }
        schedule(t, changed, out_[DQ_OUT_THETA] != theta_before);

        t_prev_ = t;
        if (progress_ && t >= next_progress_) {
            progress_(std::min(1.0, t / s_.duration));
            next_progress_ = t + 0.01 * s_.duration;
        }
    }

    // The value of one leg source at time t.
    double source(const char* name, double t)
    {
        ++source_evaluations_;
        for (int p = 0; p < 3; ++p) {
            if (std::strcmp(name, LEG_SOURCES[p]) == 0) {
                if (model_ == model_kind::averaged) {
                    return leg_average_voltage(upper_[p], lower_[p], s_.vdc);
                }
                return leg_voltage(upper_[p], lower_[p], carrier(t - EDGE_TOLERANCE), s_.vdc);
            }
        }
        fail(std::string("the netlist has an external source '") + name +
             "' that is not a leg source (vleg_a, vleg_b, vleg_c)");
        return 0.0;
    }

    void fail(const std::string& why)
    {
        if (failure_.empty()) {
            failure_ = why;
        }
    }

    const std::string& failure() const { return failure_; }
    std::size_t calls() const { return calls_; }
    std::size_t source_evaluations() const { return source_evaluations_; }
    std::size_t breakpoints() const { return breakpoints_; }
    double last_time() const { return t_prev_; }
    trace& result() { return tr_; }

private:
    void breakpoint(double t)
    {
        if (t < s_.duration) {
            ngSpice_SetBkpt(t);
            ++breakpoints_;
        }
    }

    // Breakpoints ahead of t: the next carrier minimum, where the block's
    // next update falls, and the switching edges of the latched counts up to
    // it. Each is set once: the minimum when the previous one is reached,
    // the edges of a period when the block's counts for it are known (when
    // they change, or at the period's second point if they stay).
    // `updated`: the block ran an update at this call (its angle moved).
    void schedule(double t, bool counts_changed, bool updated)
    {
        const double period = period_index(t);
        if (period + 1.0 > next_minimum_) {
            next_minimum_ = period + 1.0;
            breakpoint(next_minimum_ * CARRIER_PERIOD);
        }
        const bool first_in_period = period != last_period_;
        last_period_ = period;
        if (first_in_period && !updated) {
            breakpoint(t + UPDATE_GRACE);
        }
        // At the first point of a period the block may not have updated yet:
        // edges of counts that stay are set from the second point on.
        if (model_ != model_kind::switching || !(counts_changed || (period != edge_period_ && !first_in_period))) {
            return;
        }
        edge_period_ = period;
        const double t0 = period * CARRIER_PERIOD;
        double edges[12];
        int n = 0;
        for (int p = 0; p < 3; ++p) {
            for (double x : {upper_[p], lower_[p]}) {
                if (x > 0.0 && x < CARRIER_PEAK) {
                    // The carrier rises through x, then falls back through it.
                    const double rise = x * CARRIER_PERIOD / (2.0 * CARRIER_PEAK);
                    edges[n++] = t0 + rise;
                    edges[n++] = t0 + (CARRIER_PERIOD - rise);
                }
            }
        }
        for (int k = 0; k < n; ++k) {
            if (edges[k] > t + EDGE_TOLERANCE) {
                breakpoint(edges[k]);
            }
        }
    }

    scenario s_;
    simuser_fn block_;
    model_kind model_;
    const progress_fn& progress_;
    converter_model legs_;  // only for the leg voltages' exact means between points
    trace tr_;

    int time_index_ = -1;
    int current_index_[3] = {-1, -1, -1};
    bool bound_ = false;

    double in_[DQ_INPUT_SLOTS] = {};
    double out_[DQ_OUTPUT_SLOTS] = {};
    double upper_[3] = {0.0, 0.0, 0.0};  // latched counts: what the legs compare now
    double lower_[3] = {0.0, 0.0, 0.0};
    double t_prev_ = 0.0;  // the run starts at 0 from rest
    double next_minimum_ = 0.0;
    double edge_period_ = -1.0;  // the period whose edges are set
    double last_period_ = -1.0;  // the period of the previous point
    double next_progress_ = 0.0;

    std::size_t calls_ = 0;
    std::size_t source_evaluations_ = 0;
    std::size_t breakpoints_ = 0;
    std::string failure_;
};

// The one ngspice of the process and what its callbacks report.
struct session {
    bool initialised = false;
    bool echo = false;
    loop_run* active = nullptr;
    std::vector<std::string> errors;  // ngspice's stderr lines since the last clear
    std::size_t dropped_errors = 0;
    bool exit_requested = false;
    int exit_status = 0;

    void clear()
    {
        errors.clear();
        dropped_errors = 0;
    }
};

session ng;
std::atomic<bool> busy{false};

constexpr std::size_t MAX_KEPT_ERRORS = 200;

int on_output(char* text, int, void*)
{
    const char* line = text ? text : "";
    bool is_stderr = false;
    if (std::strncmp(line, "stdout ", 7) == 0) {
        line += 7;
    } else if (std::strncmp(line, "stderr ", 7) == 0) {
        line += 7;
        is_stderr = true;
    }
    if (ng.echo) {
        std::fprintf(stderr, "ngspice: %s\n", line);
    }
    if (is_stderr) {
        if (ng.errors.size() < MAX_KEPT_ERRORS) {
            ng.errors.emplace_back(line);
        } else {
            ++ng.dropped_errors;
        }
    }
    return 0;
}

int on_status(char*, int, void*)
{
    return 0;
}

int on_exit_request(int status, NG_BOOL, NG_BOOL, int, void*)
{
    ng.exit_requested = true;
    ng.exit_status = status;
    if (ng.active) {
        ng.active->fail("ngspice gave up (exit status " + std::to_string(status) + ")");
    }
    return 0;
}

int on_init_data(pvecinfoall all, int, void*)
{
    if (ng.active && all) {
        ng.active->bind(*all);
    }
    return 0;
}

int on_data(pvecvaluesall values, int, int, void*)
{
    if (ng.active && values) {
        try {
            ng.active->accept(*values);
        } catch (const std::exception& e) {
            ng.active->fail(e.what());
        }
    }
    return 0;
}

int on_source(double* value, double t, char* name, int, void*)
{
    *value = 0.0;
    if (ng.active && name) {
        try {
            *value = ng.active->source(name, t);
        } catch (const std::exception& e) {
            ng.active->fail(e.what());
        }
    }
    return 0;
}

// Lines of ngspice's that report a failure.
bool is_error_line(const std::string& line)
{
    const std::string l = lower(line);
    return l.rfind("error", 0) == 0 || l.find(" error") != std::string::npos || l.find("aborted") != std::string::npos ||
           l.find("too small") != std::string::npos || l.find("fatal") != std::string::npos;
}

bool has_error_line()
{
    return std::any_of(ng.errors.begin(), ng.errors.end(), is_error_line);
}

// ngspice's own report, quoted in an error message.
std::string quoted_errors()
{
    std::string out;
    std::size_t n = 0;
    for (const std::string& l : ng.errors) {
        if (n == 12) {
            out += "\n  ...";
            break;
        }
        out += "\n  ngspice: " + l;
        ++n;
    }
    if (ng.dropped_errors > 0) {
        out += "\n  (" + std::to_string(ng.dropped_errors) + " more lines)";
    }
    return out;
}

// Sets (or, with no value, removes) an environment variable for one scope.
class scoped_env {
public:
    scoped_env(const char* name, const std::optional<std::string>& value) : name_(name)
    {
        if (const char* old = std::getenv(name)) {
            old_ = old;
        }
        set(value);
    }
    ~scoped_env() { set(old_); }
    scoped_env(const scoped_env&) = delete;
    scoped_env& operator=(const scoped_env&) = delete;

private:
    void set(const std::optional<std::string>& v)
    {
        if (v) {
            setenv(name_, v->c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }
    const char* name_;
    std::optional<std::string> old_;
};

// ngspice reads its start-up files when it is initialised: spinit from
// $SPICE_SCRIPTS, and the first .spiceinit it finds in the working directory
// or the user's home directory. It is initialised inside an empty private
// directory that holds an empty spinit and an empty .spiceinit, so that none
// of the user's files is read; the directory is removed again.
void initialise()
{
    if (ng.initialised) {
        return;
    }
    temp_dir start_dir("converter_sim-ngspice-");
    const fs::path dir(start_dir.path());
    for (const char* name : {"spinit", ".spiceinit"}) {
        const std::string path = start_dir.file(name);
        std::ofstream f(path);
        f << "* converter_sim starts ngspice without start-up settings\n";
        if (!f) {
            throw ngspice_error("cannot write '" + path + "'");
        }
    }
    std::error_code ec;
    const fs::path cwd = fs::current_path(ec);
    if (ec) {
        throw ngspice_error("cannot tell the working directory: " + ec.message());
    }
    {
        scoped_env scripts("SPICE_SCRIPTS", dir.string());
        scoped_env userinit("SPICE_USERINIT_DIR", dir.string());
        fs::current_path(dir, ec);
        if (ec) {
            throw ngspice_error("cannot enter '" + dir.string() + "' to start ngspice: " + ec.message());
        }
        ngSpice_Init(on_output, on_status, on_exit_request, on_data, on_init_data, nullptr, nullptr);
        int ident = 0;
        ngSpice_Init_Sync(on_source, nullptr, nullptr, &ident, nullptr);
        fs::current_path(cwd, ec);
    }
    if (ec) {
        throw ngspice_error("cannot return to the working directory '" + cwd.string() + "': " + ec.message());
    }
    ng.initialised = true;
}

bool command(const char* text)
{
    std::vector<char> buf(text, text + std::strlen(text) + 1);
    return ngSpice_Command(buf.data()) == 0;
}

}  // namespace

trace run_ngspice(const scenario& s, simuser_fn block, model_kind model, const ngspice_options& options,
                  const progress_fn& progress, ngspice_run_info* info)
{
    validate(s);
    if (!block) {
        throw std::invalid_argument("no block entry to run");
    }
    if (!std::isfinite(options.max_step) || options.max_step < 0.0) {
        throw std::invalid_argument("max step must be a positive number of seconds (or 0 for ngspice's choice), got " +
                                    show(options.max_step));
    }
    const std::vector<std::string> load =
        options.netlist.empty() ? rl_star_netlist(s) : read_load_netlist(options.netlist);

    if (busy.exchange(true)) {
        throw ngspice_error("ngspice is already running in this process: runs cannot overlap");
    }
    struct release {
        ~release() { busy = false; }
    } release_busy;

    ng.echo = options.echo;
    initialise();

    // The load right after the title line, so that ngspice's line numbers
    // are the netlist's plus one.
    std::vector<std::string> deck{"* dq current block in closed loop, ngspice engine"};
    deck.insert(deck.end(), load.begin(), load.end());
    for (int p = 0; p < 3; ++p) {
        // No dc value: `v leg 0 dc 0 external` is not accepted by every ngspice.
        deck.push_back(std::string(LEG_SOURCES[p]) + " " + LEG_NODES[p] + " 0 external");
    }
    deck.push_back(".save i(vleg_a) i(vleg_b) i(vleg_c)");
    // uic: start from rest without an operating point, which ngspice could
    // otherwise retry for ever with external sources.
    std::string tran = ".tran " + num(PRINT_STEP) + " " + num(s.duration);
    if (options.max_step > 0.0) {
        tran += " 0 " + num(options.max_step);
    }
    deck.push_back(tran + " uic");
    deck.push_back(".end");

    loop_run run(s, block, model, progress);
    ng.active = &run;
    ng.exit_requested = false;
    struct detach {
        ~detach()
        {
            ng.active = nullptr;
            command("destroy all");
            command("remcirc");
            ng.clear();
        }
    } detach_run;

    const std::string what = options.netlist.empty() ? std::string("the generated netlist")
                                                     : "the netlist '" + options.netlist + "'";
    ng.clear();
    {
        std::vector<char*> lines;
        for (std::string& l : deck) {
            lines.push_back(l.data());
        }
        lines.push_back(nullptr);
        const int rc = ngSpice_Circ(lines.data());
        if (rc != 0 || has_error_line() || ng.exit_requested) {
            const std::string lines_note =
                options.netlist.empty() ? "" : " (ngspice's line N is line N-1 of the netlist)";
            throw ngspice_error("ngspice cannot load " + what + lines_note + ":" + quoted_errors());
        }
    }

    ng.clear();
    const bool ran = command("run");

    std::vector<double> times;
    if (pvector_info tv = ngGet_Vec_Info(const_cast<char*>("time")); tv && tv->v_realdata) {
        times.assign(tv->v_realdata, tv->v_realdata + tv->v_length);
    }

    std::string why;
    if (!run.failure().empty()) {
        why = run.failure();
    } else if (std::any_of(ng.errors.begin(), ng.errors.end(),
                           [](const std::string& l) { return lower(l).find("aborted") != std::string::npos; })) {
        why = "ngspice aborted the simulation";
    } else if (!ran || has_error_line() || ng.exit_requested) {
        why = "ngspice reports an error";
    } else if (run.calls() == 0) {
        why = "ngspice accepted no time point";
    } else if (run.last_time() < s.duration * (1.0 - 1e-9)) {
        why = "the simulation ended at t = " + show(run.last_time()) + " s, before the requested " + show(s.duration) +
              " s";
    } else if (times.size() != run.calls() || !std::equal(times.begin(), times.end(), run.result().time.begin())) {
        why = "the block was called at " + std::to_string(run.calls()) + " time points, but ngspice accepted " +
              std::to_string(times.size()) + " others";
    }
    if (!why.empty()) {
        std::string where;
        if (run.calls() > 0) {
            where = " (last accepted time point " + show(run.last_time()) + " s of " + show(s.duration) + " s)";
        }
        throw ngspice_error("the ngspice run of " + what + " failed" + where + ": " + why + quoted_errors());
    }

    if (info) {
        info->accepted_times = std::move(times);
        info->block_calls = run.calls();
        info->source_evaluations = run.source_evaluations();
        info->breakpoints = run.breakpoints();
    }
    if (progress) {
        progress(1.0);
    }
    return std::move(run.result());
}

#endif

}  // namespace host
