// What a run of the host simulates: the converter, its load and how long.
//
// A run closes the loop between the control block (reached only through its
// `simuser` entry, see loader/block_loader.h) and a model of the converter
// and its load. Every engine (host/builtin, host/ngspice) takes a scenario
// and hands each block call it makes to a step consumer (host/trace).
#pragma once

#include <functional>

#include "loader/block_loader.h"

namespace host {

using loader::simuser_fn;

enum class model_kind { switching, averaged };

const char* model_name(model_kind m);

// The circuit and the run. validate() throws std::invalid_argument naming the
// first bad value (non-positive duration, step, L or vdc; negative R; a
// non-finite value).
struct scenario {
    double duration = 0.7;  // [s]
    double step = 1e-6;     // host step of the built-in engine [s]
    double vdc = 600.0;     // DC-link voltage [V], split into two equal halves
    double r = 10.0;        // load resistance per phase [Ohm]
    double l = 0.01;        // load inductance per phase [H]
};

void validate(const scenario& s);

// Called now and then during a run with the fraction done, 0..1.
using progress_fn = std::function<void(double fraction)>;

}  // namespace host
