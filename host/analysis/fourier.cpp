#include "host/analysis/fourier.h"

#include <algorithm>
#include <cmath>
#include <future>
#include <stdexcept>
#include <thread>

namespace host {

namespace {

constexpr std::size_t CHUNK = 16384;      // samples per chunk
constexpr std::size_t RESEED = 128;       // samples between exact evaluations of the phase factors
constexpr unsigned MAX_THREADS = 8;       // threads that work on one window's chunks at most
constexpr double SERIES_LIMIT = 0.1;      // below this theta, A(theta) from its series
constexpr double SAME_LENGTH = 1e-9;      // relative difference under which two segments share their tables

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

// What every harmonic needs of one segment length.
struct segment_table {
    double dt = -1.0;
    double rot_re[MAX_HARMONICS], rot_im[MAX_HARMONICS];  // e^{-j h omega dt}
    double w_re[MAX_HARMONICS], w_im[MAX_HARMONICS];      // dt A(h omega dt)
};

void fill(segment_table& s, double dt, double omega, int count)
{
    s.dt = dt;
    const double phi = omega * dt;
    const double c1 = std::cos(phi), s1 = -std::sin(phi);
    double re = c1, im = s1;
    for (int h = 0; h < count; ++h) {
        s.rot_re[h] = re;
        s.rot_im[h] = im;
        double a_re, a_im;
        start_weight(static_cast<double>(h + 1) * phi, re, im, a_re, a_im);
        s.w_re[h] = dt * a_re;
        s.w_im[h] = dt * a_im;
        const double next_re = re * c1 - im * s1;
        const double next_im = re * s1 + im * c1;
        re = next_re;
        im = next_im;
    }
}

// e^{-j h omega t} for h = 1..count.
void seed(double* e_re, double* e_im, double t, double omega, int count)
{
    const double c1 = std::cos(omega * t), s1 = -std::sin(omega * t);
    double re = c1, im = s1;
    for (int h = 0; h < count; ++h) {
        e_re[h] = re;
        e_im[h] = im;
        const double next_re = re * c1 - im * s1;
        const double next_im = re * s1 + im * c1;
        re = next_re;
        im = next_im;
    }
}

struct chunk_sums {
    std::vector<double> re, im;  // [channel * MAX_HARMONICS + h - 1]
};

class chunk_worker {
public:
    chunk_worker(const std::vector<double>& t, const std::vector<const std::vector<double>*>& ys, double omega,
                 int count)
        : t_(t), ys_(ys), omega_(omega), count_(count)
    {
    }

    chunk_sums operator()(std::size_t i0, std::size_t i1)
    {
        chunk_sums out{std::vector<double>(ys_.size() * MAX_HARMONICS, 0.0),
                       std::vector<double>(ys_.size() * MAX_HARMONICS, 0.0)};
        prev_ = nullptr;
        if (i0 > 0) {
            fill(tables_[0], t_[i0] - t_[i0 - 1], omega_, count_);
            prev_ = &tables_[0];
        }
        for (std::size_t k = i0; k < i1; ++k) {
            const segment_table* next = next_table(k);
            phase_factors(k, k - i0);
            weights(prev_, next);
            for (std::size_t c = 0; c < ys_.size(); ++c) {
                const double y = (*ys_[c])[k];
                double* re = out.re.data() + c * MAX_HARMONICS;
                double* im = out.im.data() + c * MAX_HARMONICS;
                for (int h = 0; h < count_; ++h) {
                    re[h] += y * f_re_[h];
                    im[h] += y * f_im_[h];
                }
            }
            prev_ = next;
        }
        return out;
    }

private:
    // The tables of segment [t[k], t[k + 1]], shared with the previous
    // segment when the two are of the same length; nullptr for the last sample.
    const segment_table* next_table(std::size_t k)
    {
        if (k + 1 >= t_.size()) {
            return nullptr;
        }
        const double dt = t_[k + 1] - t_[k];
        if (prev_ && std::fabs(dt - prev_->dt) <= SAME_LENGTH * prev_->dt) {
            return prev_;
        }
        segment_table* spare = prev_ == &tables_[0] ? &tables_[1] : &tables_[0];
        fill(*spare, dt, omega_, count_);
        return spare;
    }

    // e^{-j h omega t[k]}: exact every RESEED samples, else rotated on by the previous segment.
    void phase_factors(std::size_t k, std::size_t done)
    {
        if (done % RESEED == 0 || !prev_) {
            seed(e_re_, e_im_, t_[k], omega_, count_);
            return;
        }
        for (int h = 0; h < count_; ++h) {
            const double re = e_re_[h] * prev_->rot_re[h] - e_im_[h] * prev_->rot_im[h];
            const double im = e_re_[h] * prev_->rot_im[h] + e_im_[h] * prev_->rot_re[h];
            e_re_[h] = re;
            e_im_[h] = im;
        }
    }

    // f = (dt_prev conj(A(prev)) + dt_next A(next)) e^{-j h omega t[k]}
    void weights(const segment_table* prev, const segment_table* next)
    {
        for (int h = 0; h < count_; ++h) {
            double w_re = 0.0, w_im = 0.0;
            if (prev) {
                w_re = prev->w_re[h];
                w_im = -prev->w_im[h];
            }
            if (next) {
                w_re = w_re + next->w_re[h];
                w_im = w_im + next->w_im[h];
            }
            f_re_[h] = w_re * e_re_[h] - w_im * e_im_[h];
            f_im_[h] = w_re * e_im_[h] + w_im * e_re_[h];
        }
    }

    const std::vector<double>& t_;
    const std::vector<const std::vector<double>*>& ys_;
    double omega_;
    int count_;
    segment_table tables_[2];
    const segment_table* prev_ = nullptr;
    double e_re_[MAX_HARMONICS], e_im_[MAX_HARMONICS];
    double f_re_[MAX_HARMONICS], f_im_[MAX_HARMONICS];
};

// The sums of every chunk, chunk k from sample k * CHUNK, worked on by up to
// MAX_THREADS threads; each thread takes every threads-th chunk.
std::vector<chunk_sums> all_chunks(const std::vector<double>& t, const std::vector<const std::vector<double>*>& ys,
                                   double omega, int count)
{
    const std::size_t n = t.size();
    const std::size_t chunks = (n + CHUNK - 1) / CHUNK;
    std::vector<chunk_sums> parts(chunks);
    const auto work = [&](std::size_t first, std::size_t stride) {
        chunk_worker worker(t, ys, omega, count);
        for (std::size_t i = first; i < chunks; i += stride) {
            parts[i] = worker(i * CHUNK, std::min(n, (i + 1) * CHUNK));
        }
    };
    const unsigned hw = std::max(1u, std::thread::hardware_concurrency());
    const std::size_t threads = std::min<std::size_t>({chunks, hw, MAX_THREADS});
    std::vector<std::future<void>> helpers;
    for (std::size_t k = 1; k < threads; ++k) {
        helpers.push_back(std::async(std::launch::async, work, k, threads));
    }
    work(0, threads);
    for (auto& h : helpers) {
        h.get();
    }
    return parts;
}

}  // namespace

void fourier_integrals(const std::vector<double>& t, const std::vector<const std::vector<double>*>& ys,
                       double omega, int count, std::vector<std::vector<std::complex<double>>>& sums)
{
    if (count < 1 || count > MAX_HARMONICS) {
        throw std::invalid_argument("fourier_integrals: harmonic count out of range");
    }
    sums.assign(ys.size(), std::vector<std::complex<double>>(static_cast<std::size_t>(count)));
    if (t.size() < 2) {
        return;
    }
    const std::vector<chunk_sums> parts = all_chunks(t, ys, omega, count);
    for (std::size_t c = 0; c < ys.size(); ++c) {
        for (int h = 0; h < count; ++h) {
            double re = 0.0, im = 0.0;
            for (const chunk_sums& p : parts) {
                re = re + p.re[c * MAX_HARMONICS + static_cast<std::size_t>(h)];
                im = im + p.im[c * MAX_HARMONICS + static_cast<std::size_t>(h)];
            }
            sums[c][static_cast<std::size_t>(h)] = {re, im};
        }
    }
}

}  // namespace host
