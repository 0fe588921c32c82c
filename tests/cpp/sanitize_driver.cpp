// Drives the whole core, over its domain and past its edges, for a build with
// AddressSanitizer and UndefinedBehaviorSanitizer (cmake -DKAVREL_SANITIZE=...).
// The sanitizers abort at the first report; this program adds the checks they
// cannot make: errors of the right type, and rules with their invariants (angles
// in (0, pi) and increasing, exact reflections, positive weights, ascending
// abscissae).  Results are written to buffers of exactly the needed size, so any
// write past an end is a heap overflow that AddressSanitizer sees.
#include <algorithm>
#include <cfloat>
#include <cinttypes>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <random>
#include <stdexcept>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include <kavrel/exact_sum.hpp>
#include <kavrel/rule.hpp>
#include "quad/adaptive.hpp"
#include "sum/exact_sum_kernels.hpp"
#include "rule/whole_rule.hpp"

namespace {

using kavrel::GLPair;
using kavrel::kPi;
using kavrel::QuadPair;

constexpr std::uint64_t kMaxU64 = ~std::uint64_t{0};

int failures = 0;
long checks = 0;

void fail(const char* what, std::uint64_t n, std::uint64_t k) {
    if (++failures <= 20) std::printf("FAIL %s: n=%" PRIu64 " k=%" PRIu64 "\n", what, n, k);
}

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Node k on its own, plus what must hold of it whatever n is.
QuadPair node(std::uint64_t n, std::uint64_t k) {
    const QuadPair p = GLPair(n, k);
    ++checks;
    // In (0, pi): kPi is the double below pi, and from n near 2^53.3 on the last
    // nodes of a rule, kPi - theta_1 and so on, round to kPi itself.
    if (!(p.theta > 0.0 && p.theta <= kPi)) fail("angle outside (0, pi)", n, k);
    if (!(p.weight > 0.0 && std::isfinite(p.weight))) fail("weight not positive and finite", n, k);
    // Nodes past the middle are reflections of those before it, to the bit (the
    // centre of an odd order is its own mirror only for the stored orders).
    // n - (k - 1) is n + 1 - k without overflow at 2^64 - 1.
    if (k - 1 == n - k) return p;
    const QuadPair m = GLPair(n, n - (k - 1));
    const bool lower = k - 1 <= n - k;
    const QuadPair& low = lower ? p : m;
    const QuadPair& high = lower ? m : p;
    if (!same_bits(high.theta, kPi - low.theta) || !same_bits(high.weight, low.weight))
        fail("reflection not exact", n, k);
    return p;
}

// Consecutive nodes k and k + 1 in angle order.  Below 2^50 strictly; above it
// neighbours near the middle sit only a few ulps of pi/2 apart, closer than the
// formula's error, and may step back by up to 4 ulps of pi/2.
void ordered(std::uint64_t n, const QuadPair& a, const QuadPair& b, std::uint64_t k) {
    static const double slack = 4 * (std::nextafter(kavrel::kHalfPi, 4.0) - kavrel::kHalfPi);
    const bool ok = n < (std::uint64_t{1} << 50) ? a.theta < b.theta : b.theta - a.theta >= -slack;
    if (!ok) fail("angles out of order", n, k);
}

template <class Error, class Call>
void expect_throw(const char* what, std::uint64_t n, std::uint64_t k, Call call) {
    ++checks;
    try {
        call();
    } catch (const Error&) {
        return;
    } catch (...) {
        fail(what, n, k);  // some other exception
        return;
    }
    fail(what, n, k);  // none at all
}

void every_node_of_small_orders() {
    for (std::uint64_t n = 1; n <= 1000; ++n) {
        QuadPair previous = node(n, 1);
        for (std::uint64_t k = 2; k <= n; ++k) {
            const QuadPair p = node(n, k);
            ordered(n, previous, p, k - 1);
            previous = p;
        }
    }
}

// The indices where the formula changes hands (tabulated zeros up to k = 20,
// tabulated J1^2 at 21), both ends, the centre, and random ones.
void sampled_nodes_of_huge_orders() {
    std::vector<std::uint64_t> orders = {101, 1001, 4097, 65536, 1000001, 1u << 31,
                                         (std::uint64_t{1} << 32) - 1, std::uint64_t{1} << 32,
                                         (std::uint64_t{1} << 50) - 1, std::uint64_t{1} << 50,
                                         (std::uint64_t{1} << 53) + 1, std::uint64_t{1} << 63,
                                         kMaxU64 - 1, kMaxU64};
    std::mt19937_64 random(20240611);
    for (int i = 0; i < 50; ++i) orders.push_back(random() | 128);
    for (const std::uint64_t n : orders) {
        const std::uint64_t c = n / 2 + n % 2;  // last node of the lower half, centre included
        std::vector<std::uint64_t> ks = {1, 2, 19, 20, 21, 22, 23, c - 2, c - 1, c, c + 1,
                                         c + 2, n - 21, n - 20, n - 1};
        for (int i = 0; i < 40; ++i) ks.push_back(random() % (n - 1) + 1);
        for (const std::uint64_t k : ks) {
            if (k < 1 || k >= n) continue;
            ordered(n, node(n, k), node(n, k + 1), k);
        }
        node(n, n);
    }
}

void arguments_outside_the_domain() {
    const std::uint64_t cases[][2] = {{0, 0},       {0, 1},        {0, kMaxU64}, {1, 0},
                                      {1, 2},       {5, 6},        {100, 101},   {101, 102},
                                      {101, 0},     {5, kMaxU64},  {kMaxU64, 0}, {kMaxU64 - 1, kMaxU64}};
    for (const auto& c : cases)
        expect_throw<std::invalid_argument>("GLPair outside the domain did not throw invalid_argument",
                                            c[0], c[1], [&] { GLPair(c[0], c[1]); });
}

// Each whole rule against its own invariants and against GLPair, bit for bit.
void check_rule(const char* kernel, std::uint64_t n, const kavrel::RuleVector& x,
                const kavrel::RuleVector& w) {
    ++checks;
    if (x.size() != n || w.size() != n) {
        std::printf("FAIL %s n=%" PRIu64 ": wrong length\n", kernel, n);
        ++failures;
        return;
    }
    for (std::uint64_t i = 0; i < n; ++i) {
        const QuadPair p = GLPair(n, n - i);
        if (!same_bits(x[i], p.x()) || !same_bits(w[i], p.weight)) fail("rule differs from GLPair", n, n - i);
        if (i > 0 && !(x[i - 1] < x[i])) fail("abscissae not ascending", n, n - i);
    }
}

void whole_rules() {
    kavrel::detail::NamedKernel kernels[3];
    const int count = kavrel::detail::usable_kernels(kernels);
    for (std::uint64_t n = 0; n <= 2000; ++n) {
        const auto rule = kavrel::roots_legendre(n);
        check_rule("roots_legendre", n, rule.first, rule.second);
    }
    for (int i = 0; i < count; ++i) {
        // Orders around every block width and share boundary at 1 and 2 threads.
        for (std::uint64_t n = 0; n <= 2000; n += (n < 300 ? 1 : 7)) {
            const auto rule = kavrel::detail::roots_legendre_with(kernels[i].fill, n);
            check_rule(kernels[i].name, n, rule.first, rule.second);
        }
        for (const std::uint64_t n : {4095u, 4096u, 65537u, 300001u}) {
            const auto rule = kavrel::detail::roots_legendre_with(kernels[i].fill, n);
            check_rule(kernels[i].name, n, rule.first, rule.second);
        }
        // A kernel writes exactly the positions of its pairs: one share at a time,
        // into a buffer just large enough for the whole rule.
        for (const std::uint64_t n : {101u, 102u, 1001u, 1002u}) {
            const std::uint64_t pairs = n / 2 + n % 2;
            std::unique_ptr<double[]> x(new double[n]);
            std::unique_ptr<double[]> w(new double[n]);
            for (std::uint64_t b = 1; b <= pairs; b += 13)
                kernels[i].fill(kavrel::detail::Destination{n, 0, n, x.get(), w.get(), kavrel::Nodes::reflected},
                                b, b + 13 < pairs + 1 ? b + 13 : pairs + 1);
            for (std::uint64_t j = 0; j < n; ++j) {
                const QuadPair p = GLPair(n, n - j);
                if (!same_bits(x[j], p.x()) || !same_bits(w[j], p.weight)) fail("kernel share", n, n - j);
            }
        }
        std::printf("  kernel %s: clean\n", kernels[i].name);
    }
}

void rules_too_large_to_hold() {
    const std::uint64_t too_long[] = {std::uint64_t{1} << 60, (std::uint64_t{1} << 60) + 1, kMaxU64};
    for (const std::uint64_t n : too_long)
        expect_throw<std::length_error>("roots_legendre did not throw length_error", n, 0,
                                        [&] { kavrel::roots_legendre(n); });
    // Not more than the largest vector, but more than the machine: refused before
    // anything is allocated.
    const std::uint64_t too_big[] = {(std::uint64_t{1} << 60) - 1, std::uint64_t{1} << 50};
    for (const std::uint64_t n : too_big)
        expect_throw<std::bad_alloc>("roots_legendre did not throw bad_alloc", n, 0,
                                     [&] { kavrel::roots_legendre(n); });
    // And the library carries on.
    const auto rule = kavrel::roots_legendre(1001);
    check_rule("roots_legendre after errors", 1001, rule.first, rule.second);
}

void newton_rules() {
    // Orders that write nothing, with and without a buffer.
    for (const std::int32_t n : {INT32_MIN, -1}) kavrel::roots_legendre_brute(n, nullptr, nullptr);
    for (std::int32_t n = -5; n <= 300; ++n) {
        const std::size_t size = n > 0 ? static_cast<std::size_t>(n) : 0;
        std::unique_ptr<double[]> x(new double[size]);
        std::unique_ptr<double[]> w(new double[size]);
        kavrel::roots_legendre_brute(n, x.get(), w.get());
        ++checks;
        double sum = 0.0;
        for (std::size_t i = 0; i < size; ++i) {
            sum += w[i];
            if (!(x[i] > -1.0 && x[i] < 1.0 && w[i] > 0.0)) fail("newton node out of range", size, i);
            if (i > 0 && !(x[i - 1] < x[i])) fail("newton abscissae not ascending", size, i);
            // The centre of an odd order is written twice, +z last.
            if (!same_bits(w[i], w[size - 1 - i]) || (2 * i + 1 != size && !(x[i] == -x[size - 1 - i])))
                fail("newton rule not mirrored", size, i);
        }
        if (size > 0 && std::fabs(sum - 2.0) > 1e-12) fail("newton weights do not sum to 2", size, 0);
    }
}

// Slices into buffers of exactly their length, in every node form, mapped and
// not; bad bounds throw before anything is written.
void slices_of_rules() {
    const std::uint64_t max = kMaxU64;
    const std::uint64_t cases[][3] = {{1, 0, 1},       {5, 2, 3},         {100, 0, 100},   {101, 40, 61},
                                      {1001, 500, 501}, {1002, 0, 1002},   {4097, 17, 4000}, {max, 0, 40},
                                      {max, max / 2 - 20, max / 2 + 20},     {max, max - 30, max}};
    for (const auto& c : cases) {
        for (const kavrel::Nodes nodes : {kavrel::Nodes::reflected, kavrel::Nodes::symmetric, kavrel::Nodes::angles}) {
            const std::uint64_t count = c[2] - c[1];
            std::unique_ptr<double[]> x(new double[count]);
            std::unique_ptr<double[]> w(new double[count]);
            kavrel::rule_slice(c[0], c[1], c[2], x.get(), w.get(), nodes);
            ++checks;
            for (std::uint64_t i = 0; i < count; ++i)
                if (!(w[i] > 0.0 && std::isfinite(x[i]))) fail("slice value out of range", c[0], c[1] + i);
            if (nodes != kavrel::Nodes::angles) kavrel::map_to_interval(0.0, 3.0, x.get(), w.get(), count);
        }
        // Mapped from the angles: every node strictly inside.  No interval but
        // [-1, 1] holds 2^64 - 1 distinct doubles.
        if (c[0] > std::uint64_t{1} << 40) {
            double x = 0.0, w = 0.0;
            expect_throw<std::invalid_argument>("rule_slice accepted more nodes than the interval holds", c[0], 0,
                                                [&] { kavrel::rule_slice(c[0], 0, 1, &x, &w, 0.0, 1.0); });
            continue;
        }
        const std::uint64_t count = c[2] - c[1];
        std::unique_ptr<double[]> x(new double[count]);
        std::unique_ptr<double[]> w(new double[count]);
        for (const auto& ab : {std::pair<double, double>{0.0, 1.0}, {1000.0, 1001.0}, {5.0, -1e-300}}) {
            kavrel::rule_slice(c[0], c[1], c[2], x.get(), w.get(), ab.first, ab.second);
            ++checks;
            const double lo = std::min(ab.first, ab.second), hi = std::max(ab.first, ab.second);
            for (std::uint64_t i = 0; i < count; ++i)
                if (!(x[i] > lo && x[i] < hi)) fail("mapped node on or outside its interval", c[0], c[1] + i);
        }
    }
    double x = 0.0, w = 0.0;
    expect_throw<std::invalid_argument>("rule_slice accepted start > stop", 5, 3,
                                        [&] { kavrel::rule_slice(5, 3, 2, &x, &w); });
    expect_throw<std::invalid_argument>("rule_slice accepted stop > n", 5, 6,
                                        [&] { kavrel::rule_slice(5, 0, 6, &x, &w); });
    expect_throw<std::invalid_argument>("map_to_interval accepted an infinite end", 0, 0,
                                        [&] { kavrel::map_to_interval(0.0, HUGE_VAL, &x, &w, 1); });
    expect_throw<std::invalid_argument>("rule_slice accepted an interval with too few doubles", 2, 0,
                                        [&] { kavrel::rule_slice(2, 0, 1, &x, &w, 0.0, 1e-323); });
    expect_throw<std::invalid_argument>("map_to_interval accepted an empty interval", 1, 0,
                                        [&] { kavrel::map_to_interval(1.0, 1.0, &x, &w, 1); });
}

// A stop asked for in the middle of a rule, a slice and a Newton rule: Cancelled,
// and nothing leaks (the sanitizer's leak check runs at exit).
void stopped_computations() {
    for (const int after : {0, 1, 5}) {
        int asked = 0;
        const kavrel::StopCheck stop = [&] { return ++asked > after; };
        expect_throw<kavrel::Cancelled>("roots_legendre was not stopped", 3000001, after,
                                        [&] { kavrel::roots_legendre(3000001, kavrel::Nodes::symmetric, stop); });
        std::vector<double> x(1000000), w(1000000);
        asked = 0;
        expect_throw<kavrel::Cancelled>("rule_slice was not stopped", 1000000, after, [&] {
            kavrel::rule_slice(kMaxU64, 1000, 1001000, x.data(), w.data(), kavrel::Nodes::reflected, stop);
        });
        asked = 0;
        expect_throw<kavrel::Cancelled>("roots_legendre_brute was not stopped", 20001, after,
                                        [&] { kavrel::roots_legendre_brute(20001, x.data(), w.data(), stop); });
    }
    const auto rule = kavrel::roots_legendre(1001);
    check_rule("roots_legendre after stops", 1001, rule.first, rule.second);
}

// A child forked after parallel regions (the pool's threads exist in the parent,
// at OMP_NUM_THREADS=2) computes the same rules and does not hang: the alarm ends
// it if it does.
void rules_after_fork() {
    const auto rule = kavrel::roots_legendre(100001);
    std::vector<double> brute_x(301), brute_w(301);
    kavrel::roots_legendre_brute(301, brute_x.data(), brute_w.data());
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
        alarm(20);
        const auto again = kavrel::roots_legendre(100001);
        std::vector<double> x(301), w(301);
        kavrel::roots_legendre_brute(301, x.data(), w.data());
        const bool same = again == rule && x == brute_x && w == brute_w;
        _exit(same ? 0 : 1);
    }
    ++checks;
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) {
        fail("fork or waitpid failed", 0, 0);
    } else if (WIFSIGNALED(status)) {
        std::printf("FAIL forked child ended by signal %d%s\n", WTERMSIG(status),
                    WTERMSIG(status) == SIGALRM ? " (hung)" : "");
        ++failures;
    } else if (WEXITSTATUS(status) != 0) {
        fail("forked child computed different rules", 100001, 0);
    }
}

// Products for exact sums: w and y of one length, y read with a stride.
struct Terms {
    const char* name;
    std::vector<double> w, y;
    std::ptrdiff_t y_stride;
};

bool same_sum(const kavrel::ExactSum& a, const kavrel::ExactSum& b) {
    kavrel::ExactSum x = a, y = b;
    kavrel::normalise(x);
    kavrel::normalise(y);
    return std::memcmp(x.limb, y.limb, sizeof x.limb) == 0 && x.nan == y.nan &&
           x.plus_infinity == y.plus_infinity && x.minus_infinity == y.minus_infinity;
}

std::vector<Terms> nasty_terms() {
    std::mt19937_64 random(20251215);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    std::vector<Terms> all;
    // Exponents over the whole range, subnormals and zeros among them.
    Terms wide{"wide exponents", {}, {}, 1};
    for (int i = 0; i < 100000; ++i) {
        wide.w.push_back(std::ldexp(unit(random), static_cast<int>(random() % 2100) - 1075));
        wide.y.push_back(i % 97 == 0 ? 0.0 : std::ldexp(unit(random), static_cast<int>(random() % 2100) - 1075));
    }
    all.push_back(wide);
    // A rule and a cosine, long enough for the threads and every grid bin, with
    // large terms of both signs that cancel exactly, and a few out-of-range ones.
    const auto rule = kavrel::roots_legendre(300001);
    Terms smooth{"a rule times a cosine", {rule.second.begin(), rule.second.end()}, {}, 1};
    for (const double x : rule.first) smooth.y.push_back(std::cos(x));
    for (std::size_t i = 0; i + 1 < smooth.w.size(); i += 1013) {
        smooth.y[i] = 1e200;
        smooth.y[i + 1] = -1e200;
        smooth.w[i + 1] = smooth.w[i];
    }
    smooth.y[5000] = 1e-320;
    all.push_back(smooth);
    // The largest mantissas, past every count at which bins are emptied.
    const double largest = 2.0 - std::ldexp(1.0, -52);
    Terms runs{"runs of the largest mantissas", std::vector<double>(600000, largest), std::vector<double>(600000, largest), 1};
    for (std::size_t i = 0; i < runs.y.size(); i += 2) runs.y[i] = -largest * 0.5;
    all.push_back(runs);
    // In each run of 128, a product 2^-d times the largest, which cancels, and
    // that product's rounded value taken away: the sum of the rounding errors,
    // whose last bits lie 105 bits below the small products' tops.
    Terms far{"small products far below the largest", {}, {}, 1};
    for (int d = 8; d < 40; ++d) {
        const double ws = std::ldexp(static_cast<double>((random() >> 12) | (std::uint64_t{3} << 51) | 1), -52);
        const double ys = std::ldexp(static_cast<double>((random() >> 12) | (std::uint64_t{3} << 51) | 1), -47 - d);
        std::vector<double> w(128, 0.0), y(128, 0.0);
        w[0] = w[1] = 1.0;
        y[0] = 64.5;
        y[1] = -64.5;
        w[2] = ws;
        y[2] = ys;
        w[64] = ws * ys;
        y[64] = -1.0;
        far.w.insert(far.w.end(), w.begin(), w.end());
        far.y.insert(far.y.end(), y.begin(), y.end());
    }
    all.push_back(far);
    // Strides: backwards, a constant, every third; and IEEE's special values.
    Terms backwards{"y backwards", wide.w, wide.y, -1};
    Terms constant{"y constant", smooth.w, {0.75}, 0};
    Terms third{"every third y", std::vector<double>(smooth.w.begin(), smooth.w.begin() + 50000), {}, 3};
    third.y.assign(smooth.y.begin(), smooth.y.begin() + 150000);
    Terms special{"NaN and infinities", {1.0, 2.0, 0.0, 3.0}, {INFINITY, -INFINITY, NAN, 1.0}, 1};
    all.push_back(backwards);
    all.push_back(constant);
    all.push_back(third);
    all.push_back(special);
    return all;
}

void add_terms(kavrel::detail::ExactSumKernel kernel, kavrel::ExactSum& sum, const Terms& t, std::size_t begin,
               std::size_t end) {
    const double* y = t.y_stride < 0 ? t.y.data() + t.y.size() - 1 : t.y.data();
    kavrel::detail::add_products_with(kernel, sum, t.w.data() + begin, y + static_cast<std::ptrdiff_t>(begin) * t.y_stride,
                                      end - begin, t.y_stride);
}

// Every kernel gives the same exact sum, limb for limb, in one batch or in
// pieces merged afterwards; reads stay within the arrays.
void exact_sums() {
    kavrel::detail::NamedExactSumKernel kernels[3];
    const int count = kavrel::detail::usable_exact_sum_kernels(kernels);
    std::mt19937_64 random(7);
    for (const Terms& t : nasty_terms()) {
        const std::size_t n = t.w.size();
        kavrel::ExactSum reference;
        add_terms(kernels[count - 1].add, reference, t, 0, n);
        for (int i = 0; i < count; ++i) {
            ++checks;
            kavrel::ExactSum whole;
            add_terms(kernels[i].add, whole, t, 0, n);
            if (!same_sum(whole, reference)) std::printf("FAIL exact sum of %s: %s differs\n", t.name, kernels[i].name), ++failures;
            kavrel::ExactSum merged;
            for (std::size_t begin = 0; begin < n;) {
                const std::size_t end = std::min(n, begin + 1 + random() % 70000);
                kavrel::ExactSum piece;
                add_terms(kernels[i].add, piece, t, begin, end);
                kavrel::add(merged, piece);
                begin = end;
            }
            if (!same_sum(merged, reference) || !same_bits(kavrel::value(merged), kavrel::value(reference)))
                std::printf("FAIL exact sum of %s in pieces: %s differs\n", t.name, kernels[i].name), ++failures;
        }
    }
    // Known values: cancellation, IEEE's rules, rounding at the top of the range.
    struct Known {
        std::vector<double> w, y;
        double expected;
    } known[] = {
        {{1.0, 1.0, 1.0}, {1e100, 1.0, -1e100}, 1.0},
        {{1.0, 1.0}, {1.0, std::ldexp(1.0, -53)}, 1.0},
        {{1.0, 1.0, std::ldexp(1.0, -600)}, {1.0, std::ldexp(1.0, -53), std::ldexp(1.0, -600)}, 1.0 + std::ldexp(1.0, -52)},
        {{DBL_MAX, 1.0}, {1.0, std::ldexp(1.0, 970)}, INFINITY},
        {{DBL_MAX, 1.0, -1.0}, {1.0, std::ldexp(1.0, 970), 1.0}, DBL_MAX},
        {{INFINITY, 1.0}, {1.0, -INFINITY}, NAN},
        {{0.0}, {INFINITY}, NAN},
        {{-0.0}, {1.0}, 0.0},
    };
    for (const Known& k : known)
        for (int i = 0; i < count; ++i) {
            ++checks;
            kavrel::ExactSum sum;
            kavrel::detail::add_products_with(kernels[i].add, sum, k.w.data(), k.y.data(), k.w.size(), 1);
            const double v = kavrel::value(sum);
            if (!(same_bits(v, k.expected) || (std::isnan(v) && std::isnan(k.expected))))
                std::printf("FAIL exact sum %a, expected %a (%s)\n", v, k.expected, kernels[i].name), ++failures;
        }
    for (int i = 0; i < count; ++i) std::printf("  kernel %s: clean\n", kernels[i].name);
}

// A sum merged into itself doubles, exactly, until it reaches 2^2175 in
// magnitude; then it overflows to the infinity of its sign and stays there.  No
// limb may overflow on the way (the sanitizer sees that) and the sign never
// flips, however many merges follow.
void exact_sums_past_their_range() {
    for (const double start : {1.0, -1.0, DBL_MAX, -DBL_MAX}) {
        kavrel::ExactSum sum;
        const double factor = std::fabs(start) == 1.0 ? 1.0 : DBL_MAX;
        const double term = start < 0 ? -1.0 : 1.0;
        kavrel::add_products(sum, &factor, &start, 1);
        const int exponent = std::fabs(start) == 1.0 ? 0 : 2047;  // of the first sum, roughly
        for (int doublings = 1; doublings <= 2400; ++doublings) {
            kavrel::add(sum, sum);
            ++checks;
            const double v = kavrel::value(sum);
            const double expected = exponent + doublings <= 1023 ? std::ldexp(term, doublings) : term * INFINITY;
            if (!same_bits(v, expected)) {
                std::printf("FAIL doubled sum %a after %d merges: %a\n", start, doublings, v);
                ++failures;
                break;
            }
            // Past the limit the sum is the infinity of its sign, and adds like one.
            if (exponent + doublings > 2180 && !(sum.plus_infinity == (term > 0) && sum.minus_infinity == (term < 0))) {
                std::printf("FAIL doubled sum %a after %d merges: not infinite\n", start, doublings);
                ++failures;
                break;
            }
        }
    }
}

// Integration to a tolerance over every path of the adaptive core: the first
// rules alone, bisection, extrapolation toward singular ends, seams, probes,
// large rules in pieces, infinite pieces, several rows and complex rows, and
// budgets from one evaluation up.
void integrals() {
    using kavrel::detail::QuadProblem;
    using kavrel::detail::QuadStatus;
    using kavrel::detail::Samples;
    struct Case {
        const char* name;
        double (*f)(double);
        std::vector<double> breaks;
        double exact;
    };
    const double inf = HUGE_VAL;
    const Case cases[] = {
        {"exp", [](double x) { return std::exp(x); }, {0.0, 1.0}, std::exp(1.0) - 1},
        {"1/sqrt(x)", [](double x) { return 1 / std::sqrt(x); }, {0.0, 1.0}, 2.0},
        {"1/sqrt(1 - x^2)", [](double x) { return 1 / std::sqrt((1 - x) * (1 + x)); }, {-1.0, 1.0}, kPi},
        {"log|x - 0.3|", [](double x) { return std::log(std::fabs(x - 0.3)); }, {0.0, 0.3, 1.0},
         0.3 * std::log(0.3) + 0.7 * std::log(0.7) - 1},
        {"step", [](double x) { return x > 1 / std::sqrt(2.0) ? 1.0 : 0.0; }, {0.0, 1.0}, 1 - 1 / std::sqrt(2.0)},
        {"step at 0.25", [](double x) { return x < 0.25 ? 0.0 : 1.0; }, {0.0, 1.0}, 0.75},
        {"cos(1e4 x)", [](double x) { return std::cos(1e4 * x); }, {0.0, 1.0}, std::sin(1e4) / 1e4},
        {"e^-x^2", [](double x) { return std::exp(-x * x); }, {-inf, inf}, std::sqrt(kPi)},
        {"x^-1.1", [](double x) { return std::pow(x, -1.1); }, {1.0, inf}, 10.0},
    };
    for (const Case& c : cases) {
        for (std::uint64_t budget : {std::uint64_t{1}, std::uint64_t{7}, std::uint64_t{30}, std::uint64_t{300},
                                     std::uint64_t{1} << 24}) {
            for (std::size_t rows : {std::size_t{1}, std::size_t{3}}) {
                for (bool complex : {false, true}) {
                    if (complex && rows != 1) continue;
                    const auto integrand = [&](const double* x, std::size_t count, Samples& out) {
                        out.rows = complex ? 2 : rows;
                        out.complex = complex;
                        out.y.resize(out.rows * count);
                        for (std::size_t i = 0; i < count; ++i)
                            for (std::size_t r = 0; r < out.rows; ++r)
                                out.y[r * count + i] = static_cast<double>(r + 1) * c.f(x[i]);
                    };
                    QuadProblem problem;
                    problem.breaks = c.breaks;
                    problem.rtol = 1e-10;
                    problem.max_evaluations = budget;
                    const auto outcome = kavrel::detail::adaptive_quad(integrand, problem);
                    ++checks;
                    if (outcome.evaluations > budget + 8) fail(c.name, budget, outcome.evaluations);
                    if (outcome.status != QuadStatus::converged) continue;
                    for (std::size_t r = 0; r < outcome.value.size(); ++r) {
                        const double exact = static_cast<double>(r + 1) * c.exact;
                        if (!(std::fabs(outcome.value[r] - exact) <= 1e-8 * std::fabs(exact)))
                            fail(c.name, budget, r);
                    }
                }
            }
        }
    }
}

}  // namespace

// The two buffers of a rule share one block: it must outlive either vector,
// whatever is done to them, and be freed with the later (the leak checker sees a
// block left behind, the address checker one freed too early).
void rule_buffers_sharing_a_block() {
    for (const std::uint64_t n : {1, 7, 1000, 2000001}) {  // 2000001: a block of huge pages
        {
            auto [x, w] = kavrel::roots_legendre(n);
            const double last = w.back();
            x = kavrel::RuleVector();  // x's share goes first
            ++checks;
            if (w.back() != last) fail("weights changed when the nodes were dropped", n, 0);
        }
        {
            auto rule = kavrel::roots_legendre(n);
            kavrel::RuleVector copy = rule.first;  // memory of its own
            rule.first.push_back(1.0);             // grows past its share
            rule.second.shrink_to_fit();
            std::swap(rule.first, rule.second);
            kavrel::RuleVector moved = std::move(rule.second);
            ++checks;
            if (moved.size() != n + 1 || copy.size() != n || !same_bits(copy[0], moved[0]))
                fail("a rule's buffers changed when copied, grown, swapped or moved", n, 0);
        }
        {
            auto first = kavrel::roots_legendre(n);
            auto second = kavrel::roots_legendre(n + 1);
            first.second = std::move(second.first);  // a share of another block arrives
            second = kavrel::roots_legendre(3);
            ++checks;
            if (first.second.size() != n + 1) fail("a moved share lost its length", n, 0);
        }
    }
}

int main() {
    struct Step {
        const char* name;
        void (*run)();
    } steps[] = {
        {"every node of orders 1-1000", every_node_of_small_orders},
        {"sampled nodes of orders up to 2^64-1", sampled_nodes_of_huge_orders},
        {"arguments outside the domain", arguments_outside_the_domain},
        {"whole rules, every kernel", whole_rules},
        {"rules too large to hold", rules_too_large_to_hold},
        {"rule buffers sharing a block", rule_buffers_sharing_a_block},
        {"newton rules of orders -5 to 300", newton_rules},
        {"slices of rules", slices_of_rules},
        {"computations stopped midway", stopped_computations},
        {"rules in a child forked after parallel regions", rules_after_fork},
        {"exact sums, every kernel", exact_sums},
        {"exact sums merged past their range", exact_sums_past_their_range},
        {"integrals to a tolerance", integrals},
    };
    for (const Step& step : steps) {
        std::printf("%s\n", step.name);
        std::fflush(stdout);
        step.run();
    }
    std::printf("%ld checks, %d failures\n", checks, failures);
    return failures == 0 ? 0 : 1;
}
