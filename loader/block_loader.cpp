/*
 * Turns a path into a loaded library with its entry resolved: the file is checked, opened through
 * the platform's dynamic loader, and searched for the export name. open_fresh() sends a temporary
 * copy down the same route, because the dynamic loader gives a different file its own mapping and
 * so its own state. The resulting block_library is the single owner of the handle and of any copy
 * still to be deleted. Moves hand both over, and close() releases them.
 */
#include "loader/block_loader.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <utility>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

#include "dq_block_contract.h"

namespace loader {

namespace fs = std::filesystem;

const char* simuser_export_name()
{
    return DQ_SIMUSER_EXPORT_NAME;
}

namespace {

[[noreturn]] void fail(const std::string& path, const std::string& reason)
{
    throw block_load_error("cannot load block '" + path + "': " + reason);
}

// Runs before the platform's loader sees the path, so that common mistakes get a plain reason
// instead of a loader message. fs::status follows symbolic links, so a link to a regular file
// passes.
void check_file(const std::string& path)
{
    std::error_code ec;
    const fs::file_status st = fs::status(path, ec);
    if (ec || !fs::exists(st)) {
        fail(path, "no such file");
    }
    if (fs::is_directory(st)) {
        fail(path, "is a directory, not a library file");
    }
    // A device or a FIFO would block the open or never end.
    if (!fs::is_regular_file(st)) {
        fail(path, "not a regular file");
    }
    std::ifstream probe(path, std::ios::binary);
    if (!probe) {
        fail(path, std::string("cannot read the file: ") + std::strerror(errno));
    }
}

#if defined(_WIN32)
std::string last_error_text()
{
    // Read first, since later system calls may overwrite the thread's last error.
    const DWORD code = GetLastError();
    char* text = nullptr;
    // With ALLOCATE_BUFFER the system allocates the text and stores its address in `text`, hence
    // the cast of &text; LocalFree has to release it.
    FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                   nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string out = text ? text : "error " + std::to_string(code);
    if (text) {
        LocalFree(text);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ')) {
        out.pop_back();
    }
    return out;
}
#endif

void* open_handle(const std::string& path)
{
#if defined(_WIN32)
    // A bare file name would be searched for along the DLL search path (the
    // program's folder, the system folders); a block is always opened as the
    // file the caller named.
    std::error_code ec;
    fs::path file = fs::absolute(fs::path(path), ec);
    if (ec) {
        file = fs::path(path);
    }
    const std::wstring wide = file.wstring();
    HMODULE module = LoadLibraryW(wide.c_str());
    if (!module) {
        fail(path, "not a loadable library: " + last_error_text());
    }
    return reinterpret_cast<void*>(module);
#else
    // A name without a slash would be searched for on the library path; a
    // block is always opened as the file the caller named.
    std::string file = path;
    // "block.so" becomes "./block.so", while "lib/block.so" already holds a slash and stays as it
    // is.
    if (file.find('/') == std::string::npos) {
        file = "./" + file;
    }
    dlerror();
    // RTLD_NOW makes an unresolved symbol fail here rather than in the middle of a later call.
    // RTLD_LOCAL keeps the entry out of the global scope, so blocks that export the same name do
    // not bind to each other.
    void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = dlerror();
        fail(path, std::string("not a loadable library: ") + (why ? why : "unknown reason"));
    }
    return handle;
#endif
}

void close_handle(void* handle)
{
#if defined(_WIN32)
    FreeLibrary(reinterpret_cast<HMODULE>(handle));
#else
    dlclose(handle);
#endif
}

void* lookup(void* handle, const char* name)
{
#if defined(_WIN32)
    FARPROC sym = GetProcAddress(reinterpret_cast<HMODULE>(handle), name);
    return reinterpret_cast<void*>(sym);
#else
    dlerror();
    return dlsym(handle, name);
#endif
}

simuser_fn resolve(void* handle)
{
    return reinterpret_cast<simuser_fn>(lookup(handle, simuser_export_name()));
}

// The process id separates processes and the atomic counter separates calls within one, so no two
// live copies share a name: the first copy of out/block.so in process 812 is
// dqblock-812-0-block.so. A file left from an earlier process with the same id is overwritten.
std::string private_copy_of(const std::string& path)
{
    static std::atomic<unsigned> counter{0};
#if defined(_WIN32)
    const unsigned long pid = GetCurrentProcessId();
#else
    const long pid = static_cast<long>(getpid());
#endif
    const fs::path source(path);
    const fs::path target = fs::temp_directory_path() /
        ("dqblock-" + std::to_string(pid) + "-" + std::to_string(counter++) + "-" + source.filename().string());
    std::error_code ec;
    fs::copy_file(source, target, fs::copy_options::overwrite_existing, ec);
    if (ec) {
        fail(path, "cannot make a private copy at '" + target.string() + "': " + ec.message());
    }
    return target.string();
}

}  // namespace

block_library block_library::open(const std::string& path)
{
    check_file(path);
    void* handle = open_handle(path);
    const simuser_fn entry = resolve(handle);
    // No block_library owns the handle yet, so it must be closed by hand before fail() throws.
    if (!entry) {
        close_handle(handle);
        fail(path, std::string("the library does not export '") + simuser_export_name() + "'");
    }
    return block_library(handle, entry, path, std::string());
}

block_library block_library::open_fresh(const std::string& path)
{
    check_file(path);
    const std::string copy = private_copy_of(path);
    try {
        block_library lib = open(copy);
        // path() is to name the caller's file, not the temporary copy.
        lib.path_ = path;
#if defined(_WIN32)
        lib.private_copy_ = copy;  // a loaded DLL cannot be deleted: removed when closed
#else
        // The loaded mapping stays valid without its file: removing the copy
        // now leaves nothing behind even if the process never closes it
        // (an _Exit, a crash, a signal).
        std::error_code ec;
        fs::remove(copy, ec);
#endif
        return lib;
    } catch (...) {
        // The error_code overload does not throw for a failed removal, so the load error is the
        // one that reaches the caller.
        std::error_code ec;
        fs::remove(copy, ec);
        throw;
    }
}

// A moved-from object has a null handle. It is caught here because dlsym may take a null handle as
// a request to search the whole process.
void* block_library::symbol(const char* name) const
{
    return handle_ ? lookup(handle_, name) : nullptr;
}

block_library::block_library(void* handle, simuser_fn entry, std::string path, std::string private_copy)
    : handle_(handle), entry_(entry), path_(std::move(path)), private_copy_(std::move(private_copy))
{
}

block_library::block_library(block_library&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)),
      entry_(std::exchange(other.entry_, nullptr)),
      path_(std::move(other.path_)),
      private_copy_(std::move(other.private_copy_))
{
    // A moved-from string has an unspecified value; left uncleared, the old object's destructor
    // could delete the file that now belongs to this one.
    other.private_copy_.clear();
}

block_library& block_library::operator=(block_library&& other) noexcept
{
    if (this != &other) {
        close();
        handle_ = std::exchange(other.handle_, nullptr);
        entry_ = std::exchange(other.entry_, nullptr);
        path_ = std::move(other.path_);
        private_copy_ = std::move(other.private_copy_);
        other.private_copy_.clear();
    }
    return *this;
}

block_library::~block_library()
{
    close();
}

// Unloads before deleting, since Windows refuses to delete a loaded DLL. Fields are reset on the
// way, so a second call does nothing. Entry pointers obtained earlier from simuser() are invalid
// after this.
void block_library::close() noexcept
{
    if (handle_) {
        close_handle(handle_);
        handle_ = nullptr;
        entry_ = nullptr;
    }
    if (!private_copy_.empty()) {
        std::error_code ec;
        fs::remove(private_copy_, ec);
        private_copy_.clear();
    }
}

}  // namespace loader
