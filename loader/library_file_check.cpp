/*
 * Refuses a block library by what its file alone shows, cheapest test first: the file's type, its
 * size, the ELF identification bytes, the match with the running program, then the tables that the
 * ELF header points to. Every refusal goes through one helper that throws, so a check that returns
 * normally has passed all that came before it. The order matters: the class and byte order must be
 * settled before the header fields are read through host structs. The layout check is a template
 * because the two ELF classes differ in field widths and struct sizes.
 */
#include "loader/library_file_check.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "loader/block_loader.h"

namespace loader {

namespace {

// Being noreturn, it lets each check below stand as a plain if with no return after it.
[[noreturn]] void fail(const std::string& path, const std::string& why)
{
    throw block_load_error("cannot load block '" + path + "': " + why);
}

// Owns one open descriptor and closes it on scope exit, which includes the throws from fail(). A
// negative value from a failed open is held but not closed, and copying is deleted so that no
// descriptor is closed twice.
class descriptor {
public:
    explicit descriptor(int fd) : fd_(fd) {}
    ~descriptor()
    {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    descriptor(const descriptor&) = delete;
    descriptor& operator=(const descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// The first bytes of this program's own file: its ELF class, byte order
// and machine are what a library must have to load here.
bool own_header(unsigned char (&ident)[EI_NIDENT], std::uint16_t& machine)
{
    const descriptor fd(::open("/proc/self/exe", O_RDONLY | O_CLOEXEC));
    unsigned char head[sizeof(Elf64_Ehdr)] = {};
    // Asking for 64 bytes but accepting 52, the size of the 32-bit header, lets a 32-bit program
    // pass too; the fields used below lie within the first 20 bytes.
    if (fd.get() < 0 || ::pread(fd.get(), head, sizeof head, 0) < static_cast<ssize_t>(sizeof(Elf32_Ehdr))) {
        return false;
    }
    std::memcpy(ident, head, EI_NIDENT);
    std::memcpy(&machine, head + offsetof(Elf64_Ehdr, e_machine), sizeof machine);  // same offset in both classes
    return true;
}

// start + count * size <= file size, without overflow.
bool inside(std::uint64_t start, std::uint64_t count, std::uint64_t size, std::uint64_t file)
{
    // Dividing instead of multiplying keeps the test itself from wrapping. With start 64, count 2
    // and size 56 the end is 176, so a file of 176 bytes passes and one of 175 does not. A size of
    // 0 skips the division, yet start must still not exceed the file size.
    if (size != 0 && count > (UINT64_MAX - start) / size) {
        return false;
    }
    return start + count * size <= file;
}

std::string bytes(std::uint64_t n)
{
    return std::to_string(n) + (n == 1 ? " byte" : " bytes");
}

template <typename Ehdr, typename Phdr, typename Shdr>
void check_layout(const std::string& path, int fd, std::uint64_t file)
{
    Ehdr eh{};
    // The 52-byte minimum tested by the caller does not cover the 64-bit header, so a 64-bit file
    // of 52 to 63 bytes is caught here by the short read.
    if (::pread(fd, &eh, sizeof eh, 0) != static_cast<ssize_t>(sizeof eh) || eh.e_ehsize != sizeof eh) {
        fail(path, "not a loadable library: its ELF header is cut short (the file has " + bytes(file) + ")");
    }
    if (eh.e_type != ET_DYN) {
        fail(path, "not a loadable library: an ELF file, but not a shared object (ELF type " +
                       std::to_string(eh.e_type) + ")");
    }
    // The entry size must equal the struct exactly, because the loop below steps by sizeof ph and
    // not by the declared size.
    if (eh.e_phnum == 0 || eh.e_phentsize != sizeof(Phdr) || !inside(eh.e_phoff, eh.e_phnum, sizeof(Phdr), file)) {
        fail(path, "not a loadable library: it is truncated or damaged, its program headers do not lie inside its " +
                       bytes(file));
    }
    bool loads = false;
    for (std::uint64_t k = 0; k < eh.e_phnum; ++k) {
        Phdr ph{};
        if (::pread(fd, &ph, sizeof ph, static_cast<off_t>(eh.e_phoff + k * sizeof ph)) != static_cast<ssize_t>(sizeof ph)) {
            fail(path, std::string("cannot read it: ") + std::strerror(errno));
        }
        if (ph.p_type == PT_LOAD) {
            loads = true;
            // The reverse is normal: memory beyond the file part of a segment is zero-filled, as
            // for .bss.
            if (ph.p_filesz > ph.p_memsz) {
                fail(path, "not a loadable library: a segment is larger in the file than in memory");
            }
        }
        if (ph.p_type != PT_NULL && !inside(ph.p_offset, 1, ph.p_filesz, file)) {
            fail(path, "not a loadable library: it is truncated, a segment reaches byte " +
                           std::to_string(ph.p_offset + ph.p_filesz) + " of a file of " + bytes(file));
        }
    }
    if (!loads) {
        fail(path, "not a loadable library: it has no loadable segment");
    }
    // Section headers are not needed to load a library, so a file stripped of them is accepted on
    // its segments alone.
    if (eh.e_shoff == 0 || eh.e_shnum == 0) {
        return;
    }
    if (eh.e_shentsize != sizeof(Shdr) || !inside(eh.e_shoff, eh.e_shnum, sizeof(Shdr), file)) {
        fail(path, "not a loadable library: it is truncated, its section headers do not lie inside its " + bytes(file));
    }
    for (std::uint64_t k = 0; k < eh.e_shnum; ++k) {
        Shdr sh{};
        if (::pread(fd, &sh, sizeof sh, static_cast<off_t>(eh.e_shoff + k * sizeof sh)) != static_cast<ssize_t>(sizeof sh)) {
            fail(path, std::string("cannot read it: ") + std::strerror(errno));
        }
        // SHT_NOBITS sections such as .bss occupy no file bytes, so their offset plus size may
        // rightly pass the end of the file.
        if (sh.sh_type != SHT_NOBITS && sh.sh_type != SHT_NULL && !inside(sh.sh_offset, 1, sh.sh_size, file)) {
            fail(path, "not a loadable library: it is truncated, a section reaches byte " +
                           std::to_string(sh.sh_offset + sh.sh_size) + " of a file of " + bytes(file));
        }
    }
}

const char* class_name(unsigned char c)
{
    return c == ELFCLASS32 ? "32-bit" : c == ELFCLASS64 ? "64-bit" : "unknown-class";
}

}  // namespace

void check_library_file(const std::string& path)
{
    struct stat named {};
    // Looking at the path before opening it keeps a FIFO or device from being opened at all.
    if (::stat(path.c_str(), &named) != 0) {
        fail(path, errno == ENOENT ? std::string("no such file") : std::string(std::strerror(errno)));
    }
    if (S_ISDIR(named.st_mode)) {
        fail(path, "is a directory, not a library file");
    }
    if (!S_ISREG(named.st_mode)) {
        fail(path, "not a regular file");
    }
    // The path may be swapped between stat and open: O_NONBLOCK keeps a FIFO put there from
    // blocking the open, and O_NOCTTY keeps a terminal from becoming the controlling one. The
    // inode and device comparison below then detects the swap.
    const descriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat st {};
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0) {
        fail(path, std::string("cannot read the file: ") + std::strerror(errno));
    }
    if (!S_ISREG(st.st_mode) || st.st_ino != named.st_ino || st.st_dev != named.st_dev) {
        fail(path, "the file changed while it was being opened");
    }
    const auto file = static_cast<std::uint64_t>(st.st_size);
    if (file > MAX_LIBRARY_BYTES) {
        fail(path, "the file has " + bytes(file) + ", more than a block library can have (at most " +
                       std::to_string(MAX_LIBRARY_BYTES >> 20) + " MiB): refused before it is read");
    }
    unsigned char ident[EI_NIDENT] = {};
    // An empty file ends here too, since it has fewer than the 16 identification bytes.
    if (file < EI_NIDENT || ::pread(fd.get(), ident, EI_NIDENT, 0) != EI_NIDENT ||
        std::memcmp(ident, ELFMAG, SELFMAG) != 0) {
        fail(path, "not a loadable library: not an ELF file");
    }
    if (file < sizeof(Elf32_Ehdr)) {
        fail(path, "not a loadable library: its ELF header is cut short (the file has " + bytes(file) + ")");
    }
    unsigned char own[EI_NIDENT] = {};
    std::uint16_t own_machine = 0;
    // If the program's own header cannot be read, own_machine stays 0 and both comparisons, this
    // one and the machine test below, are skipped instead of refusing every library.
    if (own_header(own, own_machine)) {
        if (ident[EI_CLASS] != own[EI_CLASS] || ident[EI_DATA] != own[EI_DATA]) {
            fail(path, std::string("not a loadable library: a ") + class_name(ident[EI_CLASS]) +
                           " ELF file, and this program is " + class_name(own[EI_CLASS]) +
                           (ident[EI_DATA] != own[EI_DATA] ? " of the other byte order" : ""));
        }
    }
    // Read in host byte order, which fits the file because a differing byte order was refused
    // above whenever the own header was known.
    std::uint16_t machine = 0;
    ::pread(fd.get(), &machine, sizeof machine, offsetof(Elf64_Ehdr, e_machine));
    if (own_machine != 0 && machine != own_machine) {
        fail(path, "not a loadable library: built for another machine (ELF machine " + std::to_string(machine) +
                       ", this program's is " + std::to_string(own_machine) + ")");
    }
    if (ident[EI_CLASS] == ELFCLASS64) {
        check_layout<Elf64_Ehdr, Elf64_Phdr, Elf64_Shdr>(path, fd.get(), file);
    } else if (ident[EI_CLASS] == ELFCLASS32) {
        check_layout<Elf32_Ehdr, Elf32_Phdr, Elf32_Shdr>(path, fd.get(), file);
    } else {
        fail(path, "not a loadable library: an ELF file of unknown class");
    }
}

}  // namespace loader
