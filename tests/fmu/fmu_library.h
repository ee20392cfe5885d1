// An FMU binary loaded as an importer loads it: dlopen by path, every
// function of the standard's export list resolved by name with dlsym.
#pragma once

#include <dlfcn.h>

#include <stdexcept>
#include <string>

#include "fmu/fmi2.h"
#include "fmu/fmi3.h"

namespace fmu_test {

struct fmi3_functions {
#define DQ_FMI3_POINTER(Name) fmi3##Name##TYPE* Name = nullptr;
    DQ_FMI3_FUNCTIONS(DQ_FMI3_POINTER)
#undef DQ_FMI3_POINTER
};

struct fmi2_functions {
#define DQ_FMI2_POINTER(Name) fmi2##Name##TYPE* Name = nullptr;
    DQ_FMI2_FUNCTIONS(DQ_FMI2_POINTER)
#undef DQ_FMI2_POINTER
};

// Throws std::runtime_error when the file does not load or lacks a function.
template <typename Functions>
class fmu_library {
public:
    explicit fmu_library(const std::string& path) : handle_(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL))
    {
        if (handle_ == nullptr) {
            throw std::runtime_error("cannot load " + path + ": " + dlerror());
        }
        try {
            resolve(functions_);
        } catch (...) {
            dlclose(handle_);
            throw;
        }
    }
    fmu_library(const fmu_library&) = delete;
    fmu_library& operator=(const fmu_library&) = delete;
    ~fmu_library() { dlclose(handle_); }

    const Functions& operator*() const { return functions_; }
    const Functions* operator->() const { return &functions_; }

private:
    template <typename F>
    void bind(F*& pointer, const char* name)
    {
        pointer = reinterpret_cast<F*>(dlsym(handle_, name));
        if (pointer == nullptr) {
            throw std::runtime_error(std::string("the FMU binary does not export ") + name);
        }
    }

    void resolve(fmi3_functions& f)
    {
#define DQ_FMI3_BIND(Name) bind(f.Name, "fmi3" #Name);
        DQ_FMI3_FUNCTIONS(DQ_FMI3_BIND)
#undef DQ_FMI3_BIND
    }

    void resolve(fmi2_functions& f)
    {
#define DQ_FMI2_BIND(Name) bind(f.Name, "fmi2" #Name);
        DQ_FMI2_FUNCTIONS(DQ_FMI2_BIND)
#undef DQ_FMI2_BIND
    }

    void* handle_;
    Functions functions_;
};

using fmi3_library = fmu_library<fmi3_functions>;
using fmi2_library = fmu_library<fmi2_functions>;

}  // namespace fmu_test
