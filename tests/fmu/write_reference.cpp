// dq_fmu_reference FILE: the closed-loop trajectory of the FMU tests and the
// Linux build's outputs for it (dq_controller), for the Windows harness.
#include <exception>
#include <iostream>

#include "closed_loop.h"
#include "reference_file.h"

// Computes the closed-loop trajectory once, passes that same trajectory to the controller, and
// joins the times, inputs and outputs of call k into steps[k] before the whole list goes to the
// path in argv[1].
int main(int argc, char** argv)
{
    if (argc != 2) {
        std::cerr << "usage: dq_fmu_reference FILE\n";
        return 2;
    }
    // An exception at any stage ends in exit code 1; a wrong argument count has already returned
    // 2.
    try {
        const fmu_test::trajectory t = fmu_test::closed_loop_trajectory();
        const std::vector<fmu_test::output_row> outputs = fmu_test::controller_outputs(t);
        std::vector<fmu_reference::step> steps(t.steps());
        for (std::size_t k = 0; k < t.steps(); ++k) {
            const fmu_test::block_call c = t.call(k);
            steps[k].sim_time = c.sim_time;
            steps[k].time_step = c.time_step;
            for (int slot = 0; slot < DQ_INPUT_SLOTS; ++slot) {
                steps[k].inputs[slot] = c.inputs[static_cast<std::size_t>(slot)];
            }
            for (int slot = 0; slot < DQ_OUTPUT_VALUE_SLOTS; ++slot) {
                steps[k].outputs[slot] = outputs[k][static_cast<std::size_t>(slot)];
            }
        }
        // Writing comes last, so a failure while computing leaves before the file is touched by
        // this call.
        fmu_reference::write(argv[1], steps);
        std::cout << steps.size() << " steps written to " << argv[1] << "\n";
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "dq_fmu_reference: " << e.what() << "\n";
        return 1;
    }
}
