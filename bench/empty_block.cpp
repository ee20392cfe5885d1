// A block library whose entry does nothing: built and loaded like the real
// block, it gives the floor of one call through the loader.
#include "dq_block_contract.h"

extern "C" __attribute__((visibility("default"))) void simuser(double /*sim_time*/, double /*time_step*/,
                                                               double* /*inputs*/, double* /*outputs*/)
{
}
