// The ngspice engine of a build without ngspice: it says so, and what to
// install.
#include "host/ngspice/ngspice_engine.h"

namespace host {

namespace {

const char* const UNAVAILABLE =
    "the ngspice engine is unavailable: this build did not find ngspice. Install Debian's libngspice0-dev and "
    "pkg-config (bash scripts/install-deps.sh ngspice) and configure again";

}  // namespace

bool ngspice_available()
{
    return false;
}

void check_ngspice_bounds(const scenario&, const ngspice_options&)
{
}

void check_power_stage_options(const ngspice_options&, model_kind)
{
}

std::string ngspice_version()
{
    throw ngspice_error(UNAVAILABLE);
}

void run_ngspice(const scenario& s, simuser_fn, model_kind, const ngspice_options&, step_consumer&, const progress_fn&,
                 ngspice_run_info*, const load_netlist*, const load_netlist*)
{
    validate(s);
    throw ngspice_error(UNAVAILABLE);
}

}  // namespace host
