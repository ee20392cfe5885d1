/*
 * dq_block_contract.h: what a host of the dq current block relies on.
 *
 * The one place that names the block's entry, the slots of its input and
 * output vectors and their counts. The block library, the re-entrant
 * dq_controller API, the loader, the host, the tools and the tests all take
 * them from here. Declarations only: no code, and nothing of the block's
 * internals. Plain C, so that C and C++ hosts can include it alike.
 *
 * Entry:
 *   void simuser(double sim_time, double time_step, double* inputs, double* outputs);
 *   sim_time   [s] the host's simulation time
 *   time_step  [s] the host's step
 *   inputs     at least DQ_INPUT_SLOTS doubles; slots 0..3 are read, none is written
 *   outputs    at least DQ_OUTPUT_SLOTS doubles; slots 0..22 are written on
 *              every call, none is read, nothing beyond slot 22 is touched
 * The two vectors must not overlap.
 */
#ifndef DQ_BLOCK_CONTRACT_H
#define DQ_BLOCK_CONTRACT_H

/* ---- export names of the entry ------------------------------------------ */

/* ELF platforms and 64-bit Windows: the bare C name. */
#define DQ_SIMUSER_NAME "simuser"
/* 32-bit Windows: the platform compiler's type-encoded C++ name of
 * void simuser(double, double, double*, double*) (__cdecl), and not the bare name. */
#define DQ_SIMUSER_NAME_WIN32_X86 "?simuser@@YAXNNPAN0@Z"

/* The name a block library built for this platform exports. */
#if defined(_WIN32) && !defined(_WIN64)
#define DQ_SIMUSER_EXPORT_NAME DQ_SIMUSER_NAME_WIN32_X86
#else
#define DQ_SIMUSER_EXPORT_NAME DQ_SIMUSER_NAME
#endif

/* ---- vector sizes --------------------------------------------------------- */

#define DQ_INPUT_SLOTS 4        /* doubles the host passes in, at least */
#define DQ_OUTPUT_SLOTS 23      /* doubles the host passes out, at least */
#define DQ_OUTPUT_VALUE_SLOTS 14 /* slots 0..13 carry the block's values; 14..22 are always 0.0 */

/* ---- input slots ---------------------------------------------------------- */

enum dq_input_slot {
    DQ_IN_VDC = 0, /* [V] DC-link voltage, the modulator's normalising voltage */
    DQ_IN_IA = 1,  /* [A] phase a current */
    DQ_IN_IB = 2,  /* [A] phase b current */
    DQ_IN_IC = 3   /* [A] phase c current */
};

/* ---- output slots --------------------------------------------------------- */

enum dq_output_slot {
    DQ_OUT_UPPER_COUNT_A = 0, /* [counts] phase a count, upper band; at updates */
    DQ_OUT_UPPER_COUNT_B = 1, /* [counts] phase b count, upper band; at updates */
    DQ_OUT_UPPER_COUNT_C = 2, /* [counts] phase c count, upper band; at updates */
    DQ_OUT_LOWER_COUNT_A = 3, /* [counts] phase a count, lower band; at updates */
    DQ_OUT_LOWER_COUNT_B = 4, /* [counts] phase b count, lower band; at updates */
    DQ_OUT_LOWER_COUNT_C = 5, /* [counts] phase c count, lower band; at updates */
    DQ_OUT_THETA = 6,         /* [rad] synchronous angle; at updates */
    DQ_OUT_ID_REF = 7,        /* [A] d-axis current reference; every call */
    DQ_OUT_ID_MEAS = 8,       /* [A] measured d-axis current; at updates */
    DQ_OUT_IQ_REF = 9,        /* [A] q-axis current reference; every call */
    DQ_OUT_IQ_MEAS = 10,      /* [A] measured q-axis current; at updates */
    DQ_OUT_V_REF_A = 11,      /* [V] phase a voltage reference after the min-max offset; at updates */
    DQ_OUT_V_REF_B = 12,      /* [V] phase b voltage reference after the offset; at updates */
    DQ_OUT_V_REF_C = 13,      /* [V] phase c voltage reference after the offset; at updates */
    DQ_OUT_FIRST_SPARE = 14   /* slots 14..22: always 0.0, written on every call */
};

/* ---- the slots as tables, for code that names or documents them ----------
 * X(slot, name, unit, description), in slot order. The names are the ones a
 * host shows to its users (CSV columns, FMU variables, Python); the units
 * are plain text. */

#define DQ_INPUT_SLOT_TABLE(X)                                                          \
    X(DQ_IN_VDC, "vdc", "V", "DC-link voltage, the modulator's normalising voltage")   \
    X(DQ_IN_IA, "ia", "A", "phase a current")                                           \
    X(DQ_IN_IB, "ib", "A", "phase b current")                                           \
    X(DQ_IN_IC, "ic", "A", "phase c current")

#define DQ_OUTPUT_SLOT_TABLE(X)                                                                         \
    X(DQ_OUT_UPPER_COUNT_A, "upper_count_a", "counts", "phase a carrier compare count, upper band")    \
    X(DQ_OUT_UPPER_COUNT_B, "upper_count_b", "counts", "phase b carrier compare count, upper band")    \
    X(DQ_OUT_UPPER_COUNT_C, "upper_count_c", "counts", "phase c carrier compare count, upper band")    \
    X(DQ_OUT_LOWER_COUNT_A, "lower_count_a", "counts", "phase a carrier compare count, lower band")    \
    X(DQ_OUT_LOWER_COUNT_B, "lower_count_b", "counts", "phase b carrier compare count, lower band")    \
    X(DQ_OUT_LOWER_COUNT_C, "lower_count_c", "counts", "phase c carrier compare count, lower band")    \
    X(DQ_OUT_THETA, "theta", "rad", "synchronous angle, in [-3.141592654, 3.141592654)")               \
    X(DQ_OUT_ID_REF, "id_ref", "A", "d-axis current reference")                                        \
    X(DQ_OUT_ID_MEAS, "id_meas", "A", "measured d-axis current")                                       \
    X(DQ_OUT_IQ_REF, "iq_ref", "A", "q-axis current reference")                                        \
    X(DQ_OUT_IQ_MEAS, "iq_meas", "A", "measured q-axis current")                                       \
    X(DQ_OUT_V_REF_A, "v_ref_a", "V", "phase a voltage reference after the min-max offset")            \
    X(DQ_OUT_V_REF_B, "v_ref_b", "V", "phase b voltage reference after the min-max offset")            \
    X(DQ_OUT_V_REF_C, "v_ref_c", "V", "phase c voltage reference after the min-max offset")

#endif /* DQ_BLOCK_CONTRACT_H */
