/*
 * Builds planar cubic splines from the second derivatives at their knots (the moments) and
 * measures them by arc length. Build solves x and y separately, stores knots and moments, and only
 * then fills the cumulative lengths, since measuring already evaluates the curve. Position and
 * Derivative find their segment through Locate, and SegmentLength integrates the speed that
 * Derivative gives. Length and TimeForLength add one partial segment to a table entry, so the
 * segments before it are not integrated again.
 */
#include "platform/math/Spline.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "platform/math/LinearSolve.h"

namespace qm::math {
namespace {

// Right-hand sides 6 (y(i+1) - 2 y(i) + y(i-1)) of the moment equations, one coordinate.
// Natural ends: moments 0 at both ends, a tridiagonal system on the inner knots.
std::vector<double> NaturalMoments(const std::vector<double>& y)
{
    const std::size_t n = y.size();
    std::vector<double> m(n, 0.0);
    // With two points there is no inner knot; zero moments make the curve a straight line.
    if (n < 3) {
        return m;
    }
    // Thomas algorithm on M(i-1) + 4 M(i) + M(i+1) = rhs(i), i = 1 .. n-2.
    const std::size_t inner = n - 2;
    std::vector<double> c(inner, 0.0);
    std::vector<double> d(inner, 0.0);
    for (std::size_t k = 0; k < inner; ++k) {
        const std::size_t i = k + 1;
        const double rhs = 6.0 * (y[i + 1] - 2.0 * y[i] + y[i - 1]);
        // Forward sweep: row k loses its left neighbour, and c and d keep the reduced row. For y =
        // 0, 1, 0 the only row has rhs -12 and denominator 4, so the middle moment is -3.
        const double denominator = 4.0 - (k > 0 ? c[k - 1] : 0.0);
        c[k] = 1.0 / denominator;
        d[k] = (rhs - (k > 0 ? d[k - 1] : 0.0)) / denominator;
    }
    // The last inner knot has no term to subtract, because the end moment m[n-1] is 0.
    m[inner] = d[inner - 1];
    // Row k belongs to knot k + 1, so each moment is found from the one to its right.
    for (std::size_t k = inner - 1; k-- > 0;) {
        m[k + 1] = d[k] - c[k] * m[k + 2];
    }
    return m;
}

// Periodic ends on n distinct knots (the point at time n is the first again): the cyclic
// system M(i-1) + 4 M(i) + M(i+1) = rhs(i) with indices modulo n. Returns n + 1 moments.
std::optional<std::vector<double>> ClosedMoments(const std::vector<double>& y)
{
    const std::size_t n = y.size();
    auto at = [&](std::size_t i) { return y[i % n]; };
    std::vector<double> rhs(n);
    for (std::size_t i = 0; i < n; ++i) {
        // Adding n before subtracting 1 keeps the unsigned index from wrapping at i = 0; with n =
        // 4 the left neighbour is 3.
        rhs[i] = 6.0 * (at(i + 1) - 2.0 * at(i) + at(i + n - 1));
    }
    std::vector<double> m;
    if (n < 3) {
        // Two knots: both neighbours of a knot are the other one (a 2x2 system).
        matrixT a(n, n);
        for (std::size_t i = 0; i < n; ++i) {
            // The additions must accumulate: for n = 2 both neighbours fall on the same element,
            // giving rows (4, 2) and (2, 4) with determinant 12.
            a(i, i) += 4.0;
            a(i, (i + 1) % n) += 1.0;
            a(i, (i + n - 1) % n) += 1.0;
        }
        std::optional<std::vector<double>> solved = SolveLinearSystem(a, rhs);
        if (!solved) {
            return std::nullopt;
        }
        m = std::move(*solved);
    } else {
        // Sherman-Morrison: A = T + u v^T with T tridiagonal, corners moved into u v^T.
        // With gamma = -4: T(0,0) = 4 - gamma, T(n-1,n-1) = 4 - 1/gamma, u = (gamma,0..,1),
        // v = (1,0..,1/gamma).
        const double gamma = -4.0;
        std::vector<double> diag(n, 4.0);
        // With gamma = -4 the end diagonals become 8 and 4.25; u v^T adds -4 and -0.25 there,
        // restoring 4, and puts the 1s in the corners.
        diag[0] = 4.0 - gamma;
        diag[n - 1] = 4.0 - 1.0 / gamma;
        // Solves T x = r by the same sweep as NaturalMoments, but over all n rows and with the
        // changed diagonal.
        auto solveTridiagonal = [&](const std::vector<double>& r) {
            std::vector<double> c(n, 0.0);
            std::vector<double> d(n, 0.0);
            for (std::size_t i = 0; i < n; ++i) {
                const double denominator = diag[i] - (i > 0 ? c[i - 1] : 0.0);
                c[i] = 1.0 / denominator;
                d[i] = (r[i] - (i > 0 ? d[i - 1] : 0.0)) / denominator;
            }
            std::vector<double> x(n, 0.0);
            x[n - 1] = d[n - 1];
            for (std::size_t i = n - 1; i-- > 0;) {
                x[i] = d[i] - c[i] * x[i + 1];
            }
            return x;
        };
        std::vector<double> u(n, 0.0);
        u[0] = gamma;
        u[n - 1] = 1.0;
        const std::vector<double> x = solveTridiagonal(rhs);
        const std::vector<double> z = solveTridiagonal(u);
        // v is non-zero only at its first and last element, so its dot products with x and z need
        // two terms each.
        const double vx = x[0] + x[n - 1] / gamma;
        const double vz = z[0] + z[n - 1] / gamma;
        const double factor = vx / (1.0 + vz);
        m.resize(n);
        for (std::size_t i = 0; i < n; ++i) {
            // x solves T x = rhs and z solves T z = u; removing this multiple of z accounts for
            // the corners.
            m[i] = x[i] - factor * z[i];
        }
    }
    // The repeated first knot needs the same moment, so that m matches m_knots in size and the
    // last segment can read index i + 1.
    m.push_back(m[0]);
    return m;
}

// 16-point Gauss-Legendre nodes and weights on [-1, 1] (positive half).
constexpr std::array<double, 8> kNodes = {0.0950125098376374401853193, 0.2816035507792589132304605,
                                          0.4580167776572273863424194, 0.6178762444026437484466718,
                                          0.7554044083550030338951012, 0.8656312023878317438804679,
                                          0.9445750230732325760779884, 0.9894009349916499325961542};
// Entry k belongs to kNodes[k] and serves both that node and its mirror image.
constexpr std::array<double, 8> kWeights = {
    0.1894506104550684962853967, 0.1826034150449235888667637, 0.1691565193950025381893121,
    0.1495959888165767320815017, 0.1246289712555338720524763, 0.0951585116824927848099251,
    0.0622535239386478928628438, 0.0271524594117540948517806};
// Each knot interval is integrated in this many equal pieces.
constexpr int kPiecesPerSegment = 4;

}  // namespace

std::optional<CubicSpline2> CubicSpline2::Build(std::span<const Vector2> points, SplineEnds ends)
{
    if (points.size() < 2) {
        return std::nullopt;
    }
    for (const Vector2& p : points) {
        if (!std::isfinite(p.x) || !std::isfinite(p.y)) {
            return std::nullopt;
        }
    }
    CubicSpline2 curve;
    curve.m_knots.assign(points.begin(), points.end());
    std::vector<double> xs;
    std::vector<double> ys;
    for (const Vector2& p : points) {
        xs.push_back(p.x);
        ys.push_back(p.y);
    }
    std::vector<double> mx;
    std::vector<double> my;
    if (ends == SplineEnds::Closed) {
        // Must precede the length loop, which takes its segment count from m_knots.
        curve.m_knots.push_back(points.front());
        std::optional<std::vector<double>> cx = ClosedMoments(xs);
        std::optional<std::vector<double>> cy = ClosedMoments(ys);
        if (!cx || !cy) {
            return std::nullopt;
        }
        mx = std::move(*cx);
        my = std::move(*cy);
    } else {
        mx = NaturalMoments(xs);
        my = NaturalMoments(ys);
    }
    curve.m_moments.resize(mx.size());
    for (std::size_t i = 0; i < mx.size(); ++i) {
        curve.m_moments[i] = {mx[i], my[i]};
    }
    // Entry s is the length up to knot s, so segment lengths 2 and 3 give 0, 2, 5.
    curve.m_cumulative.assign(1, 0.0);
    for (std::size_t s = 0; s < curve.SegmentCount(); ++s) {
        const double length = curve.SegmentLength(s, static_cast<double>(s + 1));
        curve.m_cumulative.push_back(curve.m_cumulative.back() + length);
    }
    // Finite but huge coordinates can still overflow in the moments or lengths.
    if (!std::isfinite(curve.TotalLength())) {
        return std::nullopt;
    }
    return curve;
}

std::size_t CubicSpline2::SegmentOf(double t) const
{
    if (!(t > 0.0)) {
        return 0;
    }
    const std::size_t last = SegmentCount() - 1;
    // The end time belongs to the last segment, with u = 1, so index i + 1 stays valid: with 4
    // segments, t = 4 gives segment 3.
    if (t >= static_cast<double>(last)) {
        return last;
    }
    return static_cast<std::size_t>(t);
}

std::pair<std::size_t, double> CubicSpline2::Locate(double t) const
{
    // NaN is replaced first because clamp would pass it through.
    t = std::clamp(std::isnan(t) ? 0.0 : t, MinTime(), MaxTime());
    const std::size_t i = SegmentOf(t);
    return {i, t - static_cast<double>(i)};
}

// On segment i with u = t - i (knot spacing 1):
// S(u) = M(i)(1-u)^3/6 + M(i+1)u^3/6 + (P(i) - M(i)/6)(1-u) + (P(i+1) - M(i+1)/6)u.
Vector2 CubicSpline2::Position(double t) const
{
    const auto [i, u] = Locate(t);
    const double v = 1.0 - u;
    const Vector2& m0 = m_moments[i];
    const Vector2& m1 = m_moments[i + 1];
    // At u = 0 the M(i)/6 terms cancel and leave P(i); at u = 1 the same happens for P(i+1), so
    // the curve meets its knots.
    return m0 * (v * v * v / 6.0) + m1 * (u * u * u / 6.0) + (m_knots[i] - m0 / 6.0) * v +
           (m_knots[i + 1] - m1 / 6.0) * u;
}

Vector2 CubicSpline2::Derivative(double t) const
{
    const auto [i, u] = Locate(t);
    const double v = 1.0 - u;
    const Vector2& m0 = m_moments[i];
    const Vector2& m1 = m_moments[i + 1];
    // The term-by-term derivative of S. For knot values 0, 1, 0 with moments 0, -3, 0, the slope
    // at the middle knot is -1.5 + 1 + 0.5 = 0.
    return m0 * (-v * v / 2.0) + m1 * (u * u / 2.0) + (m_knots[i + 1] - m_knots[i]) -
           (m1 - m0) / 6.0;
}

double CubicSpline2::SegmentLength(std::size_t segment, double t) const
{
    const double start = static_cast<double>(segment);
    // Pieces divide the part up to t, not the whole segment: for segment 2 and t = 2.5 each is
    // 0.125 long.
    const double span = (t - start) / kPiecesPerSegment;
    if (!(span > 0.0)) {
        return 0.0;
    }
    double sum = 0.0;
    for (int piece = 0; piece < kPiecesPerSegment; ++piece) {
        const double mid = start + (piece + 0.5) * span;
        const double half = 0.5 * span;
        double pieceSum = 0.0;
        for (std::size_t k = 0; k < kNodes.size(); ++k) {
            pieceSum +=
                kWeights[k] * (SpeedAt(mid - half * kNodes[k]) + SpeedAt(mid + half * kNodes[k]));
        }
        // The rule is for [-1, 1], so half the piece's width scales it to the piece.
        sum += pieceSum * half;
    }
    return sum;
}

double CubicSpline2::Length(double t0, double t1) const
{
    auto fromStart = [&](double t) {
        const auto [i, u] = Locate(t);
        return m_cumulative[i] + SegmentLength(i, static_cast<double>(i) + u);
    };
    return fromStart(t1) - fromStart(t0);
}

double CubicSpline2::TimeForLength(double length) const
{
    if (!std::isfinite(length) || length <= 0.0) {
        return MinTime();
    }
    if (length >= TotalLength()) {
        return MaxTime();
    }
    // The segment whose cumulative range holds the length.
    const auto above = std::upper_bound(m_cumulative.begin(), m_cumulative.end(), length);
    // upper_bound finds the first entry above length, and the one before it starts the segment.
    // With 0, 2, 5 and length 2 that is segment 1, remaining 0. Repeated entries from zero-length
    // segments are passed over.
    const std::size_t segment =
        std::min(static_cast<std::size_t>(above - m_cumulative.begin()) - 1, SegmentCount() - 1);
    const double remaining = length - m_cumulative[segment];
    const double segmentLength = m_cumulative[segment + 1] - m_cumulative[segment];
    double low = static_cast<double>(segment);
    double high = low + 1.0;
    if (!(segmentLength > 0.0)) {
        return low;
    }
    // Bisection, started from the time interpolated by the length ratio and sped up by Newton
    // steps that stay inside the bracket.
    double t = low + std::clamp(remaining / segmentLength, 0.0, 1.0);
    for (int iteration = 0; iteration < 100; ++iteration) {
        const double error = SegmentLength(segment, t) - remaining;
        // The tolerance is absolute for segments shorter than 1 and relative above: length 50
        // allows 5e-11.
        if (std::abs(error) <= 1e-12 * std::max(1.0, segmentLength)) {
            break;
        }
        // Length grows with t, so the sign of the error tells which end of the bracket moves.
        if (error > 0.0) {
            high = t;
        } else {
            low = t;
        }
        const double speed = SpeedAt(t);
        // Speed is the derivative of arc length, which makes this the Newton step. At speed 0, low
        // - 1 lies outside the bracket and forces bisection.
        double next = speed > 0.0 ? t - error / speed : low - 1.0;
        if (!(next > low && next < high)) {
            next = 0.5 * (low + high);
        }
        // Stops once rounding leaves no further progress.
        if (next == t || high - low <= 1e-15) {
            break;
        }
        t = next;
    }
    return t;
}

}  // namespace qm::math
