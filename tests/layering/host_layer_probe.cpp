// One include, named by the build (DQ_LAYER_PROBE_HEADER), compiled with the
// include roots of one host layer: it compiles when the header's layer is
// below the probing one and fails when it is above or beside it.
#include DQ_LAYER_PROBE_HEADER

int layering_probe()
{
    return 0;
}
