/*
 * A user's program: dq_controller_step, dq_controller_run and the block
 * library loaded by path give the same bits; the first update is the worked
 * value.
 * Exits 0 when everything holds, 1 with a message otherwise.
 */
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

#include <dq_controller.h>

typedef void (*simuser_fn)(double, double, double*, double*);

static int fail(const char* what)
{
    fprintf(stderr, "consumer: %s\n", what);
    return 1;
}

int main(void)
{
    const double worked_theta = 0.037699111848000004;
    double in[DQ_INPUT_SLOTS] = {600, 10, -5, -5};
    double a[DQ_OUTPUT_SLOTS], b[DQ_OUTPUT_SLOTS], ref[DQ_OUTPUT_SLOTS];
    dq_controller* first = dq_controller_create();
    dq_controller* second = dq_controller_create();
    void* block;
    simuser_fn simuser;
    int k;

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
    for (k = 0; k < 1000; ++k) {
        const double t = k * 1e-5;
        const double dt = 1e-5;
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
    }
    dq_controller_destroy(first);
    dq_controller_destroy(second);
    dlclose(block);
    printf("consumer: dq_controller %s and %s agree bit for bit\n", dq_controller_version(), BLOCK_PATH);
    return 0;
}
