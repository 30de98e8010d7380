#include "app/controls/ChartRaster.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <utility>

namespace qm {

namespace {

// The one-pixel line as the raster engine steps it: coordinates in 26.6 fixed point, the minor
// axis in 16.16, a segment covering the major-axis pixels from its start up to but not
// including its end; a cap adds half a pixel at an end; and at each join the segment's first
// pixel is dropped when the previous segment set it, or one is added where a change of
// direction would leave a gap, so the line stays closed without doubled pixels.
class Stroke {
public:
    Stroke(QImage& image, const QRect& clip, QRgb colour)
        : m_bits(reinterpret_cast<uint32_t*>(image.bits())),
          m_stride(static_cast<int>(image.bytesPerLine() / 4)),
          m_clip(clip),
          m_colour(colour)
    {
    }

    void Polyline(const QPoint* points, int count)
    {
        int caps = kCapBegin;
        QPoint from = points[0];
        for (int i = 1; i < count; ++i) {
            if (i == count - 1) {
                caps |= kCapEnd;
            }
            const QPoint to = points[i];
            if (from != to) {
                Line(from.x() * 64, from.y() * 64, to.x() * 64, to.y() * 64, caps);
            }
            // A point on the previous one also ends the start cap.
            from = to;
            caps = 0;
        }
        FlushColumn();
    }

private:
    enum Direction {
        kNoDirection = 0,
        kTopToBottom = 1,
        kBottomToTop = 2,
        kLeftToRight = 4,
        kRightToLeft = 8,
        kVerticalMask = 3,
        kHorizontalMask = 12,
    };
    static constexpr int kCapBegin = 1;
    static constexpr int kCapEnd = 2;

    struct Pixel {
        int x;
        int y;
    };

    static int FixedDiv(int a, int b)
    {
        if (a == 0) {
            return 0;  // a segment down one column, as most of a dense serie's are
        }
        if (std::abs(a) > 0x7FFF) {
            return static_cast<int>(static_cast<long long>(a) * (1 << 16) / b);
        }
        return a * (1 << 16) / b;
    }

    static int SwapCaps(int caps)
    {
        return ((caps & kCapBegin) != 0 ? kCapEnd : 0) | ((caps & kCapEnd) != 0 ? kCapBegin : 0);
    }

    void Set(int x, int y)
    {
        if (x >= m_clip.left() && x <= m_clip.right() && y >= m_clip.top() &&
            y <= m_clip.bottom()) {
            m_bits[static_cast<std::ptrdiff_t>(y) * m_stride + x] = m_colour;
        }
    }

    // Pixels top to bottom of column x (inside the clip), gathered into the column's span so
    // that the runs of a dense serie, which overlap in a column, are written once. Every
    // pixel of the line has the same colour, so when and in which order they are written
    // does not matter; a piece that does not touch the span gathered writes that span out.
    void Column(int x, int top, int bottom)
    {
        if (x == m_spanX && top <= m_spanBottom + 1 && bottom >= m_spanTop - 1) {
            m_spanTop = std::min(m_spanTop, top);
            m_spanBottom = std::max(m_spanBottom, bottom);
            return;
        }
        FlushColumn();
        m_spanX = x;
        m_spanTop = top;
        m_spanBottom = bottom;
    }

    void FlushColumn()
    {
        if (m_spanX == INT_MIN) {
            return;
        }
        uint32_t* pixel = m_bits + static_cast<std::ptrdiff_t>(m_spanTop) * m_stride + m_spanX;
        for (int y = m_spanTop; y <= m_spanBottom; ++y, pixel += m_stride) {
            *pixel = m_colour;
        }
        m_spanX = INT_MIN;
    }

    // Whether the pixels from major a1 (minor fixed-point b1) to a2 (b2) lie in the clip.
    template <bool kVertical>
    bool Inside(int a1, int a2, int b1, int b2) const
    {
        const int lo = std::min(b1, b2) >> 16;
        const int hi = std::max(b1, b2) >> 16;
        if constexpr (kVertical) {
            return a1 >= m_clip.top() && a2 <= m_clip.bottom() && lo >= m_clip.left() &&
                   hi <= m_clip.right();
        } else {
            return a1 >= m_clip.left() && a2 <= m_clip.right() && lo >= m_clip.top() &&
                   hi <= m_clip.bottom();
        }
    }

    // Steps along the major axis (a), the minor one (b) following. Vertical: a is y; else x.
    template <bool kVertical>
    void Run(int a1, int b1, int a2, int b2, int caps)
    {
        Direction dir = kVertical ? kTopToBottom : kLeftToRight;
        bool swapped = false;
        if (a1 > a2) {
            swapped = true;
            std::swap(a1, a2);
            std::swap(b1, b2);
            caps = SwapCaps(caps);
            dir = kVertical ? kBottomToTop : kRightToLeft;
        }
        const int inc = FixedDiv(b2 - b1, a2 - a1);
        int b = b1 * (1 << 10);
        const int mask = kVertical ? kVerticalMask : kHorizontalMask;
        if ((m_lastDir ^ mask) == dir) {
            caps |= swapped ? kCapEnd : kCapBegin;  // turning back: the join gets a cap
        }
        if ((caps & kCapBegin) != 0) {
            a1 -= 32;
            b -= inc >> 1;
        }
        if ((caps & kCapEnd) != 0) {
            a2 += 32;
        }
        int a = (a1 + 32) >> 6;
        int as = (a2 + 32) >> 6;
        const int round = inc > 0 ? 32 : 0;
        const int lastA = kVertical ? m_last.y : m_last.x;
        if ((caps & kCapBegin) != 0 && lastA == a + 1) {
            ++a;
        }
        Pixel last = m_last;
        if (a != as) {
            b += ((a * (1 << 6)) + round - a1) * inc >> 6;
            const auto at = [](int major, int minor) {
                return kVertical ? Pixel{minor, major} : Pixel{major, minor};
            };
            Pixel first = at(a, b >> 16);
            last = at(as - 1, (b + (as - a - 1) * inc) >> 16);
            if (swapped) {
                std::swap(first, last);
            }
            const bool axisAligned = std::abs(inc) < (1 << 14);
            if (m_last.x > INT_MIN) {
                const int da =
                    kVertical ? std::abs(m_last.y - first.y) : std::abs(m_last.x - first.x);
                const int db =
                    kVertical ? std::abs(m_last.x - first.x) : std::abs(m_last.y - first.y);
                if (first.x == m_last.x && first.y == m_last.y) {
                    // The previous segment set this pixel.
                    if (swapped) {
                        --as;
                    } else {
                        ++a;
                        b += inc;
                    }
                } else if (m_lastDir != dir && (((axisAligned && m_lastAxisAligned) &&
                                                 m_last.x != first.x && m_last.y != first.y) ||
                                                (da > 1 || db > 1))) {
                    // A gap at the turn: one pixel more.
                    if (swapped) {
                        ++as;
                    } else {
                        --a;
                        b -= inc;
                    }
                } else if (m_lastDir == dir && db <= 1 && da > 1) {
                    b += inc >> 1;
                    const int minor = swapped ? b >> 16 : (b + (as - a - 1) * inc) >> 16;
                    (kVertical ? last.x : last.y) = minor;
                }
            }
            m_lastDir = dir;
            m_lastAxisAligned = axisAligned;
            if (kVertical && inc == 0) {
                // A run down one column (a folded column of a dense serie), clipped once; it
                // sets a and on up to as - 1, as the loop below does.
                const int x = b >> 16;
                const int top = std::max(a, m_clip.top());
                const int bottom = std::min(std::max(a, as - 1), m_clip.bottom());
                if (x >= m_clip.left() && x <= m_clip.right() && top <= bottom) {
                    Column(x, top, bottom);
                }
            } else if (Inside<kVertical>(a, std::max(a, as - 1), b,
                                         b + (std::max(a, as - 1) - a) * inc)) {
                // The whole run inside the clip: no test per pixel.
                if constexpr (kVertical) {
                    // Stepped a column at a time: the steps that stay in column b >> 16.
                    for (int n = std::max(1, as - a); n > 0;) {
                        const int x = b >> 16;
                        const int within = b & 0xFFFF;  // b less the column's start
                        int steps = n;
                        if (inc > 0) {
                            steps = ((1 << 16) - within + inc - 1) / inc;
                        } else if (inc < 0) {
                            steps = within / -inc + 1;
                        }
                        const int k = std::min(steps, n);
                        Column(x, a, a + k - 1);
                        a += k;
                        b += k * inc;
                        n -= k;
                    }
                } else {
                    do {
                        m_bits[static_cast<std::ptrdiff_t>(b >> 16) * m_stride + a] = m_colour;
                        b += inc;
                    } while (++a < as);
                }
            } else {
                do {
                    if constexpr (kVertical) {
                        Set(b >> 16, a);
                    } else {
                        Set(a, b >> 16);
                    }
                    b += inc;
                } while (++a < as);
            }
        }
        m_last = last;
    }

    void Line(int x1, int y1, int x2, int y2, int caps)
    {
        if (std::abs(x2 - x1) < std::abs(y2 - y1)) {
            Run<true>(y1, x1, y2, x2, caps);
        } else {
            Run<false>(x1, y1, x2, y2, caps);
        }
    }

    uint32_t* m_bits;
    int m_stride;
    QRect m_clip;
    uint32_t m_colour;
    Pixel m_last{INT_MIN, INT_MIN};  // the last pixel of the previous segment
    int m_lastDir = kNoDirection;
    bool m_lastAxisAligned = false;
    int m_spanX = INT_MIN;  // the column span gathered, none when INT_MIN
    int m_spanTop = 0;
    int m_spanBottom = 0;
};

}  // namespace

bool CanDrawSolidPolyline(const QImage& image, const QRect& clip, const QPoint* points, int count)
{
    const QImage::Format format = image.format();
    if ((format != QImage::Format_RGB32 && format != QImage::Format_ARGB32_Premultiplied &&
         format != QImage::Format_ARGB32) ||
        image.paintingActive() || count < 2 || clip.isEmpty() || !image.rect().contains(clip)) {
        return false;
    }
    if (points[0] == points[count - 1]) {
        return false;
    }
    // Within the image no line is cut before it is stepped; the clip takes single pixels.
    const int width = image.width();
    const int height = image.height();
    return std::all_of(points, points + count, [width, height](const QPoint& p) {
        return p.x() >= 0 && p.x() < width && p.y() >= 0 && p.y() < height;
    });
}

void DrawSolidPolyline(QImage& image, const QRect& clip, const QPoint* points, int count,
                       QRgb colour)
{
    Stroke(image, clip, colour).Polyline(points, count);
}

}  // namespace qm
