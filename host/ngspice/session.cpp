/*
 * Owns the process's single ngspice: starts it once, feeds it decks and commands, and passes its
 * callbacks to the run in progress. The state is the global ng, and the atomic busy flag decides
 * who may use it. A session_run takes the flag and sets the client; load and then run follow, and
 * ngspice calls back into the functions below. Error lines gather in ng.errors, which load and run
 * empty first, so they must be read before the next call.
 */
#include "host/ngspice/session.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>

#include "host/ngspice/netlist_text.h"
#include "host/ngspice/ngspice_error.h"
#include "host/system/temp_dir.h"

namespace host {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t MAX_KEPT_ERRORS = 200;  // ngspice's error lines kept for a message
constexpr std::size_t QUOTED_ERRORS = 12;     // of which a message quotes

// The one ngspice of the process and what its callbacks report.
struct session_state {
    bool initialised = false;
    bool echo = false;
    session_client* client = nullptr;
    std::vector<std::string> errors;  // ngspice's stderr lines since the last clear
    std::size_t dropped_errors = 0;
    std::vector<std::string>* capture = nullptr;  // stdout lines, while a command's output is wanted
    bool exit_requested = false;
    std::string version;

    void clear()
    {
        errors.clear();
        dropped_errors = 0;
    }
};

session_state ng;
std::atomic<bool> busy{false};

int on_output(char* text, int, void*)
{
    const char* line = text ? text : "";
    bool is_stderr = false;
    // libngspice puts the stream's name before a line. 'stderr Error: x' is kept as 'Error: x',
    // while a line with neither prefix counts as ordinary output.
    if (std::strncmp(line, "stdout ", 7) == 0) {
        line += 7;
    } else if (std::strncmp(line, "stderr ", 7) == 0) {
        line += 7;
        is_stderr = true;
    }
    if (ng.echo) {
        std::fprintf(stderr, "ngspice: %s\n", line);
    }
    if (!is_stderr && ng.capture) {
        ng.capture->emplace_back(line);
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

// ngspice calls this in place of ending the process. The request is only recorded; load tests it,
// and others see it through exit_requested.
int on_exit_request(int status, NG_BOOL, NG_BOOL, int, void*)
{
    ng.exit_requested = true;
    if (ng.client) {
        ng.client->fail("ngspice gave up (exit status " + std::to_string(status) + ")");
    }
    return 0;
}

// Hands a callback to the run's client, if there is one: what it throws
// is kept as the run's failure, never let into ngspice.
template <class F>
void to_client(F call)
{
    if (ng.client) {
        try {
            call(*ng.client);
        } catch (...) {
            // ngspice is C code that cannot pass a C++ exception on; the exception_ptr keeps its
            // type for a later rethrow.
            ng.client->fail(std::current_exception());
        }
    }
}

int on_init_data(pvecinfoall all, int, void*)
{
    if (all) {
        to_client([all](session_client& c) { c.bind(*all); });
    }
    return 0;
}

int on_data(pvecvaluesall values, int, int, void*)
{
    if (values) {
        to_client([values](session_client& c) { c.accept(*values); });
    }
    return 0;
}

int on_source(double* value, double t, char* name, int, void*)
{
    *value = 0.0;
    if (name) {
        to_client([&](session_client& c) { *value = c.source(name, t); });
    }
    return 0;
}

bool command(const char* text)
{
    std::vector<char> buf(text, text + std::strlen(text) + 1);
    return ngSpice_Command(buf.data()) == 0;
}

// Lines of ngspice's that report a failure.
bool is_error_line(const std::string& line)
{
    // A call's return code may not show a failure, so the text is searched as well: 'Timestep too
    // small' counts through 'too small', whatever its case.
    const std::string l = lowercase(line);
    return l.rfind("error", 0) == 0 || l.find(" error") != std::string::npos || l.find("aborted") != std::string::npos ||
           l.find("too small") != std::string::npos || l.find("fatal") != std::string::npos;
}

// Sets (or, with no value, removes) an environment variable for one scope.
class scoped_env {
public:
    // A variable that was not set leaves old_ empty, and the destructor then removes it again.
    // Only the pointer to the name is kept, so the name must outlive the object.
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

// "ngspice-39" in the output of `version -s` gives "39".
std::string read_version()
{
    std::vector<std::string> lines;
    ng.capture = &lines;
    command("version -s");
    ng.capture = nullptr;
    for (const std::string& l : lines) {
        const std::size_t at = l.find("ngspice-");
        if (at != std::string::npos) {
            const std::size_t from = at + std::strlen("ngspice-");
            // With '** ngspice-39.3 : x', at is 3, from is 11 and the next blank is at 15, which
            // gives the four characters '39.3'. Without a blank the count is huge and substr stops
            // at the line's end.
            return l.substr(from, l.find_first_of(" \t", from) - from);
        }
    }
    return "unknown";
}

void start_in(const fs::path& dir)
{
    std::error_code ec;
    const fs::path cwd = fs::current_path(ec);
    if (ec) {
        throw ngspice_error("cannot tell the working directory: " + ec.message());
    }
    {
        // Both objects live only in this block, so the environment is put back on a throw too.
        // ngspice looks for its start-up files inside ngSpice_Init, which therefore sits between
        // the two changes of directory.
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
}

void initialise()
{
    if (ng.initialised) {
        return;
    }
    temp_dir start_dir("converter_sim-ngspice-");
    for (const char* name : {"spinit", ".spiceinit"}) {
        const std::string path = start_dir.file(name);
        std::ofstream f(path);
        f << "* converter_sim starts ngspice without start-up settings\n";
        if (!f) {
            throw ngspice_error("cannot write '" + path + "'");
        }
    }
    start_in(start_dir.path());
    // Set before read_version, so that a throw there cannot lead to a second ngSpice_Init.
    ng.initialised = true;
    ng.version = read_version();
    ng.clear();
}

}  // namespace

session_run::session_run(session_client& client, bool echo)
{
    if (busy.exchange(true)) {
        throw ngspice_error("ngspice is already running in this process: runs cannot overlap");
    }
    ng.echo = echo;
    // A constructor that throws gets no destructor call, so the flag is handed back here;
    // otherwise later runs would be refused.
    try {
        initialise();
    } catch (...) {
        busy = false;
        throw;
    }
    ng.client = &client;
    ng.exit_requested = false;
    ng.clear();
}

session_run::~session_run()
{
    // The order matters: the client goes first, so that callbacks from the two commands do not
    // reach it, and busy goes last, when ng is ready for another run.
    ng.client = nullptr;
    command("destroy all");
    command("remcirc");
    ng.clear();
    busy = false;
}

bool session_run::load(std::vector<std::string> deck)
{
    ng.clear();
    std::vector<char*> lines;
    // ngSpice_Circ wants an array of writable strings that ends with a null pointer. The pointers
    // lead into deck, this function's own copy, which lives until the call is over.
    for (std::string& l : deck) {
        lines.push_back(l.data());
    }
    lines.push_back(nullptr);
    return ngSpice_Circ(lines.data()) == 0 && !has_error_line() && !ng.exit_requested;
}

bool session_run::run(std::size_t max_points)
{
    ng.clear();
    // A bound that ngspice keeps itself: it pauses the analysis after that
    // many time points. The stop belongs to this circuit and goes with it
    // (`delete all` would also delete the deck's .save, and ngspice would
    // then keep every vector).
    const std::string stop = "stop after " + std::to_string(max_points);
    if (!command(stop.c_str())) {
        return false;
    }
    // Drops what the stop command printed, so that has_error_line speaks of the analysis alone.
    // The run command, unlike bg_run, returns only when the analysis has stopped.
    ng.clear();
    return command("run");
}

const double* session_run::times(std::size_t& count) const
{
    count = 0;
    pvector_info tv = ngGet_Vec_Info(const_cast<char*>("time"));
    // A complex vector has no v_realdata. The pointer returned is ngspice's own memory, to be
    // copied before the destructor's 'destroy all'.
    if (!tv || !tv->v_realdata) {
        return nullptr;
    }
    count = static_cast<std::size_t>(tv->v_length);
    return tv->v_realdata;
}

bool session_run::has_error_line() const
{
    return std::any_of(ng.errors.begin(), ng.errors.end(), is_error_line);
}

bool session_run::aborted() const
{
    return std::any_of(ng.errors.begin(), ng.errors.end(),
                       [](const std::string& l) { return lowercase(l).find("aborted") != std::string::npos; });
}

bool session_run::exit_requested() const
{
    return ng.exit_requested;
}

std::string session_run::quoted_errors() const
{
    std::string out;
    std::size_t n = 0;
    for (const std::string& l : ng.errors) {
        if (n == QUOTED_ERRORS) {
            out += "\n  ...";
            break;
        }
        out += "\n  ngspice: " + shown(l);
        ++n;
    }
    if (ng.dropped_errors > 0) {
        out += "\n  (" + std::to_string(ng.dropped_errors) + " more lines)";
    }
    return out;
}

std::string running_ngspice_version()
{
    // Once ngspice is up the flag is not touched, so the version can be asked for during a run.
    // Before that, the flag keeps a run from starting ngspice at the same time.
    if (!ng.initialised && !busy.exchange(true)) {
        try {
            initialise();
        } catch (...) {
            busy = false;
            throw;
        }
        busy = false;
    }
    return ng.version;
}

}  // namespace host
