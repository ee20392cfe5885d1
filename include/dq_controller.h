/*
 * dq_controller.h: the dq current block as a re-entrant C API.
 *
 * Each dq_controller is one instance of the block with its own state: it
 * behaves exactly like a fresh load of the simuser library, call for call
 * and bit for bit, whatever other instances do. Slots, counts and units of
 * the vectors: dq_block_contract.h.
 *
 * Calls on one instance must not overlap; different instances may be used
 * from different threads at the same time. dq_controller_step and
 * dq_controller_run allocate nothing and do no I/O.
 */
#ifndef DQ_CONTROLLER_H
#define DQ_CONTROLLER_H

#include <stddef.h>

#include "dq_block_contract.h"

#if defined(_WIN32)
#if defined(DQ_CONTROLLER_BUILD)
#define DQ_CONTROLLER_API __declspec(dllexport)
#else
#define DQ_CONTROLLER_API __declspec(dllimport)
#endif
#elif defined(DQ_CONTROLLER_BUILD)
#define DQ_CONTROLLER_API __attribute__((visibility("default")))
#else
#define DQ_CONTROLLER_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct dq_controller dq_controller;

/* Like simuser, the calls check no pointer: every instance and vector passed
 * must be valid (only dq_controller_destroy takes NULL), and the input and
 * output vectors must overlap neither each other nor the instance. */

/* A new instance in the state of a fresh load (every field 0.0); NULL if out of memory. */
DQ_CONTROLLER_API dq_controller* dq_controller_create(void);

/* Back to the state of a fresh load. */
DQ_CONTROLLER_API void dq_controller_reset(dq_controller* c);

/* One call, exactly as simuser: reads inputs[0..3] (DQ_INPUT_SLOTS), writes
 * outputs[0..22] (DQ_OUTPUT_SLOTS). */
DQ_CONTROLLER_API void dq_controller_step(dq_controller* c, double sim_time, double time_step,
                                          const double* inputs, double* outputs);

/* n calls in one: call k takes sim_time[k], time_step[k], the inputs at
 * inputs + k * DQ_INPUT_SLOTS and writes the outputs at
 * outputs + k * DQ_OUTPUT_SLOTS (row-major n x 4 and n x 23). */
DQ_CONTROLLER_API void dq_controller_run(dq_controller* c, size_t n, const double* sim_time,
                                         const double* time_step, const double* inputs, double* outputs);

/* Releases the instance; NULL is ignored. */
DQ_CONTROLLER_API void dq_controller_destroy(dq_controller* c);

/* The library's version, "MAJOR.MINOR.PATCH". */
DQ_CONTROLLER_API const char* dq_controller_version(void);

#ifdef __cplusplus
}
#endif

#endif /* DQ_CONTROLLER_H */
