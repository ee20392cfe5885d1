// A test block for the host: it closes no loop, it commands a fixed balanced
// 60 Hz phase voltage set
//   v_a = V cos(w t), v_b = V cos(w t - 2 pi/3), v_c = V cos(w t + 2 pi/3)
// as carrier counts (7500 = 0 V, +-vdc/2 = 15000 / 0, split into a lower and
// an upper band of 7500 each), taking vdc from input slot 0 and t as the
// middle of the host step it is called for. It sets new counts on every call.
#pragma once

namespace voltage_test_block {
constexpr double AMPLITUDE = 200.0;  // [V] phase voltage peak
constexpr double FREQUENCY = 60.0;   // [Hz]
}  // namespace voltage_test_block
