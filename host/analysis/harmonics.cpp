#include "host/analysis/harmonics.h"

#include <cmath>
#include <complex>
#include <limits>
#include <vector>

#include "host/analysis/fourier.h"
#include "host/trace/block_frame.h"

namespace host {

namespace {

const double NaN = std::numeric_limits<double>::quiet_NaN();

double thd_of(const std::vector<std::complex<double>>& sums)
{
    const double fundamental = std::abs(sums[0]);
    double rest = 0.0;
    for (std::size_t h = 1; h < sums.size(); ++h) {
        rest += std::norm(sums[h]);
    }
    return fundamental > 0.0 ? 100.0 * std::sqrt(rest) / fundamental : NaN;
}

}  // namespace

phase_harmonics analyse_phases(const double* t, const double* ia, const double* ib, const double* ic, std::size_t n,
                               unsigned threads)
{
    phase_harmonics out{{NaN, NaN, NaN}, NaN, NaN};
    if (n < 2) {
        return out;
    }
    std::vector<std::vector<std::complex<double>>> sums;
    const double* ys[3] = {ia, ib, ic};
    fourier_integrals(t, n, ys, 3, OMEGA, THD_HIGHEST, sums, threads);
    for (int p = 0; p < 3; ++p) {
        out.thd[p] = thd_of(sums[static_cast<std::size_t>(p)]);
    }
    const double scale = 2.0 / (t[n - 1] - t[0]);
    const std::complex<double> a = std::polar(1.0, 2.0 * PI / 3.0);
    const std::complex<double> pa = sums[0][0] * scale, pb = sums[1][0] * scale, pc = sums[2][0] * scale;
    out.positive_sequence = std::abs((pa + a * pb + a * a * pc) / 3.0);
    out.negative_sequence = std::abs((pa + a * a * pb + a * pc) / 3.0);
    return out;
}

}  // namespace host
