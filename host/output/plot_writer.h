// The PNG of a run, drawn by gnuplot from the plot's envelope
// (plot_envelope.h): d and q currents with their references, and the phase
// currents, each series as the band between its smallest and largest value
// per pixel column.
#pragma once

#include <cstddef>
#include <string>

#include "host/output/byte_sink.h"
#include "host/output/plot_envelope.h"

namespace host {

constexpr std::size_t PLOT_WIDTH = 1200;  // [pixels] the PNG's width, and the envelope's columns
constexpr std::size_t PLOT_HEIGHT = 900;  // [pixels]

// The path of gnuplot, or an empty string if it is not on PATH.
std::string find_gnuplot();

// Draws the envelope with gnuplot in a private temporary folder and writes
// the PNG's bytes to `out`. Throws output_error when gnuplot fails (quoting
// its messages) or a working file cannot be written.
void write_plot(const plot_envelope& envelope, const std::string& title, byte_sink& out, const std::string& gnuplot);

}  // namespace host
