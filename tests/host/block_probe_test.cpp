// The trial load of a block library: every broken or misbehaving library
// is refused with a message that names it (and the signal, where one ended
// the trial), and the process that asked is still there to say so.
#include <gtest/gtest.h>

#include <elf.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "dq_block_contract.h"
#include "loader/block_loader.h"
#include "loader/block_probe.h"
#include "loader/library_file_check.h"
#include "support/child_process.h"
#include "support/scratch_files.h"

namespace {

namespace fs = std::filesystem;
using testing_support::scratch_dir;

// Turns the outcome of a trial into text the tests can compare: an empty string means the block
// passed, anything else is the refusal message. Only block_load_error is caught, so an exception
// of another type escapes and fails the test that called this.
std::string probe_error(const std::string& path, const loader::probe_options& o = {})
{
    try {
        loader::probe_block(path, o);
    } catch (const loader::block_load_error& e) {
        return e.what();
    }
    return "";
}

// Reads the file anew on each call and hands back a separate string, so edits made to it never
// reach the built library on disk.
std::string library_bytes()
{
    return testing_support::slurp(DQ_BLOCK_PATH);
}

// A copy of the block library with bytes changed by `edit`.
std::string edited_copy(const scratch_dir& dir, const std::string& name,
                        const std::function<void(std::string&)>& edit)
{
    std::string bytes = library_bytes();
    edit(bytes);
    return dir.write(name, bytes);
}

// The trial and the direct call below use the same time and time step. Had the trial advanced the
// block in this process, theta would start from a later angle than the load-time one, and the
// exact comparison would fail.
TEST(BlockProbe, AGoodLibraryPassesAndItsTrialCallLeavesThisProcessesBlockUntouched)
{
    loader::probe_options o;
    o.sim_time = 0.0;
    o.time_step = 1e-4;
    EXPECT_EQ(probe_error(DQ_BLOCK_PATH, o), "");
    // The trial call ran in the child: here the block starts from its
    // load-time state (the first call's angle step, as in the loader test).
    const loader::block_library lib = loader::block_library::open_fresh(DQ_BLOCK_PATH);
    // Only the first four inputs are given; the remaining slots are zero by aggregate
    // initialization. The outputs start uninitialized, so only a slot that the block has written
    // may be read.
    double in[DQ_INPUT_SLOTS] = {600, 10, -5, -5};
    double out[DQ_OUTPUT_SLOTS];
    lib.simuser()(0, 0.0001, in, out);
    EXPECT_EQ(out[DQ_OUT_THETA], 0.037699111848000004);
}

// Each row pairs a library with a fragment of its refusal. The broken files are made here from
// text or from copies of the good library; the misbehaving ones come prebuilt through the DQ_
// macros.
TEST(BlockProbe, RefusesEveryMisbehavingLibraryWithItsReason)
{
    const scratch_dir dir("block_probe");
    const std::string text = dir.write("text.so", "just text\n");
    // The inner lambda captures offset and value by copy because it runs later, inside
    // edited_copy, when the parameters of the outer one no longer exist.
    const auto flip = [](std::size_t offset, char value) {
        return [offset, value](std::string& b) { b[offset] = value; };
    };
    const std::string wrong_class = edited_copy(dir, "class.so", flip(EI_CLASS, ELFCLASS32));
    // Swaps to whichever of the two machines the library was not built for, so the copy is foreign
    // on an x86-64 host and on an AArch64 one alike. The field goes through memcpy because the
    // string promises no alignment for wider types.
    const std::string wrong_machine = edited_copy(dir, "machine.so", [](std::string& b) {
        std::uint16_t m = 0;
        std::memcpy(&m, &b[offsetof(Elf64_Ehdr, e_machine)], sizeof m);
        m = m == EM_X86_64 ? EM_AARCH64 : EM_X86_64;
        std::memcpy(&b[offsetof(Elf64_Ehdr, e_machine)], &m, sizeof m);
    });
    // Class and machine stay valid here, so the file type alone is left as a reason to refuse the
    // copy.
    const std::string executable = edited_copy(dir, "exec.so", [](std::string& b) {
        const std::uint16_t t = ET_EXEC;
        std::memcpy(&b[offsetof(Elf64_Ehdr, e_type)], &t, sizeof t);
    });
    // The dynamic section's string table far outside the file: the file
    // check passes, the dynamic loader faults.
    const std::string damaged = edited_copy(dir, "damaged.so", [](std::string& b) {
        Elf64_Ehdr eh;
        std::memcpy(&eh, b.data(), sizeof eh);
        // Program headers are read at e_phoff + k * sizeof ph, which relies on the entries having
        // the size of Elf64_Phdr, as in a normal 64-bit library.
        for (std::size_t k = 0; k < eh.e_phnum; ++k) {
            Elf64_Phdr ph;
            std::memcpy(&ph, b.data() + eh.e_phoff + k * sizeof ph, sizeof ph);
            // The segment type is tested in the loop condition, so a segment other than PT_DYNAMIC
            // gets no pass at all. The bound admits an entry only if it fits wholly within the
            // segment's bytes in the file.
            for (std::size_t off = ph.p_offset;
                 ph.p_type == PT_DYNAMIC && off + sizeof(Elf64_Dyn) <= ph.p_offset + ph.p_filesz; off += sizeof(Elf64_Dyn)) {
                Elf64_Dyn d;
                std::memcpy(&d, b.data() + off, sizeof d);
                if (d.d_tag == DT_STRTAB) {
                    d.d_un.d_ptr = 0x7fff00000000ULL;
                    std::memcpy(&b[off], &d, sizeof d);
                }
            }
        }
    });
    // A plain blocking open of a FIFO for reading waits for a writer, and none ever comes here.
    testing_support::make_fifo(dir.file("fifo.so"));
    fs::create_directories(dir.path() / "dir.so");
    const std::string last_slot = std::to_string(DQ_OUTPUT_SLOTS - 1);
    // The message is a fragment to search for, not the full text, so some rows pin the whole
    // reason and others just the signal.
    const struct {
        std::string path;
        std::string message;
    } cases[] = {
        {dir.file("missing.so"), "no such file"},
        {dir.file("dir.so"), "is a directory"},
        {dir.file("fifo.so"), "not a regular file"},
        {text, "not a loadable library: not an ELF file"},
        {wrong_class, "not a loadable library: a 32-bit ELF file, and this program is 64-bit"},
        {wrong_machine, "not a loadable library: built for another machine"},
        {executable, "not a loadable library: an ELF file, but not a shared object"},
        {DQ_NO_EXPORT_PATH, "the library does not export 'simuser'"},
        {damaged, "loading it crashed a child process with SIGSEGV (invalid memory access), in the dynamic loader"},
        {DQ_MISBEHAVING_CRASH_ON_LOAD, "loading it crashed a child process with SIGSEGV"},
        {DQ_MISBEHAVING_EXIT_ON_LOAD, "a child process that loaded it ended with status 3"},
        {DQ_MISBEHAVING_HANG_ON_LOAD, "loading it did not finish within 1 s in a child process"},
        {DQ_MISBEHAVING_SEGV_ON_CALL, "its entry 'simuser' crashed on a first test call (t = 0 s) in a child process, "
                                      "with SIGSEGV (invalid memory access)"},
        {DQ_MISBEHAVING_BUS_ON_CALL, "crashed on a first test call (t = 0 s) in a child process, with SIGBUS"},
        {DQ_MISBEHAVING_FPE_ON_CALL, "with SIGFPE"},
        {DQ_MISBEHAVING_ABORT_ON_CALL, "with SIGABRT"},
        {DQ_MISBEHAVING_HANG_ON_CALL, "a first test call of its entry did not finish within 1 s"},
        {DQ_MISBEHAVING_WRITE_PAST_OUTPUTS,
         "on a first test call its entry wrote beyond its last output slot " + last_slot + " (1 slot past the vector)"},
        {DQ_MISBEHAVING_WRITE_BEFORE_OUTPUTS, "on a first test call its entry wrote before its first output slot"},
        {DQ_MISBEHAVING_WRITE_INPUTS, "on a first test call its entry wrote into its input slot 2 (ib)"},
    };
    loader::probe_options o;
    // The two hanging rows expect "within 1 s" in their message, so this limit and those texts
    // must change together.
    o.timeout_ms = 1000;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const std::string message = probe_error(c.path, o);
        // Both searches fail on an empty message, so a library that wrongly passes its trial is
        // reported here too.
        EXPECT_NE(message.find("cannot load block '" + c.path + "': "), std::string::npos) << message;
        EXPECT_NE(message.find(c.message), std::string::npos) << message;
    }
}

// Every truncated copy fails the file check; loaded without it, truncated
// copies kill the loading process with SIGBUS, which the trial survives.
TEST(BlockProbe, RefusesEveryTruncatedCopy)
{
    const scratch_dir dir("block_probe");
    const std::string whole = library_bytes();
    const std::string path = dir.write("cut.so", whole);
    // The decrement happens in the test, so the body sees size - 1 down to 0 and never the full
    // length; a 3-byte file would be tried at 2, 1 and 0. Going downwards lets one file be cut
    // shorter each time without rewriting it.
    for (std::size_t length = whole.size(); length-- > 0;) {
        fs::resize_file(path, length);
        try {
            loader::check_library_file(path);
            // Reached only when the check returns normally, which for a cut copy is the failure.
            ADD_FAILURE() << "a copy of " << length << " of " << whole.size() << " bytes passed the check";
        } catch (const loader::block_load_error& e) {
            const std::string m = e.what();
            if (m.find("cannot load block '" + path + "': not a loadable library: ") == std::string::npos) {
                ADD_FAILURE() << length << " bytes: " << m;
            }
        }
    }
    std::map<std::string, int> outcomes;
    loader::probe_options unchecked;
    // With the file check on, these copies would be refused before the dynamic loader saw them,
    // and no child would get as far as SIGBUS.
    unchecked.check_file = false;
    unchecked.timeout_ms = 5000;
    // The integer step is 11288 / 19 = 594, giving 20 lengths from 1000 to 12286; the next, 12880,
    // is over the limit. The printed text below states that count and range.
    for (std::size_t length = 1000; length <= 12288; length += (12288 - 1000) / 19) {
        {
            // The inner block closes the stream, so the bytes are in the file before the probe
            // opens it. The library must be longer than 12286 bytes: min would otherwise write it
            // whole, and the copy would load.
            std::ofstream f(path, std::ios::binary | std::ios::trunc);
            f.write(whole.data(), static_cast<std::streamsize>(std::min(length, whole.size())));
        }
        const std::string m = probe_error(path, unchecked);
        EXPECT_NE(m, "") << length << " bytes loaded";
        // SIGBUS is tested first because the plain "SIG" search would match it as well.
        outcomes[m.find("SIGBUS") != std::string::npos ? "SIGBUS in the child"
                 : m.find("SIG") != std::string::npos  ? "another signal in the child"
                                                       : "the dynamic loader refused it"]++;
    }
    for (const auto& [what, n] : outcomes) {
        std::cout << "truncated copies loaded unchecked, 20 lengths from 1000 to 12288 bytes: " << n << " " << what
                  << "\n";
    }
    // Indexing a missing key inserts a zero, so a run without any SIGBUS fails this comparison
    // instead of throwing.
    EXPECT_GT(outcomes["SIGBUS in the child"], 0) << "no truncation made the dynamic loader fault";
}

// Copies with random bytes written into them: each is refused with a
// message or passes its trial; whatever a copy does, this process goes on.
TEST(BlockProbe, SurvivesCopiesWithRandomBytes)
{
    const scratch_dir dir("block_probe");
    const std::string whole = library_bytes();
    std::map<std::string, int> outcomes;
    loader::probe_options o;
    o.timeout_ms = 5000;
    constexpr int COPIES = 200;
    constexpr int BYTES_PER_COPY = 32;
    for (int seed = 1; seed <= COPIES; ++seed) {
        // The generator is seeded with the copy's number, so a seed named in a failure gives the
        // same bytes again as long as the library is unchanged.
        std::mt19937 rng(static_cast<std::mt19937::result_type>(seed));
        std::string bytes = whole;
        for (int k = 0; k < BYTES_PER_COPY; ++k) {
            // Two draws per byte, one for the value and one for the position. Positions can
            // repeat, so a copy has at most 32 changed bytes.
            bytes[rng() % bytes.size()] = static_cast<char>(rng() & 0xff);
        }
        const std::string path = dir.write("random-" + std::to_string(seed) + ".so", bytes);
        const std::string m = probe_error(path, o);
        // Passing the trial is acceptable, since the random bytes may land where nothing reads
        // them; a refusal must still name the file.
        if (!m.empty() && m.find("cannot load block '" + path + "': ") == std::string::npos) {
            ADD_FAILURE() << "seed " << seed << ": " << m;
        }
        // The first match wins. The groups are recognized by the wording of the messages, so a
        // reworded one falls silently into the last group; the counts are printed, not checked one
        // by one.
        const char* what = m.empty()                                           ? "passed the trial"
                           : m.find(" with SIG") != std::string::npos          ? "ended the child with a signal"
                           : m.find("did not finish") != std::string::npos     ? "hung the child"
                           : m.find("not a loadable library: it is") != std::string::npos ||
                                   m.find("not an ELF") != std::string::npos ||
                                   m.find("ELF file") != std::string::npos || m.find("another machine") != std::string::npos
                               ? "refused by the file check"
                               : "refused by the loader or the trial call";
        outcomes[what]++;
        fs::remove(path);
    }
    int total = 0;
    for (const auto& [what, n] : outcomes) {
        std::cout << "copies with " << BYTES_PER_COPY << " random bytes: " << n << " of " << COPIES << " " << what
                  << "\n";
        total += n;
    }
    // Every seed adds one to exactly one group, so the sum confirms that all 200 were classified.
    EXPECT_EQ(total, COPIES);
}

}  // namespace
