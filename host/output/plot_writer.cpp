/*
 * Draws the envelope by writing a data file and a gnuplot script into a temporary folder, running
 * gnuplot on them and copying the finished image to the sink. The data file has the time in column
 * 1 and two columns per series, and the helpers that build the plot commands compute their column
 * numbers from the same plot_series order. find_gnuplot() and plot_format_of() supply the program
 * path and format that write_plot() takes as arguments.
 */
#include "host/output/plot_writer.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "host/system/cleanup.h"
#include "host/output/number_text.h"
#include "host/system/output_error.h"
#include "host/system/temp_dir.h"

namespace host {

namespace fs = std::filesystem;

namespace {

// Single-quoted gnuplot string (a quote inside is doubled).
std::string gp_quote(const std::string& s)
{
    std::string out = "'";
    for (char c : s) {
        out += c;
        if (c == '\'') {
            out += '\'';
        }
    }
    return out + "'";
}

// Double-quoted gnuplot string: a line break as \n, a backslash and a quote escaped.
std::string gp_dquote(const std::string& s)
{
    // Unlike the single-quoted form, this one can hold a line break, which the title needs: the
    // break is written as the two characters \n, and gnuplot turns them back.
    std::string out = "\"";
    for (char c : s) {
        if (c == '\n') {
            out += "\\n";
        } else {
            if (c == '\\' || c == '"') {
                out += '\\';
            }
            out += c;
        }
    }
    return out + "\"";
}

// One line per column that holds samples: time, then min and max of every series.
void write_data(const plot_envelope& envelope, const std::string& path)
{
    std::ofstream os(path, std::ios::binary);
    std::string line;
    const auto& columns = envelope.columns();
    for (std::size_t k = 0; k < columns.size(); ++k) {
        // An empty column has unset minima and maxima, so it gets no line; the curves join its
        // neighbours directly.
        if (columns[k].samples == 0) {
            continue;
        }
        line.clear();
        append_number(line, envelope.time_of(k));
        for (int s = 0; s < PLOT_SERIES; ++s) {
            line += ' ';
            append_number(line, columns[k].min[s]);
            line += ' ';
            append_number(line, columns[k].max[s]);
        }
        line += '\n';
        os << line;
    }
    if (!os) {
        throw output_error("cannot write the plot data to '" + path + "'");
    }
}

// Series s (data columns 2 + 2s: its minimum, 3 + 2s: its maximum) as a
// band with its edges; `file` is the data file, or '' for the one before.
std::string band(const std::string& file, int s, const char* colour, const char* title)
{
    // For PLOT_IQ, series 1, these are columns 4 and 5. The fill has no border, so the two line
    // plots draw the edges, and they carry no title to keep one legend entry per series.
    const std::string lo = std::to_string(2 + 2 * s), hi = std::to_string(3 + 2 * s);
    return file + " using 1:" + lo + ":" + hi + " with filledcurves fs transparent solid 0.35 noborder lc rgb '" +
           colour + "' title '" + title + "', '' using 1:" + lo +
           " with lines lw 1 lc rgb '" + colour + "' notitle, '' using 1:" + hi + " with lines lw 1 lc rgb '" +
           colour + "' notitle";
}

// Draws only the maximum, as a dashed line: PLOT_ID_REF is series 2 and uses column 7. It names
// the file as '', so it must follow an entry that gives the real name in the same plot command.
std::string reference(int s, const char* colour, const char* title)
{
    return "'' using 1:" + std::to_string(3 + 2 * s) + " with lines lw 2 dt 2 lc rgb '" + colour + "' title '" +
           title + "'";
}

// A series drawn on the right-hand axis as the band's two edges.
std::string right_axis_band(int s, const char* colour, const char* title)
{
    const std::string lo = std::to_string(2 + 2 * s), hi = std::to_string(3 + 2 * s);
    return "'' using 1:" + lo + " axes x1y2 with lines lw 1 dt 3 lc rgb '" + colour + "' title '" + title +
           "', '' using 1:" + hi + " axes x1y2 with lines lw 1 dt 3 lc rgb '" + colour + "' notitle";
}

// With noenhanced, characters such as _ and ^ in titles are drawn as they are instead of as
// subscripts and superscripts.
std::string terminal(plot_format format)
{
    const std::string size = " size " + std::to_string(PLOT_WIDTH) + "," + std::to_string(PLOT_HEIGHT);
    return format == plot_format::svg ? "set terminal svg" + size + " noenhanced font 'sans,10' background '#ffffff'\n"
                                      : "set terminal pngcairo" + size + " noenhanced font 'sans,10'\n";
}

void write_script(const std::string& path, const std::string& data, const std::string& image, plot_format format,
                  const plot_envelope& envelope, const std::string& title)
{
    std::ofstream gp(path, std::ios::binary);
    std::string range;
    append_number(range, envelope.from());
    range += ':';
    append_number(range, envelope.to());
    // The settings carry over from one panel to the next: the current label serves the first two,
    // and the third replaces it and adds the right-hand axis. Every plot command starts with the
    // quoted data file, as the '' entries after it refer back to that name.
    gp << terminal(format) << "set output " << gp_quote(image) << "\n"
       << "set datafile separator ' '\n"
       << "set multiplot layout 3,1 title " << gp_dquote(title) << "\n"
       << "set grid\nset lmargin 10\nset rmargin 22\nset key outside right top\n"
       << "set xrange [" << range << "]\n"
       << "set xlabel 'time [s]'\nset ylabel 'current [A]'\n"
       << "set title 'd-q currents in the block frame and their references (bands: smallest to largest value per pixel column)'\n"
       << "plot " << band(gp_quote(data), PLOT_ID, "#1f77b4", "id") << ", " << reference(PLOT_ID_REF, "#0b3c5d", "id ref") << ", "
       << band("''", PLOT_IQ, "#d62728", "iq") << ", " << reference(PLOT_IQ_REF, "#7a1010", "iq ref") << "\n"
       << "set title 'phase currents (bands: smallest to largest value per pixel column)'\n"
       << "plot " << band(gp_quote(data), PLOT_IA, "#1f77b4", "ia") << ", "
       << band("''", PLOT_IB, "#ff7f0e", "ib") << ", " << band("''", PLOT_IC, "#2ca02c", "ic") << "\n"
       << "set title 'voltage references after the min-max offset (bands), counts lower + upper band (dotted, right axis)'\n"
       << "set ylabel 'voltage [V]'\nset y2label 'count'\nset ytics nomirror\nset y2tics\n"
       << "plot " << band(gp_quote(data), PLOT_VA, "#1f77b4", "v ref a") << ", " << band("''", PLOT_VB, "#ff7f0e", "v ref b")
       << ", " << band("''", PLOT_VC, "#2ca02c", "v ref c") << ", " << right_axis_band(PLOT_NA, "#0b3c5d", "count a")
       << ", " << right_axis_band(PLOT_NB, "#a04000", "count b") << ", " << right_axis_band(PLOT_NC, "#1a6b1a", "count c")
       << "\n"
       << "unset multiplot\n";
    if (!gp) {
        throw output_error("cannot write the plot script to '" + path + "'");
    }
}

// Runs gnuplot on the script, its output into log; true if it exited with 0.
bool run_gnuplot(const std::string& gnuplot, const std::string& script, const std::string& log)
{
    // The cleanup signals stay blocked from before the fork until the child's pid is recorded;
    // otherwise one arriving in between would find no child on record.
    cleanup_signals_blocked blocked;
    const pid_t pid = fork();
    if (pid < 0) {
        throw output_error(std::string("cannot start gnuplot: ") + std::strerror(errno));
    }
    if (pid == 0) {
        // The handlers are reset before the signals are let through, so that the child does not
        // run the parent's cleanup. The mask has to be restored here because it survives exec.
        reset_cleanup_signals();
        blocked.restore();
        const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd >= 0) {
            dup2(fd, 1);
            dup2(fd, 2);
        }
        // With an empty standard input gnuplot cannot wait for, or take, what is typed at the
        // terminal.
        const int null_in = ::open("/dev/null", O_RDONLY);
        if (null_in >= 0) {
            dup2(null_in, 0);
        }
        execl(gnuplot.c_str(), gnuplot.c_str(), script.c_str(), static_cast<char*>(nullptr));
        // Reached only if execl() failed. _exit() skips the exit handlers and stream buffers
        // copied from the parent, and the status 127 makes the parent report a failure.
        _exit(127);
    }
    set_pending_child(pid);
    blocked.restore();
    int status = 0;
    pid_t waited;
    // A signal can interrupt the wait while gnuplot still runs, so it is repeated.
    while ((waited = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    // Once the child has been waited for, its pid may be given to another process, so it must not
    // stay on record.
    set_pending_child(0);
    if (waited != pid) {
        throw output_error(std::string("cannot wait for gnuplot: ") + std::strerror(errno));
    }
    // A gnuplot killed by a signal has no exit status and counts as failed.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A file that cannot be opened gives an empty string, so a missing log only shortens the error
// message in write_plot().
std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace

std::string find_gnuplot()
{
    const char* path = std::getenv("PATH");
    if (!path) {
        return {};
    }
    std::stringstream ss(path);
    std::string dir;
    while (std::getline(ss, dir, ':')) {
        // An empty PATH entry traditionally means the current folder; it is skipped, so gnuplot is
        // not taken from there.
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

plot_format plot_format_of(const std::string& path)
{
    std::string ext = fs::path(path).extension().string();
    for (char& c : ext) {
        // The cast matters because tolower() is undefined for negative values, which a plain char
        // can hold for non-ASCII bytes.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    if (ext == ".png") {
        return plot_format::png;
    }
    if (ext == ".svg") {
        return plot_format::svg;
    }
    throw std::invalid_argument("--plot '" + path + "': the plot is drawn as PNG or SVG, as its name ends in .png or "
                                ".svg; name a file with one of those");
}

void write_plot(const plot_envelope& envelope, const std::string& title, plot_format format, byte_sink& out,
                const std::string& gnuplot)
{
    temp_dir tmp("converter_sim-");
    const std::string data = tmp.file("envelope.dat");
    const std::string script = tmp.file("plot.gp");
    const std::string image_file = tmp.file(format == plot_format::svg ? "plot.svg" : "plot.png");
    const std::string log = tmp.file("gnuplot.log");
    write_data(envelope, data);
    write_script(script, data, image_file, format, envelope, title);
    std::error_code ec;
    // An exit status of 0 is not enough: the image must exist as well. The log is read while the
    // temporary folder is still there, so the error can quote it.
    if (!run_gnuplot(gnuplot, script, log) || !fs::exists(image_file, ec)) {
        const std::string msg = slurp(log);
        throw output_error("gnuplot failed to draw the plot" + (msg.empty() ? std::string() : ":\n" + msg));
    }
    // The image is read whole before the first byte goes out, so a failed drawing leaves the sink
    // untouched.
    const std::string image = slurp(image_file);
    out.write(image.data(), image.size());
}

}  // namespace host
