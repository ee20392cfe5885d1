/*
 * A user's program: dq_controller_step, dq_controller_run and the block
 * library loaded by path give the same bits, in a closed loop with an R-L
 * load; the first update is the worked value. Prints a digest of every
 * output (FNV-1a over the bit patterns), which depends on the sine and
 * cosine variant it was built against.
 * Exits 0 when everything holds, 1 with a message otherwise.
 */
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <dq_controller.h>

typedef void (*simuser_fn)(double, double, double*, double*);

enum { CALLS = 20000 };
static const double STEP = 1e-5;          /* [s] */
static const double RESISTANCE = 0.5;     /* [ohm] */
static const double INDUCTANCE = 2e-3;    /* [H] */

static int fail(const char* what)
{
    fprintf(stderr, "consumer: %s\n", what);
    return 1;
}

static uint64_t fold(uint64_t hash, const double* values, int n)
{
    int k, byte;
    for (k = 0; k < n; ++k) {
        uint64_t bits;
        memcpy(&bits, &values[k], sizeof bits);
        for (byte = 0; byte < 8; ++byte) {
            hash = (hash ^ ((bits >> (8 * byte)) & 0xffu)) * 1099511628211ull;
        }
    }
    return hash;
}

int main(void)
{
    const double worked_theta = 0.037699111848000004;
    double in[DQ_INPUT_SLOTS] = {600, 10, -5, -5};
    double a[DQ_OUTPUT_SLOTS], b[DQ_OUTPUT_SLOTS], ref[DQ_OUTPUT_SLOTS];
    uint64_t digest = 14695981039346656037ull;
    dq_controller* first = dq_controller_create();
    dq_controller* second = dq_controller_create();
    void* block;
    simuser_fn simuser;
    int k, phase;

    if (!first || !second) {
        return fail("dq_controller_create returned NULL");
    }
    if (strcmp(dq_controller_version(), EXPECTED_VERSION) != 0) {
        fprintf(stderr, "consumer: version %s, expected %s\n", dq_controller_version(), EXPECTED_VERSION);
        return 1;
    }
    block = dlopen(BLOCK_PATH, RTLD_NOW | RTLD_LOCAL);
    if (!block) {
        fprintf(stderr, "consumer: cannot load the block %s: %s\n", BLOCK_PATH, dlerror());
        return 1;
    }
    *(void**)(&simuser) = dlsym(block, DQ_SIMUSER_EXPORT_NAME);
    if (!simuser) {
        return fail("the block exports no " DQ_SIMUSER_EXPORT_NAME);
    }
    for (k = 0; k < CALLS; ++k) {
        const double t = k * STEP;
        const double dt = STEP;
        dq_controller_step(first, t, dt, in, a);
        dq_controller_run(second, 1, &t, &dt, in, b);
        simuser(t, dt, in, ref);
        if (memcmp(a, ref, sizeof a) != 0) {
            return fail("dq_controller_step differs from the block library");
        }
        if (memcmp(b, ref, sizeof b) != 0) {
            return fail("dq_controller_run differs from the block library");
        }
        if (k == 9 && a[DQ_OUT_THETA] != worked_theta) {
            return fail("the first update is not the worked value");
        }
        digest = fold(digest, a, DQ_OUTPUT_SLOTS);
        /* The load: each phase's current driven by its voltage reference. */
        for (phase = 0; phase < 3; ++phase) {
            const double v = a[DQ_OUT_V_REF_A + phase];
            in[1 + phase] += STEP * (v - RESISTANCE * in[1 + phase]) / INDUCTANCE;
        }
    }
    dq_controller_destroy(first);
    dq_controller_destroy(second);
    dlclose(block);
    printf("consumer: dq_controller %s and %s agree bit for bit over %d calls; digest %016llx\n",
           dq_controller_version(), BLOCK_PATH, CALLS, (unsigned long long)digest);
    return 0;
}
