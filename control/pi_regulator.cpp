#include "control/pi_regulator.h"

namespace control {

double pi_regulate(double reference, double measured, double& integral)
{
    const double e = reference - measured;
    integral = (e * KI) * SAMPLE_PERIOD + integral;  // e*KI first, then * Ts
    return e * KP + integral;                        // current error already in the integral
}

}  // namespace control
