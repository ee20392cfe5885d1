#include "host/analysis/fourier.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <memory>
#include <stdexcept>

namespace host {

namespace {

constexpr std::size_t H = MAX_HARMONICS;  // harmonics always worked out, 1..H
constexpr double SERIES_LIMIT = 0.1;      // below this theta, A(theta) from its series
constexpr double SAME_LENGTH = 1e-9;      // relative difference under which two segments share their tables
// Two segments also share their tables when their lengths differ by no more
// than this many units of rounding of the later time: t[k + 1] - t[k] of
// samples at k * step varies by up to two roundings of each time.
constexpr double TIME_ROUNDING = 8.0 * DBL_EPSILON;
constexpr std::size_t MOMENTS = 17;       // moments of an evenly spaced block: 0.7^17 / 17! < 1e-17
constexpr double MAX_PHASE = 0.7;         // [rad] largest h omega U of a block
constexpr std::size_t MAX_BLOCK = 128;    // samples of a block at most
constexpr std::size_t MIN_BLOCK = 8;      // fewer: the samples are taken one by one

// A(theta) from e^{-j theta}: its series below SERIES_LIMIT (where the
// closed form cancels), else (e^{-j theta} - 1 + j theta) / (-theta^2).
void start_weight(double theta, double e_re, double e_im, double& a_re, double& a_im)
{
    if (std::fabs(theta) < SERIES_LIMIT) {
        // 1/2! - theta^2/4! + theta^4/6! - theta^6/8!,  -theta/3! + theta^3/5! - theta^5/7! + theta^7/9!
        const double t2 = theta * theta;
        a_re = 0.5 - t2 / 24.0 + t2 * t2 / 720.0 - t2 * t2 * t2 / 40320.0;
        a_im = -theta / 6.0 + theta * t2 / 120.0 - theta * t2 * t2 / 5040.0 + theta * t2 * t2 * t2 / 362880.0;
        return;
    }
    const double k = -1.0 / (theta * theta);
    a_re = (e_re - 1.0) * k;
    a_im = (e_im + theta) * k;
}

// e^{-j h x} for h = 1..H, by repeated multiplication.
void powers(double x, double* re, double* im)
{
    const double c1 = std::cos(x), s1 = -std::sin(x);
    double r = c1, i = s1;
    for (std::size_t h = 0; h < H; ++h) {
        re[h] = r;
        im[h] = i;
        const double next_r = r * c1 - i * s1;
        const double next_i = r * s1 + i * c1;
        r = next_r;
        i = next_i;
    }
}

// What every harmonic needs of one segment length, and the block of evenly
// spaced samples of that length.
struct segment_table {
    double dt = -1.0;
    double w_re[H] = {}, w_im[H] = {};  // dt A(h omega dt)
    double even_w[H] = {};              // 2 dt Re(A): the weight between two such segments
    std::size_t block = 0;              // samples per block; 0: none (segments too long)
    bool block_ready = false;           // the block's tables below filled in (when a block first needs them)
    double half = 0.0;                  // [s] U, half the block's length
    double u_power[MAX_BLOCK][MOMENTS] = {};  // u_i^m of sample i of a block
    // (-j h omega U)^m / m!: real for even m, imaginary for odd m (one part each)
    double g[MOMENTS][H] = {};
};

// The most samples of length dt a block can have: H omega (b - 1) dt / 2 <= MAX_PHASE.
std::size_t block_length(double dt, double omega)
{
    const double most = 2.0 * MAX_PHASE / (static_cast<double>(H) * omega * dt) + 1.0;
    const std::size_t b = most >= static_cast<double>(MAX_BLOCK) ? MAX_BLOCK : static_cast<std::size_t>(most);
    return b >= MIN_BLOCK ? b : 0;
}

void fill_block(segment_table& s, double omega)
{
    s.block_ready = true;
    const double mid = 0.5 * static_cast<double>(s.block - 1);
    s.half = mid * s.dt;
    for (std::size_t i = 0; i < s.block; ++i) {
        const double u = (static_cast<double>(i) - mid) / mid;
        double p = 1.0;
        for (std::size_t m = 0; m < MOMENTS; ++m) {
            s.u_power[i][m] = p;
            p = p * u;
        }
    }
    for (std::size_t h = 0; h < H; ++h) {
        const double x = static_cast<double>(h + 1) * omega * s.half;
        // (-j x)^m / m!: 1, -j x, -x^2/2, j x^3/6, x^4/24, ...
        double mag = 1.0;
        for (std::size_t m = 0; m < MOMENTS; ++m) {
            const double sign = (m % 4 == 1 || m % 4 == 2) ? -1.0 : 1.0;
            s.g[m][h] = sign * mag;
            mag = mag * x / static_cast<double>(m + 1);
        }
    }
}

void fill(segment_table& s, double dt, double omega)
{
    s.dt = dt;
    const double phi = omega * dt;
    double rot_re[H], rot_im[H];
    powers(phi, rot_re, rot_im);
    for (std::size_t h = 0; h < H; ++h) {
        double a_re, a_im;
        start_weight(static_cast<double>(h + 1) * phi, rot_re[h], rot_im[h], a_re, a_im);
        s.w_re[h] = dt * a_re;
        s.w_im[h] = dt * a_im;
        s.even_w[h] = 2.0 * s.w_re[h];
    }
    s.block = block_length(dt, omega);
    s.block_ready = false;
}

const segment_table NO_SEGMENT{};  // weights 0: the side of a window's end sample without a segment

// The sums of the samples of C channels. Evenly spaced samples (between two
// segments of one length whose tables have a block) are taken a block at a
// time through their moments; every other sample with its own weight and
// phase.
template <std::size_t C>
class sum_worker {
public:
    sum_worker(const strided_samples& s, double omega) : s_(s), omega_(omega) {}

    void operator()(fourier_sums& sums)
    {
        for (std::size_t c = 0; c < C; ++c) {
            std::fill(acc_re_[c], acc_re_[c] + H, 0.0);
            std::fill(acc_im_[c], acc_im_[c] + H, 0.0);
        }
        for (std::size_t k = 0; k < s_.n; ++k) {
            const segment_table* next = next_table(k);
            if (prev_ && prev_ == next && next->block > 0) {
                add_to_block(k, tables_[next == &tables_[1] ? 1 : 0]);
            } else {
                end_block();
                add_weighted(k, prev_ ? *prev_ : NO_SEGMENT, next ? *next : NO_SEGMENT);
            }
            prev_ = next;
        }
        end_block();
        for (std::size_t c = 0; c < C; ++c) {
            std::vector<std::complex<double>>& out = sums[c];
            for (std::size_t h = 0; h < out.size(); ++h) {
                out[h] += std::complex<double>(acc_re_[c][h], acc_im_[c][h]);
            }
        }
    }

private:
    double t(std::size_t k) const { return s_.t[k * s_.stride]; }
    double y(std::size_t c, std::size_t k) const { return s_.y[c][k * s_.stride]; }

    // The tables of segment [t[k], t[k + 1]], shared with the previous
    // segment when the two are of the same length; nullptr for the last sample.
    const segment_table* next_table(std::size_t k)
    {
        if (k + 1 >= s_.n) {
            return nullptr;
        }
        const double t1 = t(k + 1);
        const double dt = t1 - t(k);
        if (prev_ &&
            std::fabs(dt - prev_->dt) <= std::max(SAME_LENGTH * prev_->dt, TIME_ROUNDING * std::fabs(t1))) {
            return prev_;
        }
        segment_table* spare = prev_ == &tables_[0] ? &tables_[1] : &tables_[0];
        if (spare == block_) {
            end_block();
        }
        fill(*spare, dt, omega_);
        return spare;
    }

    void add_to_block(std::size_t k, segment_table& s)
    {
        if (block_ != &s || filled_ == s.block) {
            end_block();
            if (!s.block_ready) {
                fill_block(s, omega_);
            }
            block_ = &s;
            first_ = k;
        }
        ++filled_;
    }

    // The block's samples: weight 2 dt Re(A) times e^{-j h omega t_c} times
    // the moments' sum, t_c the middle of the whole block (filled or not).
    void end_block()
    {
        if (!block_) {
            return;
        }
        const segment_table& s = *block_;
        powers(omega_ * (t(first_) + s.half), e_re_, e_im_);
        for (std::size_t c = 0; c < C; ++c) {
            double moment[MOMENTS] = {};
            const double* yc = s_.y[c] + first_ * s_.stride;
            for (std::size_t i = 0; i < filled_; ++i) {
                const double yi = yc[i * s_.stride];
                for (std::size_t m = 0; m < MOMENTS; ++m) {
                    moment[m] += yi * s.u_power[i][m];
                }
            }
            double q_re[H] = {}, q_im[H] = {};
            for (std::size_t m = 0; m < MOMENTS; m += 2) {
                for (std::size_t h = 0; h < H; ++h) {
                    q_re[h] += s.g[m][h] * moment[m];
                }
            }
            for (std::size_t m = 1; m < MOMENTS; m += 2) {
                for (std::size_t h = 0; h < H; ++h) {
                    q_im[h] += s.g[m][h] * moment[m];
                }
            }
            for (std::size_t h = 0; h < H; ++h) {
                acc_re_[c][h] += s.even_w[h] * (e_re_[h] * q_re[h] - e_im_[h] * q_im[h]);
                acc_im_[c][h] += s.even_w[h] * (e_re_[h] * q_im[h] + e_im_[h] * q_re[h]);
            }
        }
        block_ = nullptr;
        filled_ = 0;
    }

    // y (dt_prev conj(A(prev)) + dt_next A(next)) e^{-j h omega t[k]}
    void add_weighted(std::size_t k, const segment_table& prev, const segment_table& next)
    {
        powers(omega_ * t(k), e_re_, e_im_);
        for (std::size_t h = 0; h < H; ++h) {
            const double w_re = prev.w_re[h] + next.w_re[h];
            const double w_im = next.w_im[h] - prev.w_im[h];
            f_re_[h] = w_re * e_re_[h] - w_im * e_im_[h];
            f_im_[h] = w_re * e_im_[h] + w_im * e_re_[h];
        }
        for (std::size_t c = 0; c < C; ++c) {
            const double yk = y(c, k);
            for (std::size_t h = 0; h < H; ++h) {
                acc_re_[c][h] += yk * f_re_[h];
                acc_im_[c][h] += yk * f_im_[h];
            }
        }
    }

    strided_samples s_;
    double omega_;
    segment_table tables_[2];
    const segment_table* prev_ = nullptr;
    const segment_table* block_ = nullptr;  // the table of the block being filled
    std::size_t first_ = 0, filled_ = 0;    // its first sample, samples in it
    double e_re_[H], e_im_[H];
    double f_re_[H], f_im_[H];
    double acc_re_[C][H], acc_im_[C][H];
};

template <std::size_t C>
void add_sums(const strided_samples& s, double omega, fourier_sums& sums)
{
    const auto worker = std::make_unique<sum_worker<C>>(s, omega);  // its tables are too large for the stack
    (*worker)(sums);
}

}  // namespace

void add_fourier_integrals(const strided_samples& s, double omega, fourier_sums& sums)
{
    const std::size_t channels = sums.size();
    if (channels < 1 || channels > 3) {
        throw std::invalid_argument("fourier integrals: 1 to 3 channels");
    }
    for (const auto& c : sums) {
        if (c.size() > H) {
            throw std::invalid_argument("fourier integrals: at most MAX_HARMONICS harmonics");
        }
    }
    if (s.n < 2) {
        return;
    }
    if (channels == 1) {
        add_sums<1>(s, omega, sums);
    } else if (channels == 2) {
        add_sums<2>(s, omega, sums);
    } else {
        add_sums<3>(s, omega, sums);
    }
}

void fourier_integrals(const double* t, std::size_t n, const double* const* ys, std::size_t channels, double omega,
                       int count, fourier_sums& sums)
{
    if (count < 1 || count > MAX_HARMONICS || channels < 1 || channels > 3) {
        throw std::invalid_argument("fourier_integrals: 1 to 3 channels, 1 to MAX_HARMONICS harmonics");
    }
    sums.assign(channels, std::vector<std::complex<double>>(static_cast<std::size_t>(count)));
    strided_samples s{t, {ys[0], channels > 1 ? ys[1] : nullptr, channels > 2 ? ys[2] : nullptr}, 1, n};
    add_fourier_integrals(s, omega, sums);
}

}  // namespace host
