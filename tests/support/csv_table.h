// A converter_sim CSV read back: the header's column names and every row's
// doubles, parsed with std::from_chars (the exact inverse of the writer's
// shortest text).
#pragma once

#include <charconv>
#include <cstddef>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace testing_support {

// Turns CSV text into numbers that are looked up by row index and column name. read_csv takes the
// first line as the header, splits the rest with split_csv_line and throws at the first row that
// does not fit, so in a returned table a column index is valid in each row. at throws
// std::out_of_range for an unknown name but does not check the row number.
struct csv_table {
    std::vector<std::string> names;
    std::map<std::string, std::size_t> column;  // by name, units included
    std::vector<std::vector<double>> rows;

    double at(std::size_t row, const std::string& name) const { return rows[row][column.at(name)]; }
};

// No quoting is understood. An empty cell in the middle is kept, but one after a final comma is
// dropped: "1,2," gives two cells, and an empty line gives none.
inline std::vector<std::string> split_csv_line(const std::string& line)
{
    std::vector<std::string> cells;
    std::stringstream ss(line);
    std::string cell;
    while (std::getline(ss, cell, ',')) {
        cells.push_back(cell);
    }
    return cells;
}

inline csv_table read_csv(std::istream& in)
{
    csv_table t;
    std::string line;
    if (!std::getline(in, line)) {
        throw std::runtime_error("CSV without a header");
    }
    t.names = split_csv_line(line);
    for (std::size_t k = 0; k < t.names.size(); ++k) {
        // If a name occurs twice, the later column wins.
        t.column[t.names[k]] = k;
    }
    while (std::getline(in, line)) {
        const std::vector<std::string> cells = split_csv_line(line);
        if (cells.size() != t.names.size()) {
            throw std::runtime_error("CSV row of " + std::to_string(cells.size()) + " cells: " + line);
        }
        std::vector<double> row(cells.size());
        for (std::size_t k = 0; k < cells.size(); ++k) {
            const char* end = cells[k].data() + cells[k].size();
            const std::from_chars_result r = std::from_chars(cells[k].data(), end, row[k]);
            // Both tests are needed: from_chars stops quietly at the first character it cannot
            // use, so "1.5x" parses without an error but leaves r.ptr before end.
            if (r.ec != std::errc() || r.ptr != end) {
                throw std::runtime_error("not a number in the CSV: '" + cells[k] + "'");
            }
        }
        t.rows.push_back(std::move(row));
    }
    return t;
}

inline csv_table read_csv_file(const std::string& path)
{
    // A file that cannot be opened shows up as the missing-header exception.
    std::ifstream in(path, std::ios::binary);
    return read_csv(in);
}

}  // namespace testing_support
