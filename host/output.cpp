/*
 * Writes a run's trace to a CSV file or a PNG plot and prints the per-stage summary table. Both
 * writers fill the temporary file owned by an output_file and then call commit(), which renames it
 * onto the target, so the target keeps its old content until the new one is complete. The plot
 * also needs a temp_dir for its data, script, image and log, and a forked gnuplot that reads them.
 * Temporary paths and the child's pid sit in file-level tables shared with a signal handler:
 * destructors clean up on return or exception, the handler when a signal ends the process.
 */
#include "host/output.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <sstream>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace host {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const std::string& path, const std::string& why)
{
    throw output_error("cannot write '" + path + "': " + why);
}

// Single-quoted gnuplot string (a quote inside is doubled).
std::string gp_quote(const std::string& s)
{
    // The input it's becomes 'it''s', so a path or title containing a quote cannot end the gnuplot
    // string early.
    std::string out = "'";
    for (char c : s) {
        out += c;
        if (c == '\'') {
            out += '\'';
        }
    }
    return out + "'";
}

// Temporary files not yet renamed into place, temporary directories and a
// running gnuplot, cleaned up by the handler of SIGINT, SIGTERM and SIGHUP
// before the signal takes its usual course: an interrupted run leaves
// nothing behind either. The handler stops the child first (so that it
// writes nothing more), then removes the files, then the directories.
constexpr int MAX_PENDING = 16;
constexpr std::size_t PENDING_PATH = 4096;
constexpr sig_atomic_t PENDING_FREE = 0, PENDING_FILE = 1, PENDING_DIR = 2;
// Fixed arrays rather than strings, because a signal handler must not allocate memory or touch an
// object that the interrupted code may be halfway through changing.
char pending_path[MAX_PENDING][PENDING_PATH];
volatile sig_atomic_t pending_kind[MAX_PENDING];
volatile sig_atomic_t pending_child = 0;  // pid of a running gnuplot, 0: none

extern "C" void remove_pending_and_reraise(int sig)
{
    const pid_t child = static_cast<pid_t>(pending_child);
    if (child > 0) {
        kill(child, SIGKILL);
        // Waiting until the killed child is gone ensures that it cannot create a file after the
        // unlink pass; EINTR only means that the wait has to be repeated.
        while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    // Files go first because rmdir removes only empty directories.
    for (sig_atomic_t kind : {PENDING_FILE, PENDING_DIR}) {
        for (int i = 0; i < MAX_PENDING; ++i) {
            if (pending_kind[i] == kind) {
                if (kind == PENDING_FILE) {
                    unlink(pending_path[i]);
                } else {
                    rmdir(pending_path[i]);
                }
            }
        }
    }
    // The signal being handled is blocked while its handler runs, so the raised one is delivered
    // on return, by then with the default action. The parent process therefore sees a death by
    // that signal, not a normal exit.
    signal(sig, SIG_DFL);
    raise(sig);
}

const int CLEANUP_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};

// Enters a path in the handler's table and returns its slot, or -1 if the path is too long or all
// slots are taken. With -1 the caller carries on; only the removal on a signal is lost, since the
// destructors work from their own copy of the path. The first call also installs the handler.
int register_pending(const std::string& path, sig_atomic_t kind)
{
    static bool installed = false;
    if (!installed) {
        installed = true;
        for (int sig : CLEANUP_SIGNALS) {
            struct sigaction sa {};
            sa.sa_handler = remove_pending_and_reraise;
            sigemptyset(&sa.sa_mask);
            struct sigaction old {};
            if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) {
                continue;  // keep a signal ignored that was ignored
            }
            sigaction(sig, &sa, nullptr);
        }
    }
    // A path of exactly PENDING_PATH characters is refused too, because the terminating zero needs
    // the last byte.
    if (path.size() >= PENDING_PATH) {
        return -1;
    }
    for (int i = 0; i < MAX_PENDING; ++i) {
        if (pending_kind[i] == PENDING_FREE) {
            std::memcpy(pending_path[i], path.c_str(), path.size() + 1);
            // Set last: a signal arriving during the copy still finds the slot free and does not
            // unlink a half-written path.
            pending_kind[i] = kind;
            return i;
        }
    }
    return -1;
}

// Accepts the -1 of a failed registration, so callers need not check. The path text stays in the
// slot but is ignored once the kind is PENDING_FREE.
void unregister_pending(int slot)
{
    if (slot >= 0) {
        pending_kind[slot] = PENDING_FREE;
    }
}

// Blocks the cleanup signals for one scope, so that a child process is
// started and registered with the handler as one step.
class signals_blocked {
public:
    signals_blocked()
    {
        sigset_t set;
        sigemptyset(&set);
        for (int sig : CLEANUP_SIGNALS) {
            sigaddset(&set, sig);
        }
        sigprocmask(SIG_BLOCK, &set, &old_);
    }
    ~signals_blocked() { restore(); }
    // May run twice, once by hand and again from the destructor, since it sets the same saved mask
    // each time. The destructor covers the exits by exception before the explicit call.
    void restore() { sigprocmask(SIG_SETMASK, &old_, nullptr); }
    signals_blocked(const signals_blocked&) = delete;
    signals_blocked& operator=(const signals_blocked&) = delete;

private:
    sigset_t old_;
};

}  // namespace

temp_dir::temp_dir(const std::string& prefix)
{
    std::string pattern = (fs::temp_directory_path() / (prefix + "XXXXXX")).string();
    // mkdtemp replaces the X characters in place, so it needs a writable, zero-terminated copy of
    // the pattern.
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) {
        throw output_error("cannot make a temporary directory '" + pattern + "': " + std::strerror(errno));
    }
    path_ = buf.data();
    slots_.push_back(register_pending(path_, PENDING_DIR));
}

temp_dir::~temp_dir()
{
    std::error_code ec;
    // Removal comes before the slots are freed, so a signal in between is still handled; unlinking
    // a path that is already gone does no harm. The error code overload keeps the destructor from
    // throwing.
    fs::remove_all(path_, ec);
    for (int slot : slots_) {
        unregister_pending(slot);
    }
}

// Only reserves a name and registers it; the caller creates the file. Registering each file
// matters because the handler's rmdir would fail on a directory that still holds one.
std::string temp_dir::file(const std::string& name)
{
    const std::string p = path_ + "/" + name;
    slots_.push_back(register_pending(p, PENDING_FILE));
    return p;
}

output_file::output_file(std::string target) : target_(std::move(target))
{
    if (target_.empty()) {
        fail(target_, "empty path");
    }
    std::error_code ec;
    const fs::path p(target_);
    if (fs::is_directory(p, ec)) {
        fail(target_, "is a directory");
    }
    // A bare name such as run.csv has no parent path, so the current directory is checked instead.
    const fs::path dir = p.has_parent_path() ? p.parent_path() : fs::path(".");
    if (!fs::is_directory(dir, ec)) {
        fail(target_, "no such directory '" + dir.string() + "'");
    }
    // The temporary file sits beside the target because rename cannot cross file systems. For
    // out/run.csv the pattern is out/.run.csv.tmp-XXXXXX.
    std::string pattern = (dir / ("." + p.filename().string() + ".tmp-XXXXXX")).string();
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    const int fd = mkstemp(buf.data());
    if (fd < 0) {
        fail(target_, std::strerror(errno));
    }
    ::close(fd);
    temp_ = buf.data();
    pending_slot_ = register_pending(temp_, PENDING_FILE);
}

output_file::~output_file()
{
    if (!committed_ && !temp_.empty()) {
        std::remove(temp_.c_str());
    }
    unregister_pending(pending_slot_);
}

// Call it once, after the writer has closed its stream. If the rename fails it throws with
// committed_ still false, so the destructor removes the temporary file and the old target
// survives.
void output_file::commit()
{
    // mkstemp makes the file private; give it the usual permissions.
    const mode_t mask = umask(0);
    // The mask can only be read by setting it, hence the change to 0 and back. With a mask of 022
    // the file gets mode 0644.
    umask(mask);
    chmod(temp_.c_str(), 0666 & ~mask);
    if (std::rename(temp_.c_str(), target_.c_str()) != 0) {
        fail(target_, std::strerror(errno));
    }
    committed_ = true;
    unregister_pending(pending_slot_);
    // The freed slot may be given to another path, so the destructor must not free it a second
    // time.
    pending_slot_ = -1;
}

void write_csv(const trace& t, output_file& out, std::size_t every)
{
    // Zero would make the modulo below a division by zero; it is taken as "keep all samples".
    if (every == 0) {
        every = 1;
    }
    std::vector<double> id, iq;
    dq_currents(t, id, iq);
    std::ofstream os(out.temp_path(), std::ios::binary | std::ios::trunc);
    if (!os) {
        fail(out.target(), std::strerror(errno));
    }
    os << "time [s],ia [A],ib [A],ic [A]";
    // One flag decides both the header and the rows, so their column counts agree.
    const bool legs = t.has_leg_voltages();
    if (legs) {
        os << ",va leg [V],vb leg [V],vc leg [V]";
    }
    os << ",id [A],iq [A],id_ref [A],iq_ref [A],id_meas [A],iq_meas [A],theta [rad]\n";
    os << std::setprecision(10);
    const std::size_t n = t.size();
    for (std::size_t k = 0; k < n; ++k) {
        // The last sample is kept whatever the stride, so the file reaches the end of the run: 10
        // samples with every = 4 give rows 0, 4, 8 and 9.
        if (k % every != 0 && k + 1 != n) {
            continue;
        }
        os << t.time[k] << ',' << t.ia[k] << ',' << t.ib[k] << ',' << t.ic[k];
        if (legs) {
            os << ',' << t.va[k] << ',' << t.vb[k] << ',' << t.vc[k];
        }
        os << ',' << id[k] << ',' << iq[k] << ',' << t.id_ref[k] << ',' << t.iq_ref[k] << ',' << t.id_meas[k] << ','
           << t.iq_meas[k] << ',' << t.theta[k] << '\n';
    }
    // Forces buffered rows out before the check, so that a full disk is noticed here and not after
    // the target has been replaced.
    os.flush();
    if (!os) {
        fail(out.target(), "write failed");
    }
    os.close();
    out.commit();
}

// Returns the first executable match in PATH order, or an empty string when there is none or PATH
// is unset. Empty PATH entries are skipped, so the current directory is not searched through them.
std::string find_gnuplot()
{
    const char* path = std::getenv("PATH");
    if (!path) {
        return {};
    }
    std::stringstream ss(path);
    std::string dir;
    while (std::getline(ss, dir, ':')) {
        if (dir.empty()) {
            continue;
        }
        const std::string candidate = dir + "/gnuplot";
        if (access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return {};
}

void write_plot(const trace& t, const scenario& s, const std::string& title, output_file& out,
                const std::string& gnuplot)
{
    (void)s;
    temp_dir tmp("converter_sim-");
    const std::string data = tmp.file("trace.dat");
    const std::string script = tmp.file("plot.gp");
    const std::string png = tmp.file("plot.png");
    const std::string log = tmp.file("gnuplot.log");

    // About 40000 points: enough to show the switching ripple's envelope.
    std::vector<double> id, iq;
    dq_currents(t, id, iq);
    const std::size_t n = t.size();
    // With 100000 samples the stride is 2 and 50000 rows are written. Below 40000 the division
    // gives 0, which is raised to 1 because the loop would otherwise never advance.
    const std::size_t every = std::max<std::size_t>(1, n / 40000);
    {
        std::ofstream os(data, std::ios::binary);
        os << std::setprecision(8);
        for (std::size_t k = 0; k < n; k += every) {
            os << t.time[k] << ' ' << id[k] << ' ' << iq[k] << ' ' << t.id_ref[k] << ' ' << t.iq_ref[k] << ' '
               << t.ia[k] << ' ' << t.ib[k] << ' ' << t.ic[k] << '\n';
        }
        if (!os) {
            throw output_error("cannot write the plot data to '" + data + "'");
        }
    }
    {
        std::ofstream gp(script, std::ios::binary);
        gp << "set terminal pngcairo size 1200,900 noenhanced font 'sans,10'\n"
           << "set output " << gp_quote(png) << "\n"
           << "set datafile separator ' '\n"
           << "set multiplot layout 2,1 title " << gp_quote(title) << "\n"
           << "set grid\n"
           << "set lmargin 10\n"
           << "set rmargin 16\n"
           << "set key outside right top\n"
           << "set xlabel 'time [s]'\n"
           << "set ylabel 'current [A]'\n"
           << "set title 'd-q currents in the block frame and their references'\n"
           << "plot " << gp_quote(data) << " using 1:2 with lines lw 1 lc rgb '#1f77b4' title 'id', "
           << "'' using 1:4 with lines lw 2 dt 2 lc rgb '#0b3c5d' title 'id ref', "
           << "'' using 1:3 with lines lw 1 lc rgb '#d62728' title 'iq', "
           << "'' using 1:5 with lines lw 2 dt 2 lc rgb '#7a1010' title 'iq ref'\n"
           << "set title 'phase currents'\n"
           << "plot " << gp_quote(data) << " using 1:6 with lines lw 1 title 'ia', "
           << "'' using 1:7 with lines lw 1 title 'ib', "
           << "'' using 1:8 with lines lw 1 title 'ic'\n"
           << "unset multiplot\n";
        if (!gp) {
            throw output_error("cannot write the plot script to '" + script + "'");
        }
    }
    signals_blocked blocked;
    const pid_t pid = fork();
    if (pid < 0) {
        throw output_error(std::string("cannot start gnuplot: ") + std::strerror(errno));
    }
    if (pid == 0) {
        // The child inherits the parent's handler, which would delete the parent's temporary
        // files. Default actions must therefore be in place before the signals are unblocked.
        for (int sig : CLEANUP_SIGNALS) {
            signal(sig, SIG_DFL);
        }
        blocked.restore();
        const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd >= 0) {
            dup2(fd, 1);
            dup2(fd, 2);
        }
        const int null_in = ::open("/dev/null", O_RDONLY);
        if (null_in >= 0) {
            dup2(null_in, 0);
        }
        execl(gnuplot.c_str(), gnuplot.c_str(), script.c_str(), static_cast<char*>(nullptr));
        // Reached only if execl fails. _exit skips the destructors and exit handlers copied from
        // the parent, and the status 127 makes the parent report a failure.
        _exit(127);
    }
    // Stored while the signals are still blocked, so the handler cannot run with a started child
    // that it does not know of.
    pending_child = static_cast<sig_atomic_t>(pid);
    blocked.restore();
    int status = 0;
    pid_t waited;
    while ((waited = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    pending_child = 0;
    if (waited != pid) {
        throw output_error(std::string("cannot wait for gnuplot: ") + std::strerror(errno));
    }
    std::error_code ec;
    // A clean exit status is not enough: the image must exist as well. Otherwise the log, which
    // holds gnuplot's stdout and stderr, becomes part of the error message.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || !fs::exists(png, ec)) {
        std::ifstream lf(log);
        std::stringstream msg;
        msg << lf.rdbuf();
        throw output_error("gnuplot failed to draw '" + out.target() + "'" +
                           (msg.str().empty() ? std::string() : ":\n" + msg.str()));
    }
    // Copied rather than renamed, as the temporary directory may be on another file system; the
    // final rename then happens beside the target. Overwriting is needed because output_file has
    // already created its file.
    fs::copy_file(png, out.temp_path(), fs::copy_options::overwrite_existing, ec);
    if (ec) {
        fail(out.target(), ec.message());
    }
    out.commit();
}

namespace {

// NaN marks a value that does not exist and prints as a dash. With sign set, positive numbers get
// a plus: 0.5 at precision 4 gives +0.5000.
std::string fmt(double v, int prec, bool sign = false)
{
    if (std::isnan(v)) {
        return "-";
    }
    std::ostringstream os;
    if (sign) {
        os << std::showpos;
    }
    os << std::fixed << std::setprecision(prec) << v;
    return os.str();
}

}  // namespace

void print_summary(std::ostream& os, const summary& sum)
{
    os << "stage  time [s]       axis  ref [A]  mean [A]  error [A]  ripple p-p [A]  overshoot [%]  settling 2% [ms]\n";
    int i = 1;
    for (const stage_summary& st : sum.stages) {
        const std::string span = fmt(st.start, 3) + "-" + fmt(st.end, 3);
        const axis_summary* axes[2] = {&st.d, &st.q};
        // Each stage takes two rows; the q row leaves the stage number and time span blank. The
        // setw values match the column widths of the header line, so change them together.
        for (int k = 0; k < 2; ++k) {
            const axis_summary& a = *axes[k];
            os << std::left << std::setw(7) << (k == 0 ? std::to_string(i) : std::string()) << std::setw(15)
               << (k == 0 ? span : std::string()) << std::setw(6) << (k == 0 ? "d" : "q") << std::right
               << std::setw(7) << fmt(a.ref, 3) << std::setw(10) << fmt(a.mean, 4) << std::setw(11)
               << fmt(a.error, 4, true) << std::setw(16) << fmt(a.ripple_pp, 4) << std::setw(15)
               << fmt(a.overshoot, 1) << std::setw(18) << fmt(a.settling * 1e3, 2) << '\n';
        }
        // The indent of 22 is the stage and time columns together, 7 + 15.
        os << std::left << std::setw(22) << "" << "THD ia/ib/ic (to 50th, last 10 cycles): ";
        // The first phase decides for all three whether THD figures are printed.
        if (std::isnan(st.thd[0])) {
            os << "- (stage shorter than ten cycles)\n";
        } else {
            os << fmt(st.thd[0], 2) << " / " << fmt(st.thd[1], 2) << " / " << fmt(st.thd[2], 2) << " %\n";
        }
        os << std::right;
        ++i;
    }
}

}  // namespace host
