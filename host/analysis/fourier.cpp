#include "host/analysis/fourier.h"

#include <cfloat>
#include <cmath>
#include <memory>
#include <stdexcept>

namespace host {

namespace {

constexpr std::size_t H = MAX_HARMONICS;  // harmonics always worked out, 1..H
constexpr double SERIES_LIMIT = 0.1;      // below this theta, A(theta) from its series
// Two segments are of one length when their lengths differ by no more than
// this many units of rounding of the later time: t[k + 1] - t[k] of samples
// at k * step varies by up to two roundings of each time.
constexpr double TIME_ROUNDING = 8.0 * DBL_EPSILON;
// Samples of a run of one segment length between two phases worked out
// from the time: the products in between drift by at most this many
// roundings of a time (about 1e-9 rad at the 50th harmonic at 200 s).
constexpr std::size_t ANCHOR_EVERY = 64;
constexpr std::size_t GROUP = 4;  // samples of a run added to the sums in one pass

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

// One segment length dt, for every harmonic: dt A(h omega dt) and the
// step of the phase, e^{-j h omega dt}.
struct segment {
    double dt = 0.0;
    double a_re[H] = {}, a_im[H] = {};
    double rot_re[H] = {}, rot_im[H] = {};
};

void fill(segment& s, double dt, double omega)
{
    s.dt = dt;
    powers(omega * dt, s.rot_re, s.rot_im);
    for (std::size_t h = 0; h < H; ++h) {
        double a_re, a_im;
        start_weight(static_cast<double>(h + 1) * omega * dt, s.rot_re[h], s.rot_im[h], a_re, a_im);
        s.a_re[h] = dt * a_re;
        s.a_im[h] = dt * a_im;
    }
}

// The direct sum over the samples of C channels: f[h], the weight of
// sample k times e^{-j h omega t_k}, is shared by the channels.
template <std::size_t C>
class direct_sum {
public:
    direct_sum(const strided_samples& s, double omega) : s_(s), omega_(omega)
    {
        for (std::size_t c = 0; c < C; ++c) {
            for (std::size_t h = 0; h < H; ++h) {
                acc_re_[c][h] = acc_im_[c][h] = 0.0;
            }
        }
    }

    void add_to(fourier_sums& sums)
    {
        const segment* prev = nullptr;  // [t[k - 1], t[k]]
        bool run = false;               // f_ holds the factor of sample k - 1, between two segments of prev's length
        std::size_t since_anchor = 0;
        for (std::size_t k = 0; k < s_.n; ++k) {
            const segment* next = next_segment(k, prev);
            double scale = 1.0;
            if (prev && prev == next) {
                // weight (dt_prev + dt_next) Re(A): 2 dt Re(A) with y scaled
                scale = (t(k + 1) - t(k - 1)) / (2.0 * next->dt);
                if (run && since_anchor + GROUP <= ANCHOR_EVERY && group_follows(k, *next)) {
                    add_group(k, *next);
                    since_anchor += GROUP;
                    k += GROUP - 1;
                    continue;
                }
                if (run && since_anchor < ANCHOR_EVERY) {
                    rotate(*next);
                    ++since_anchor;
                } else {
                    anchor(k, *next, *next, true);
                    since_anchor = 1;
                }
                run = true;
            } else {
                anchor(k, prev ? *prev : NO_SEGMENT, next ? *next : NO_SEGMENT, false);
                run = false;
            }
            accumulate(k, scale);
            prev = next;
        }
        for (std::size_t c = 0; c < C; ++c) {
            std::vector<std::complex<double>>& out = sums[c];
            for (std::size_t h = 0; h < out.size(); ++h) {
                out[h] += std::complex<double>(acc_re_[c][h], acc_im_[c][h]);
            }
        }
    }

private:
    static const segment NO_SEGMENT;  // weights 0: the side of an end sample without a segment

    double t(std::size_t k) const { return s_.t[k * s_.stride]; }

    // The segment [t[k], t[k + 1]]: prev when of the same length, else the
    // other table filled anew; nullptr for the last sample.
    const segment* next_segment(std::size_t k, const segment* prev)
    {
        if (k + 1 >= s_.n) {
            return nullptr;
        }
        const double t1 = t(k + 1);
        const double dt = t1 - t(k);
        if (prev && std::fabs(dt - prev->dt) <= TIME_ROUNDING * std::fabs(t1)) {
            return prev;
        }
        segment* spare = prev == &tables_[0] ? &tables_[1] : &tables_[0];
        fill(*spare, dt, omega_);
        return spare;
    }

    // Whether samples k + 1 .. k + GROUP - 1 lie between two segments of
    // s's length, as sample k does.
    bool group_follows(std::size_t k, const segment& s) const
    {
        if (k + GROUP >= s_.n) {
            return false;
        }
        for (std::size_t i = k + 1; i < k + GROUP; ++i) {
            const double t1 = t(i + 1);
            if (!(std::fabs(t1 - t(i) - s.dt) <= TIME_ROUNDING * std::fabs(t1))) {
                return false;
            }
        }
        return true;
    }

    // Samples k .. k + GROUP - 1 of a run: rotate() and accumulate() for
    // each, the sums read and written once.
    void add_group(std::size_t k, const segment& s)
    {
        double y[GROUP][C];
        for (std::size_t i = 0; i < GROUP; ++i) {
            const double scale = (t(k + i + 1) - t(k + i - 1)) / (2.0 * s.dt);
            for (std::size_t c = 0; c < C; ++c) {
                y[i][c] = s_.y[c][(k + i) * s_.stride] * scale;
            }
        }
        for (std::size_t h = 0; h < H; ++h) {
            double r[GROUP], im[GROUP];
            double fr = f_re_[h], fi = f_im_[h];
            for (std::size_t i = 0; i < GROUP; ++i) {
                const double next_r = fr * s.rot_re[h] - fi * s.rot_im[h];
                const double next_i = fr * s.rot_im[h] + fi * s.rot_re[h];
                fr = r[i] = next_r;
                fi = im[i] = next_i;
            }
            f_re_[h] = fr;
            f_im_[h] = fi;
            for (std::size_t c = 0; c < C; ++c) {
                double sum_r = y[0][c] * r[0], sum_i = y[0][c] * im[0];
                for (std::size_t i = 1; i < GROUP; ++i) {
                    sum_r += y[i][c] * r[i];
                    sum_i += y[i][c] * im[i];
                }
                acc_re_[c][h] += sum_r;
                acc_im_[c][h] += sum_i;
            }
        }
    }

    // f = (dt_prev conj(A(prev)) + dt_next A(next)) e^{-j h omega t[k]};
    // between two segments of one length, the real 2 dt Re(A).
    void anchor(std::size_t k, const segment& prev, const segment& next, bool even)
    {
        double e_re[H], e_im[H];
        powers(omega_ * t(k), e_re, e_im);
        for (std::size_t h = 0; h < H; ++h) {
            const double w_re = prev.a_re[h] + next.a_re[h];
            const double w_im = even ? 0.0 : next.a_im[h] - prev.a_im[h];
            f_re_[h] = w_re * e_re[h] - w_im * e_im[h];
            f_im_[h] = w_re * e_im[h] + w_im * e_re[h];
        }
    }

    // f of the sample before times e^{-j h omega dt}.
    void rotate(const segment& s)
    {
        for (std::size_t h = 0; h < H; ++h) {
            const double r = f_re_[h] * s.rot_re[h] - f_im_[h] * s.rot_im[h];
            const double i = f_re_[h] * s.rot_im[h] + f_im_[h] * s.rot_re[h];
            f_re_[h] = r;
            f_im_[h] = i;
        }
    }

    void accumulate(std::size_t k, double scale)
    {
        for (std::size_t c = 0; c < C; ++c) {
            const double y = s_.y[c][k * s_.stride] * scale;
            for (std::size_t h = 0; h < H; ++h) {
                acc_re_[c][h] += y * f_re_[h];
                acc_im_[c][h] += y * f_im_[h];
            }
        }
    }

    strided_samples s_;
    double omega_;
    segment tables_[2];
    double f_re_[H] = {}, f_im_[H] = {};
    double acc_re_[C][H], acc_im_[C][H];
};

template <std::size_t C>
const segment direct_sum<C>::NO_SEGMENT{};

template <std::size_t C>
void add_sums(const strided_samples& s, double omega, fourier_sums& sums)
{
    direct_sum<C> sum(s, omega);
    sum.add_to(sums);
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
