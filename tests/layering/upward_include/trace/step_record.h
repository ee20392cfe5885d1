// A trace header that reaches up into the writers: the folder check must
// name it.
#include "host/output/csv_writer.h"
