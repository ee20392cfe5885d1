// The controller's update period, shared by the sample gate, the angle
// generator and the integrators.
#pragma once

namespace control {

constexpr double SAMPLE_PERIOD = 0.0001;  // [s] one update every 100 us (10 kHz)

}  // namespace control
