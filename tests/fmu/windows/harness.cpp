// dq_fmu_harness: runs a binary of the FMU as an importer does (a Windows
// binary under Wine or on Windows, the Linux binary natively), and checks it.
//
//   dq_fmu_harness 3|2 FMU_BINARY SIMUSER_LIBRARY CONTROLLER_LIBRARY REFERENCE
//
// The binary is loaded with LoadLibrary (dlopen on Linux), every function of
// its FMI version is resolved with GetProcAddress (dlsym), and the trajectory
// of REFERENCE (written by dq_fmu_reference on Linux with the exact variant)
// is stepped through the FMI functions. The FMUs step the exact sine and
// cosine, so the checks are all bit for bit:
//   - the outputs before the first step are those of the state at load (0.0);
//   - every step's outputs have the bits of the same platform's simuser
//     library (one fresh load: this process) and of its dq_controller
//     library, both of the exact variant;
//   - every step's outputs have the bits of the Linux outputs of REFERENCE;
//   - a state serialised halfway and restored gives the rest bit for bit;
//   - a step after terminating is refused with fmiNError and a log message.
// Prints what it found, with a digest of every output of every step (the
// same on every platform); exit 0 when every check holds.
#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

#include "dq_block_contract.h"
#include "dq_controller.h"
#include "fmu/fmi2.h"
#include "fmu/fmi3.h"
#include "fmu/variables.h"
#include "reference_file.h"

namespace {

// Only these output slots are compared and digested. The simuser and dq_controller functions fill
// arrays of DQ_OUTPUT_SLOTS, of which the first VALUES count here.
constexpr int VALUES = DQ_OUTPUT_VALUE_SLOTS;

using outputs_t = double[VALUES];

// Equality of these integers is stricter than == on doubles: 0.0 and -0.0 differ, while a NaN
// equals a NaN of the same payload. The memcpy avoids reading a double through an integer pointer,
// which the aliasing rules forbid.
std::uint64_t bits_of(double x)
{
    std::uint64_t u;
    std::memcpy(&u, &x, sizeof u);
    return u;
}

// FNV-1a over the bit patterns of doubles.
struct digest {
    std::uint64_t value = 14695981039346656037ULL;
    // The order of the calls is part of the result, so two runs are comparable only if they add
    // the same slots step by step in the same order.
    void add(double x)
    {
        const std::uint64_t u = bits_of(x);
        for (int byte = 0; byte < 8; ++byte) {
            // Bytes are taken by shifting, lowest first, so the digest does not depend on how the
            // host lays out a double: 1.0, with bits 0x3ff0000000000000, feeds six zero bytes,
            // then 0xf0, then 0x3f.
            value = (value ^ ((u >> (8 * byte)) & 0xffU)) * 1099511628211ULL;
        }
    }
};

// Owns one loaded module. A pointer obtained from function() is valid only while this object
// lives, so whatever calls into the module has to be destroyed first.
class library {
public:
#ifdef _WIN32
    explicit library(const char* path) : handle_(LoadLibraryA(path)), path_(path)
    {
        // Throwing here leaves the object unconstructed, so the destructor does not run and
        // FreeLibrary gets no null handle.
        if (handle_ == nullptr) {
            throw std::runtime_error("LoadLibrary(" + path_ + ") failed, error " + std::to_string(GetLastError()));
        }
    }
    ~library() { FreeLibrary(handle_); }
#else
    // RTLD_NOW makes an unresolved function reference fail at load instead of in the middle of a
    // run. RTLD_LOCAL keeps this module's symbols from satisfying references of modules loaded
    // later, which matters when the FMU and the block libraries share names.
    explicit library(const char* path) : handle_(dlopen(path, RTLD_NOW | RTLD_LOCAL)), path_(path)
    {
        if (handle_ == nullptr) {
            throw std::runtime_error("dlopen(" + path_ + ") failed: " + dlerror());
        }
    }
    ~library() { dlclose(handle_); }
#endif
    // A copy would unload the same handle a second time.
    library(const library&) = delete;
    library& operator=(const library&) = delete;

    // F is a function type, not a pointer type. Nothing checks it against the exported function,
    // so the caller must spell the exact signature.
    template <typename F>
    F* function(const char* name) const
    {
#ifdef _WIN32
        void* address = reinterpret_cast<void*>(GetProcAddress(handle_, name));
#else
        void* address = dlsym(handle_, name);
#endif
        if (address == nullptr) {
            throw std::runtime_error(path_ + " does not export " + name);
        }
        return reinterpret_cast<F*>(address);
    }

private:
#ifdef _WIN32
    HMODULE handle_;
#else
    void* handle_;
#endif
    std::string path_;
};

// ---- the two FMI versions behind one face --------------------------------------------

struct fmi3_importer {
// These pointers have no initial value; the constructor fills them all or throws before anything
// is called through them.
#define DQ_FMI3_POINTER(Name) fmi3##Name##TYPE* Name;
    DQ_FMI3_FUNCTIONS(DQ_FMI3_POINTER)
#undef DQ_FMI3_POINTER
    fmi3Instance instance = nullptr;
    std::vector<std::string> log;

    // Static because the FMU calls it as a plain C function; env is the this pointer handed over
    // at instantiation. The text is copied into the log, so it need not outlive the call.
    static void record(fmi3InstanceEnvironment env, fmi3Status, fmi3String, fmi3String message)
    {
        static_cast<fmi3_importer*>(env)->log.emplace_back(message);
    }

    explicit fmi3_importer(const library& dll)
    {
// For DoStep this expands to DoStep = dll.function<fmi3DoStepTYPE>("fmi3DoStep"). A missing export
// throws here, before an instance exists.
#define DQ_FMI3_BIND(Name) Name = dll.function<fmi3##Name##TYPE>("fmi3" #Name);
        DQ_FMI3_FUNCTIONS(DQ_FMI3_BIND)
#undef DQ_FMI3_BIND
        static constexpr fmu::token_text TOKEN = fmu::instantiation_token(3);
        // Logging, event mode and early return are all off. The refusal check still expects a
        // message, so it relies on errors being logged with logging off. Since this is the
        // logger's environment, the importer must stay at its address while the instance lives.
        instance = InstantiateCoSimulation("harness", TOKEN.text, nullptr, fmi3False, fmi3False, fmi3False,
                                           fmi3False, nullptr, 0, this, record, nullptr);
        if (instance == nullptr) {
            throw std::runtime_error("fmi3InstantiateCoSimulation failed");
        }
    }
    ~fmi3_importer() { FreeInstance(instance); }

    static const char* name() { return "fmi3"; }
    // Anything but OK ends the run, a warning included. The exception passes through check() and
    // is reported by main.
    void require(fmi3Status s, const char* what) const
    {
        if (s != fmi3OK) {
            throw std::runtime_error(std::string(what) + " returned " + std::to_string(static_cast<int>(s)));
        }
    }
    // Instantiated, then Initialization Mode, then Step Mode: DoStep needs both transitions first.
    // The experiment starts at 0.0 with neither a tolerance nor a stop time defined.
    void start()
    {
        require(EnterInitializationMode(instance, fmi3False, 0.0, 0.0, fmi3False, 0.0), "fmi3EnterInitializationMode");
        require(ExitInitializationMode(instance), "fmi3ExitInitializationMode");
    }
    void outputs(outputs_t out) const
    {
        fmi3ValueReference vrs[VALUES];
        for (int i = 0; i < VALUES; ++i) {
            vrs[i] = fmu::FIRST_OUTPUT_VALUE_REFERENCE + static_cast<fmi3ValueReference>(i);
        }
        // Each variable is a scalar, so the number of values equals the number of references.
        require(GetFloat64(instance, vrs, VALUES, out, VALUES), "fmi3GetFloat64");
    }
    void step(const fmu_reference::step& s, outputs_t out) const
    {
        fmi3ValueReference vrs[DQ_INPUT_SLOTS];
        for (int i = 0; i < DQ_INPUT_SLOTS; ++i) {
            vrs[i] = fmu::FIRST_INPUT_VALUE_REFERENCE + static_cast<fmi3ValueReference>(i);
        }
        // Inputs go in before DoStep, which computes with them, and outputs are read after it;
        // another order would pair a step with its neighbour's values.
        require(SetFloat64(instance, vrs, DQ_INPUT_SLOTS, s.inputs, DQ_INPUT_SLOTS), "fmi3SetFloat64");
        // DoStep requires these out parameters, but the harness judges the step by its status
        // alone.
        fmi3Boolean event, terminate, early;
        fmi3Float64 last;
        require(DoStep(instance, s.sim_time, s.time_step, fmi3True, &event, &terminate, &early, &last), "fmi3DoStep");
        outputs(out);
    }
    // The size has to be asked for before the buffer can be made. The state object is freed once
    // serialised, so only the bytes carry the state on to restore().
    std::vector<fmi3Byte> save() const
    {
        fmi3FMUState state = nullptr;
        size_t size = 0;
        require(GetFMUState(instance, &state), "fmi3GetFMUState");
        require(SerializedFMUStateSize(instance, state, &size), "fmi3SerializedFMUStateSize");
        std::vector<fmi3Byte> bytes(size);
        require(SerializeFMUState(instance, state, bytes.data(), size), "fmi3SerializeFMUState");
        require(FreeFMUState(instance, &state), "fmi3FreeFMUState");
        return bytes;
    }
    // The deserialised state is a temporary carrier: it is applied to the instance, then freed.
    void restore(const std::vector<fmi3Byte>& bytes) const
    {
        fmi3FMUState state = nullptr;
        require(DeserializeFMUState(instance, bytes.data(), bytes.size(), &state), "fmi3DeserializeFMUState");
        require(SetFMUState(instance, state), "fmi3SetFMUState");
        require(FreeFMUState(instance, &state), "fmi3FreeFMUState");
    }
    // Terminates, then tries one more step: true when it is refused and logged.
    bool refuses_a_step_after_terminating()
    {
        require(Terminate(instance), "fmi3Terminate");
        fmi3Boolean event, terminate, early;
        fmi3Float64 last;
        // Time and step size are ordinary values, so the terminated state is what should cause the
        // refusal.
        const fmi3Status s = DoStep(instance, 1.0, 1e-4, fmi3True, &event, &terminate, &early, &last);
        // rfind with position 0 tests for a prefix: the newest message must begin with the
        // function's name and the state.
        return s == fmi3Error && !log.empty() && log.back().rfind("fmi3DoStep: not allowed in Terminated", 0) == 0;
    }
};

// Has the same member functions as fmi3_importer, so check() can take either as its template
// argument without a common base class.
struct fmi2_importer {
#define DQ_FMI2_POINTER(Name) fmi2##Name##TYPE* Name;
    DQ_FMI2_FUNCTIONS(DQ_FMI2_POINTER)
#undef DQ_FMI2_POINTER
    fmi2Component component = nullptr;
    std::vector<std::string> log;
    // A member rather than a local of the constructor, because FMI 2.0 passes it by pointer and
    // requires the structure to stay valid until the instance is freed.
    fmi2CallbackFunctions callbacks;

    // Unlike the FMI 3.0 logger, this one receives a printf format with arguments, so the text
    // must be formatted before it is kept. A message over 1023 characters is cut, not overrun.
    static void record(fmi2ComponentEnvironment env, fmi2String, fmi2Status, fmi2String, fmi2String message, ...)
    {
        char text[1024];
        va_list args;
        va_start(args, message);
        std::vsnprintf(text, sizeof text, message, args);
        va_end(args);
        static_cast<fmi2_importer*>(env)->log.emplace_back(text);
    }

    // The fields are the logger, allocate, free, no step-finished callback, and the environment
    // that record() casts back.
    explicit fmi2_importer(const library& dll) : callbacks{record, std::calloc, std::free, nullptr, this}
    {
#define DQ_FMI2_BIND(Name) Name = dll.function<fmi2##Name##TYPE>("fmi2" #Name);
        DQ_FMI2_FUNCTIONS(DQ_FMI2_BIND)
#undef DQ_FMI2_BIND
        static constexpr fmu::token_text GUID = fmu::instantiation_token(2);
        component = Instantiate("harness", fmi2CoSimulation, GUID.text, nullptr, &callbacks, fmi2False, fmi2False);
        if (component == nullptr) {
            throw std::runtime_error("fmi2Instantiate failed");
        }
    }
    ~fmi2_importer() { FreeInstance(component); }

    static const char* name() { return "fmi2"; }
    void require(fmi2Status s, const char* what) const
    {
        if (s != fmi2OK) {
            throw std::runtime_error(std::string(what) + " returned " + std::to_string(static_cast<int>(s)));
        }
    }
    void start()
    {
        // FMI 2.0 takes the start time in a call of its own, which must precede Initialization
        // Mode.
        require(SetupExperiment(component, fmi2False, 0.0, 0.0, fmi2False, 0.0), "fmi2SetupExperiment");
        require(EnterInitializationMode(component), "fmi2EnterInitializationMode");
        require(ExitInitializationMode(component), "fmi2ExitInitializationMode");
    }
    void outputs(outputs_t out) const
    {
        fmi2ValueReference vrs[VALUES];
        for (int i = 0; i < VALUES; ++i) {
            vrs[i] = fmu::FIRST_OUTPUT_VALUE_REFERENCE + static_cast<fmi2ValueReference>(i);
        }
        require(GetReal(component, vrs, VALUES, out), "fmi2GetReal");
    }
    void step(const fmu_reference::step& s, outputs_t out) const
    {
        fmi2ValueReference vrs[DQ_INPUT_SLOTS];
        for (int i = 0; i < DQ_INPUT_SLOTS; ++i) {
            vrs[i] = fmu::FIRST_INPUT_VALUE_REFERENCE + static_cast<fmi2ValueReference>(i);
        }
        require(SetReal(component, vrs, DQ_INPUT_SLOTS, s.inputs), "fmi2SetReal");
        require(DoStep(component, s.sim_time, s.time_step, fmi2True), "fmi2DoStep");
        outputs(out);
    }
    std::vector<fmi2Byte> save() const
    {
        fmi2FMUstate state = nullptr;
        size_t size = 0;
        require(GetFMUstate(component, &state), "fmi2GetFMUstate");
        require(SerializedFMUstateSize(component, state, &size), "fmi2SerializedFMUstateSize");
        std::vector<fmi2Byte> bytes(size);
        require(SerializeFMUstate(component, state, bytes.data(), size), "fmi2SerializeFMUstate");
        require(FreeFMUstate(component, &state), "fmi2FreeFMUstate");
        return bytes;
    }
    void restore(const std::vector<fmi2Byte>& bytes) const
    {
        fmi2FMUstate state = nullptr;
        require(DeSerializeFMUstate(component, bytes.data(), bytes.size(), &state), "fmi2DeSerializeFMUstate");
        require(SetFMUstate(component, state), "fmi2SetFMUstate");
        require(FreeFMUstate(component, &state), "fmi2FreeFMUstate");
    }
    // Leaves the instance terminated, as the FMI 3.0 one does, but expects this version's wording
    // of the state.
    bool refuses_a_step_after_terminating()
    {
        require(Terminate(component), "fmi2Terminate");
        const fmi2Status s = DoStep(component, 1.0, 1e-4, fmi2True);
        return s == fmi2Error && !log.empty() &&
               log.back().rfind("fmi2DoStep: not allowed in state terminated", 0) == 0;
    }
};

// ---- the checks ------------------------------------------------------------------------------

struct against_linux {
    // Counts the whole run but describes only the first difference, so a run that differs
    // everywhere still reports one line.
    unsigned long values = 0, differing = 0;
    std::string first;

    void add(double here, double linux_value, std::size_t k, int slot)
    {
        ++values;
        if (bits_of(here) == bits_of(linux_value)) {
            return;
        }
        // The postfix increment counts each difference, yet the condition holds only for the
        // first.
        if (differing++ == 0) {
            char text[200];
            // The cast matches %lu: on 64-bit Windows size_t is wider than unsigned long.
            std::snprintf(text, sizeof text, "first at step %lu, slot %d: %.17g, Linux %.17g",
                          static_cast<unsigned long>(k), slot, here, linux_value);
            first = text;
        }
    }
};

struct same_platform_blocks {
    // No instance argument, so any state between steps belongs to the loaded library and cannot be
    // reset from here. The inputs are not const either.
    void (*simuser)(double, double, double*, double*);
    dq_controller* controller;
    void (*controller_step)(dq_controller*, double, double, const double*, double*);
};

// Empty when out has the bits of block[0..VALUES); otherwise where not.
std::string difference(const outputs_t out, const double* block, std::size_t k, const char* which)
{
    // Reports the lowest differing slot. The bits decide, so a 0.0 against -0.0 is a difference
    // too.
    for (int slot = 0; slot < VALUES; ++slot) {
        if (bits_of(out[slot]) != bits_of(block[slot])) {
            char text[200];
            std::snprintf(text, sizeof text, "step %lu, slot %d: FMU %.17g, %s %.17g", static_cast<unsigned long>(k),
                          slot, out[slot], which, block[slot]);
            return text;
        }
    }
    return {};
}

// Needs a freshly instantiated FMU and blocks that have not been stepped. A failed comparison is
// counted and the checks go on; a failed FMI call throws.
template <typename Importer>
int check(Importer& fmu, const same_platform_blocks& blocks, const std::vector<fmu_reference::step>& steps)
{
    int failures = 0;
    const auto fail = [&](const std::string& what) {
        std::printf("FAIL: %s\n", what.c_str());
        ++failures;
    };
    fmu.start();
    outputs_t out;
    fmu.outputs(out);
    // All positive zeros, so an output of -0.0 before the first step fails.
    const double zero[VALUES] = {};
    if (!difference(out, zero, 0, "state at load").empty()) {
        fail("the outputs before the first step are not those of the state at load");
    }

    // With 5 steps half is 2: steps 0 and 1 precede the save, and steps 2, 3 and 4 are recorded
    // and later repeated.
    const std::size_t half = steps.size() / 2;
    // Plain bytes, because the two FMI versions have byte types of their own.
    std::vector<std::uint8_t> saved;
    std::vector<double> second_half;
    against_linux linux_diff;
    digest outputs_digest;
    std::string block_difference;
    for (std::size_t k = 0; k < steps.size(); ++k) {
        // Saved before step half runs, so the state is the one that step starts from.
        if (k == half) {
            const auto bytes = fmu.save();
            saved.assign(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                         reinterpret_cast<const std::uint8_t*>(bytes.data()) + bytes.size());
        }
        // A copy, because simuser takes its inputs through a non-const pointer.
        fmu_reference::step s = steps[k];
        fmu.step(s, out);
        double simuser_out[DQ_OUTPUT_SLOTS], controller_out[DQ_OUTPUT_SLOTS];
        // Both blocks are stepped every time, even after a difference was found: they carry state,
        // and a skipped call would leave them behind the FMU.
        blocks.simuser(s.sim_time, s.time_step, s.inputs, simuser_out);
        blocks.controller_step(blocks.controller, s.sim_time, s.time_step, s.inputs, controller_out);
        // Only the first difference is kept; the comparison with dq_controller is skipped once
        // simuser has differed.
        if (block_difference.empty()) {
            block_difference = difference(out, simuser_out, k, "simuser");
        }
        if (block_difference.empty()) {
            block_difference = difference(out, controller_out, k, "dq_controller");
        }
        for (int slot = 0; slot < VALUES; ++slot) {
            linux_diff.add(out[slot], s.outputs[slot], k, slot);
            outputs_digest.add(out[slot]);
        }
        if (k >= half) {
            second_half.insert(second_half.end(), out, out + VALUES);
        }
    }
    if (block_difference.empty()) {
        std::printf("%lu steps through %sDoStep: every output has the bits of simuser and dq_controller\n",
                    static_cast<unsigned long>(steps.size()), Importer::name());
    } else {
        fail("the FMU differs from the same platform's block: " + block_difference);
    }
    std::printf("against Linux: %lu of %lu values bit-identical; outputs digest %016llx\n",
                linux_diff.values - linux_diff.differing, linux_diff.values,
                static_cast<unsigned long long>(outputs_digest.value));
    if (linux_diff.differing > 0) {
        fail("the outputs differ from Linux: " + linux_diff.first);
    }

    // decltype does not evaluate save(); it only yields the byte type of this FMI version for the
    // buffer.
    std::vector<typename decltype(fmu.save())::value_type> bytes(saved.size());
    std::memcpy(bytes.data(), saved.data(), saved.size());
    // The same instance, now at the end of the run, is taken back to step half. The blocks cannot
    // follow, so the repeat is compared with the recorded outputs.
    fmu.restore(bytes);
    bool same = true;
    for (std::size_t k = half; k < steps.size() && same; ++k) {
        fmu.step(steps[k], out);
        // second_half holds VALUES doubles per step from step half on: with half 2, step 3 starts
        // at index 1 * VALUES.
        same = difference(out, &second_half[(k - half) * VALUES], k, "first run").empty();
    }
    if (same) {
        std::printf("state serialised at step %lu (%lu bytes) and restored: the rest bit for bit\n",
                    static_cast<unsigned long>(half), static_cast<unsigned long>(saved.size()));
    } else {
        fail("the restored state does not repeat the second half");
    }
    // Has to come last, since it terminates the instance.
    if (fmu.refuses_a_step_after_terminating()) {
        std::printf("a step after terminating: refused and logged (\"%s\")\n", fmu.log.back().c_str());
    } else {
        fail("a step after terminating was not refused with a log message");
    }
    return failures;
}

}  // namespace

int main(int argc, char** argv)
{
    // argc counts the program name, hence 6 for five arguments. Wrong usage exits with 2, apart
    // from the 1 of a failed check.
    if (argc != 6 || (std::strcmp(argv[1], "3") != 0 && std::strcmp(argv[1], "2") != 0)) {
        std::fprintf(stderr, "usage: dq_fmu_harness 3|2 FMU_BINARY SIMUSER_LIBRARY CONTROLLER_LIBRARY REFERENCE\n");
        return 2;
    }
    try {
        const std::vector<fmu_reference::step> steps = fmu_reference::read(argv[5]);
        // Locals are destroyed in reverse order, so the libraries declared here outlive the
        // importer made below, whose destructor still calls into the FMU.
        const library fmu_dll(argv[2]);
        const library simuser_dll(argv[3]);
        const library controller_dll(argv[4]);
        same_platform_blocks blocks{};
        blocks.simuser = simuser_dll.function<void(double, double, double*, double*)>(DQ_SIMUSER_EXPORT_NAME);
        // Resolves the factory and calls it at once. The controller belongs to this library and
        // goes back to its dq_controller_destroy.
        blocks.controller = controller_dll.function<dq_controller*()>("dq_controller_create")();
        blocks.controller_step =
            controller_dll.function<void(dq_controller*, double, double, const double*, double*)>("dq_controller_step");
        int failures = 0;
        if (argv[1][0] == '3') {
            fmi3_importer fmu(fmu_dll);
            failures = check(fmu, blocks, steps);
        } else {
            fmi2_importer fmu(fmu_dll);
            failures = check(fmu, blocks, steps);
        }
        controller_dll.function<void(dq_controller*)>("dq_controller_destroy")(blocks.controller);
        return failures == 0 ? 0 : 1;
    } catch (const std::exception& e) {
        // Load errors, missing exports and failed FMI calls end here, printed like a failed check
        // and with the same exit code.
        std::printf("FAIL: %s\n", e.what());
        return 1;
    }
}
