// The plot of a run, drawn by gnuplot from the plot's envelope
// (plot_envelope.h) as PNG or SVG: d and q currents with their references,
// the phase currents, and the voltage references with the counts (on an
// axis of their own), each series as the band between its smallest and
// largest value per pixel column, over the envelope's time window.
#pragma once

#include <cstddef>
#include <string>

#include "host/output/byte_sink.h"
#include "host/output/plot_envelope.h"

namespace host {

constexpr std::size_t PLOT_WIDTH = 1200;  // [pixels] the PNG's width, and the envelope's columns
constexpr std::size_t PLOT_HEIGHT = 1200;  // [pixels]

enum class plot_format { png, svg };

// By the file name's extension: .png or .svg (in any case); any other is
// refused with std::invalid_argument.
plot_format plot_format_of(const std::string& path);

// The path of gnuplot, or an empty string if it is not on PATH.
std::string find_gnuplot();

// Draws the envelope with gnuplot in a private temporary folder and writes
// the image's bytes to `out`; the title may hold several lines. Throws
// output_error when gnuplot fails (quoting its messages) or a working file
// cannot be written.
void write_plot(const plot_envelope& envelope, const std::string& title, plot_format format, byte_sink& out,
                const std::string& gnuplot);

}  // namespace host
