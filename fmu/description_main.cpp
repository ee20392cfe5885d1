// dq_fmu_description: writes the texts of one FMU at build time.
//
//   dq_fmu_description --fmi 2|3 --model-description FILE --documentation FILE --exports FILE
//
// Each file is written to a temporary file beside it and renamed into
// place, so that a failed run leaves no half-written file.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>
#include <system_error>

#include "fmu/description.h"

namespace {

// Turns the command line into one options record, then generates three texts for the chosen FMI
// version and writes them one after another. parse finishes before any text is generated, so a bad
// command line leaves the disk untouched. write_file replaces each target on its own: when the
// second write fails, the first file is already the new one.
constexpr const char* USAGE =
    "usage: dq_fmu_description --fmi 2|3 --model-description FILE --documentation FILE --exports FILE";

struct options {
    // 0 stands for "not given"; parse turns it into 2 or 3 or throws.
    int fmi = 0;
    std::string model_description, documentation, exports;
};

options parse(int argc, char** argv)
{
    options o;
    // Flags and values come in pairs, hence the step of 2. With "--fmi 2 --exports", argc is 4 and
    // i reaches 3, so the value would be at 4 and the flag is refused.
    for (int i = 1; i < argc; i += 2) {
        const std::string flag = argv[i];
        if (i + 1 >= argc) {
            throw std::invalid_argument(flag + " needs a value");
        }
        const std::string value = argv[i + 1];
        if (flag == "--fmi") {
            if (value != "2" && value != "3") {
                throw std::invalid_argument("--fmi " + value + ": 2 or 3");
            }
            o.fmi = value == "2" ? 2 : 3;
        } else if (flag == "--model-description") {
            o.model_description = value;
        } else if (flag == "--documentation") {
            o.documentation = value;
        } else if (flag == "--exports") {
            o.exports = value;
        } else {
            throw std::invalid_argument("unknown option " + flag);
        }
    }
    // An empty value counts as a missing option. A repeated flag is accepted, and its last value
    // wins.
    if (o.fmi == 0 || o.model_description.empty() || o.documentation.empty() || o.exports.empty()) {
        throw std::invalid_argument("every option is needed");
    }
    return o;
}

void write_file(const std::string& path, const std::string& text)
{
    namespace fs = std::filesystem;
    const fs::path target(path);
    // A bare file name has no parent, and there is then no directory to create.
    if (target.has_parent_path()) {
        fs::create_directories(target.parent_path());
    }
    const fs::path temporary = target.string() + ".tmp";
    {
        // Binary mode keeps each "\n" as one byte on Windows too.
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << text;
        // Closing flushes the buffer, so a full disk may show only here; the stream is therefore
        // tested after close, not after the write.
        out.close();
        if (!out) {
            // The error_code overload does not throw on a failed removal, so the write error below
            // is the one reported.
            std::error_code ignored;
            fs::remove(temporary, ignored);
            throw std::runtime_error("cannot write " + temporary.string());
        }
    }
    std::error_code renamed;
    // The temporary file is in the target's own directory, so the rename normally stays within one
    // file system and needs no copy.
    fs::rename(temporary, target, renamed);
    if (renamed) {
        std::error_code ignored;
        fs::remove(temporary, ignored);
        throw std::runtime_error("cannot replace " + target.string() + ": " + renamed.message());
    }
}

}  // namespace

int main(int argc, char** argv)
{
    try {
        const options o = parse(argc, argv);
        write_file(o.model_description, fmu::model_description(o.fmi));
        write_file(o.documentation, fmu::documentation_page(o.fmi));
        write_file(o.exports, fmu::export_list(o.fmi));
        return 0;
    } catch (const std::invalid_argument& e) {
        // std::invalid_argument derives from std::exception, so its handler has to come first. It
        // alone prints the usage and gives exit code 2.
        std::cerr << "dq_fmu_description: " << e.what() << "\n" << USAGE << "\n";
        return 2;
    } catch (const std::exception& e) {
        std::cerr << "dq_fmu_description: " << e.what() << "\n";
        return 1;
    }
}
