// The control case of the layering check: with the same include roots the
// host's own allowed headers compile.
#include "dq_block_contract.h"
#include "host/config/scenario.h"
#include "loader/block_loader.h"

int layering_probe()
{
    return DQ_OUTPUT_SLOTS + static_cast<int>(sizeof(host::scenario));
}
