// converter_sim's exit statuses (docs/converter_sim.md, --help).
#pragma once

namespace host {

constexpr int EXIT_RUN_FAILED = 1;  // a file, the block or the run failed: nothing was published
constexpr int EXIT_USAGE = 2;       // the command line: a malformed option, a refused value or bound

}  // namespace host
