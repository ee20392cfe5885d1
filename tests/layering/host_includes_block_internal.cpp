// Compiled with the host's include roots, this must fail: the host knows the
// block only through the loader and the contract, never its internals.
#include "block/controller_state.h"

int layering_probe()
{
    return static_cast<int>(sizeof(block::controller_record));
}
