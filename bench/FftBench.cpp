// The program's complex FFT beside FFTW's (when the benchmark is built with it) at the sizes its users run: the
// STFT engines at 512 points, the reference analysis at 1024 and 2048. Each iteration is one forward transform in
// place.
#include "V5/Dsp/Fft.h"

#include <benchmark/benchmark.h>

#include <complex>
#include <cstdint>
#include <cstring>
#include <vector>

#if VORLEN_BENCH_FFTW
#include <fftw3.h>
#endif

namespace
{
template <typename Real>
std::vector<std::complex<Real>> noise(std::size_t size)
{
    std::vector<std::complex<Real>> out(size);
    std::uint32_t state = 1234567u;
    const auto next = [&state]
    {
        state = state * 1664525u + 1013904223u;
        return static_cast<Real>(state >> 8) / Real(8388608) - Real(1);
    };
    for (auto& v : out)
    {
        const Real re = next();
        v = { re, next() };
    }
    return out;
}

// Unscaled forward transforms grow the values by up to sqrt(N) each: the buffer is restored every 64 transforms,
// long before anything overflows, at a cost spread thin over them.
constexpr int restoreEvery = 64;

template <typename Real>
void vorlenFft(benchmark::State& state)
{
    const auto size = static_cast<std::uint32_t>(state.range(0));
    vorlen::v5::Fft<Real> fft(size);
    const auto source = noise<Real>(size);
    auto data = source;
    int count = 0;
    for (auto _ : state)
    {
        fft.forward(data.data());
        benchmark::ClobberMemory();
        if (++count == restoreEvery)
        {
            count = 0;
            std::memcpy(data.data(), source.data(), size * sizeof(std::complex<Real>));
        }
    }
}

#if VORLEN_BENCH_FFTW
// FFTW's best plan for the size (FFTW_MEASURE), in place on the same data.
void fftwComplex(benchmark::State& state)
{
    const auto size = static_cast<std::size_t>(state.range(0));
    fftw_complex* data = fftw_alloc_complex(size);
    const fftw_plan plan = fftw_plan_dft_1d(static_cast<int>(size), data, data, FFTW_FORWARD, FFTW_MEASURE);
    const auto source = noise<double>(size);
    std::memcpy(data, source.data(), size * sizeof(fftw_complex));
    int count = 0;
    for (auto _ : state)
    {
        fftw_execute(plan);
        benchmark::ClobberMemory();
        if (++count == restoreEvery)
        {
            count = 0;
            std::memcpy(data, source.data(), size * sizeof(fftw_complex));
        }
    }
    fftw_destroy_plan(plan);
    fftw_free(data);
}
BENCHMARK(fftwComplex)->Name("Fft/fftw-double")->Arg(512)->Arg(1024)->Arg(2048);
#endif

BENCHMARK(vorlenFft<double>)->Name("Fft/vorlen-double")->Arg(512)->Arg(1024)->Arg(2048);
BENCHMARK(vorlenFft<float>)->Name("Fft/vorlen-float")->Arg(512)->Arg(1024)->Arg(2048);
} // namespace
