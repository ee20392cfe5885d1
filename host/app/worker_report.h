// What the worker says to the supervisor on its report channel: records,
// each a tag, its text and a NUL.
//
//   R<report>   the run's report (the run line and the summary table)
//   O           every output is complete: the run succeeded
//   E<c><text>  the run failed with exit status c (one digit): text says why
//   F           a process forked while the block or ngspice ran
//   S<n>        the worker ends by signal n (its default action could not
//               be restored: the handlers are locked)
//
// Anything else is a message written as it is (the crash handler's line,
// written straight from a signal handler, host/port/block_call_guard.h).
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <string>

namespace host {

constexpr char REPORT_TEXT = 'R';
constexpr char REPORT_DONE = 'O';
constexpr char REPORT_ERROR = 'E';
constexpr char REPORT_FORK = 'F';
constexpr char REPORT_SIGNAL = 'S';

inline void send_record(int fd, char tag, const std::string& text)
{
    std::string r = tag + text;
    r.push_back('\0');
    const char* p = r.data();
    std::size_t n = r.size();
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w <= 0) {
            return;
        }
        p += w;
        n -= static_cast<std::size_t>(w);
    }
}

struct worker_report {
    std::string text;
    bool done = false;
    bool forked = false;
    int signal = 0;
    std::string error;  // the message to print, whole lines
    int exit_code = 1;
};

inline worker_report parse_report(const std::string& bytes)
{
    worker_report r;
    std::size_t at = 0;
    while (at < bytes.size()) {
        std::size_t end = bytes.find('\0', at);
        if (end == std::string::npos) {
            end = bytes.size();
        }
        const std::string record = bytes.substr(at, end - at);
        at = end + 1;
        if (record.empty()) {
            continue;
        }
        const std::string body = record.substr(1);
        switch (record[0]) {
        case REPORT_TEXT:
            r.text = body;
            break;
        case REPORT_DONE:
            r.done = true;
            break;
        case REPORT_FORK:
            r.forked = true;
            break;
        case REPORT_SIGNAL:
            r.signal = std::atoi(body.c_str());
            break;
        case REPORT_ERROR:
            if (r.error.empty() && !body.empty()) {
                r.exit_code = body[0] - '0';
                r.error = "converter_sim: error: " + body.substr(1) + "\n";
            }
            break;
        default:
            if (r.error.empty()) {
                r.error = record.back() == '\n' ? record : record + "\n";
                r.exit_code = 1;
            }
        }
    }
    return r;
}

}  // namespace host
