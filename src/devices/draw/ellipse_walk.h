// The outline walk of surface_draw_ellipse, asked row by row (see draw_ellipse.cpp).
#pragma once

#include <cmath>
#include <cstdint>

namespace ruk::vm::draw {

// The rows of the first quadrant's walk. Each row y is entered at column `enter` and plots
// the columns last .. enter; rows are asked in increasing order, each at the cost of a few
// binary searches however far the walk would have to go to reach it.
class ellipse_walk {
public:
    using wide = __int128;

    ellipse_walk(int64_t rx, int64_t ry) : rx_(rx), ry_(ry), rx2_(wide{rx} * rx), ry2_(wide{ry} * ry)
    {
        steep_low_ = steep_low_column();
        steep_top_ = column_top(steep_low_);
        flat_from_ = flat_first_row();
        cursor_x_ = rx;
    }

    // Row y (not less than the row asked before); false when the walk ends before it.
    bool row(int64_t y, int64_t* enter, int64_t* last)
    {
        if (last_row_ >= 0 && y > last_row_) {
            return false;
        }
        int64_t x = 0;
        if (y == next_row_) {
            if (next_x_ < 0) {
                return false;
            }
            x = next_x_;
        } else if (!seek(y, &x)) {
            return false;
        }
        cursor_x_ = x;
        cursor_y_ = y;
        int64_t next = 0;
        next_row_ = y + 1;
        next_x_ = -1;
        if (step_row(x, y, last, &next)) {
            next_x_ = next;
        } else {
            last_row_ = y;
        }
        *enter = x;
        return true;
    }

private:
    // The column that enters row y, found from the closed forms of the two regions or by
    // walking on from the last row asked. False when the walk ends before row y.
    bool seek(int64_t y, int64_t* enter)
    {
        if (y <= steep_top_) {
            *enter = steep_column(y);
            return true;
        }
        if (anchor_y_ >= 0 && y >= anchor_y_) {
            if (y > end_row_) {
                return false;
            }
            *enter = y == anchor_y_ ? anchor_x_ : flat_column(y - 1);
            return true;
        }
        if (cursor_y_ < steep_top_) {
            cursor_x_ = steep_column(steep_top_);
            cursor_y_ = steep_top_;
        }
        while (cursor_y_ < y) {
            const int64_t x = cursor_x_;
            const int64_t row = cursor_y_;
            if (row >= flat_from_ && x > flat_column(row)) {
                anchor_y_ = row;
                anchor_x_ = x;
                end_row_ = last_flat_row(row);
                return seek(y, enter);
            }
            const int64_t top = column_top(x);
            if (top > row) {
                cursor_y_ = top < y ? top : y; // the rows up to top are entered at x
                continue;
            }
            int64_t last = 0;
            int64_t next = 0;
            if (!step_row(x, row, &last, &next)) {
                last_row_ = row;
                return false;
            }
            cursor_x_ = next;
            cursor_y_ = row + 1;
        }
        *enter = cursor_x_;
        return true;
    }

    // Row y entered at column x: the last column it plots and the column that enters the next
    // row; false when the walk ends in this row.
    bool step_row(int64_t x, int64_t y, int64_t* last, int64_t* next) const
    {
        // The row stops at the first column (going left) where it moves up or where the step
        // left lands inside e2; the test only falls with x from column 2 on.
        int64_t found = -1;
        if (x >= 2 && stops(x, y)) {
            found = x;
        } else if (x >= 2 && stops(2, y)) {
            int64_t low = 2;
            int64_t high = x;
            while (low < high) {
                const int64_t mid = low + (high - low + 1) / 2;
                if (stops(mid, y)) {
                    low = mid;
                } else {
                    high = mid - 1;
                }
            }
            found = low;
        } else if (x >= 1 && stops(1, y)) {
            found = 1;
        } else if (x >= 0 && stops(0, y)) {
            found = 0;
        }
        if (found < 0) {
            *last = 0; // down to column 0, then out
            return false;
        }
        *last = found;
        *next = e1(found, y) < 0 ? found : found - 1;
        return *next >= 0;
    }

    wide e1(wide x, wide y) const
    {
        return 2 * ry2_ * x * (x - 1) + 2 * rx2_ * (y + 1) * (y + 1) + ry2_ - 2 * rx2_ * ry2_;
    }
    wide e2(wide x, wide y) const
    {
        return 2 * ry2_ * (x - 1) * (x - 1) + 2 * rx2_ * y * (y + 1) + rx2_ - 2 * rx2_ * ry2_;
    }
    bool stops(int64_t x, int64_t y) const { return e1(x, y) < 0 || e2(x - 1, y) < 0; }

    // y1(x): the first row where column x moves left (e1(x, ry) >= 0 for every x >= 0).
    int64_t column_top(int64_t x) const
    {
        int64_t low = 0;
        int64_t high = ry_;
        while (low < high) {
            const int64_t mid = low + (high - low) / 2;
            if (e1(x, mid) >= 0) {
                high = mid;
            } else {
                low = mid + 1;
            }
        }
        return low;
    }

    // rb(y): the largest column in [1, rx] with e2(x, y) < 0, 0 for none.
    int64_t flat_column(int64_t y) const
    {
        if (rx_ < 1 || e2(1, y) >= 0) {
            return 0;
        }
        int64_t low = 1;
        int64_t high = rx_;
        while (low < high) {
            const int64_t mid = low + (high - low + 1) / 2;
            if (e2(mid, y) < 0) {
                low = mid;
            } else {
                high = mid - 1;
            }
        }
        return low;
    }

    // The row of the flat region where rb reaches 0: the walk's last row.
    int64_t last_flat_row(int64_t from) const
    {
        int64_t low = from;
        int64_t high = ry_ + 1;
        while (low < high) {
            const int64_t mid = low + (high - low) / 2;
            if (e2(1, mid) >= 0) {
                high = mid;
            } else {
                low = mid + 1;
            }
        }
        return low;
    }

    // The steep rows: the largest column in [steep_low, rx] whose climb reaches row y.
    int64_t steep_column(int64_t y) const
    {
        int64_t low = steep_low_;
        int64_t high = rx_;
        while (low < high) {
            const int64_t mid = low + (high - low + 1) / 2;
            if (column_top(mid) >= y) {
                low = mid;
            } else {
                high = mid - 1;
            }
        }
        return low;
    }

    // The lowest column from which on every column climbs at least one row more than the one
    // to its right. y1(x) = ceil(phi(x)) - 1 with phi = ry sqrt(1 - 1 / (2 rx^2) - x (x - 1) / rx^2),
    // concave on [1, rx]; a step of phi of 1 + 1e-6 leaves room for the rounding of long double.
    int64_t steep_low_column() const
    {
        if (rx_ < 2) {
            return rx_;
        }
        const long double rx = static_cast<long double>(rx_);
        auto phi = [&](int64_t x) {
            const long double v = 1.0L - 1.0L / (2.0L * rx * rx) - static_cast<long double>(x) * (x - 1) / (rx * rx);
            return static_cast<long double>(ry_) * sqrtl(v > 0 ? v : 0);
        };
        auto certified = [&](int64_t x) { return phi(x) - phi(x + 1) >= 1.0L + 1e-6L; };
        if (!certified(rx_ - 1)) {
            return rx_;
        }
        int64_t low = 1;
        int64_t high = rx_ - 1;
        while (low < high) {
            const int64_t mid = low + (high - low) / 2;
            if (certified(mid)) {
                high = mid;
            } else {
                low = mid + 1;
            }
        }
        return low;
    }

    // The first row from which on rb falls by at least one column per row. rb(y) = ceil(psi(y))
    // with psi = sqrt(rx^2 - rx^2 (2 y (y + 1) + 1) / (2 ry^2)), concave while positive.
    int64_t flat_first_row() const
    {
        const long double rx = static_cast<long double>(rx_);
        const long double ry = static_cast<long double>(ry_);
        auto w = [&](int64_t y) {
            const long double t = static_cast<long double>(y);
            return rx * rx - rx * rx * (2.0L * t * (t + 1) + 1.0L) / (2.0L * ry * ry);
        };
        auto certified = [&](int64_t y) {
            const long double next = w(y + 1);
            const long double here = w(y);
            return next <= 0 || sqrtl(here > 0 ? here : 0) - sqrtl(next) >= 1.0L + 1e-6L;
        };
        int64_t low = 0;
        int64_t high = ry_ + 1;
        while (low < high) {
            const int64_t mid = low + (high - low) / 2;
            if (certified(mid)) {
                high = mid;
            } else {
                low = mid + 1;
            }
        }
        return low;
    }

    int64_t rx_;
    int64_t ry_;
    wide rx2_;
    wide ry2_;
    int64_t steep_low_ = 0;
    int64_t steep_top_ = 0;
    int64_t flat_from_ = 0;
    int64_t cursor_x_ = 0;
    int64_t cursor_y_ = 0;
    int64_t anchor_y_ = -1; // first row of the flat region reached, -1 until then
    int64_t anchor_x_ = 0;
    int64_t end_row_ = 0;
    int64_t next_row_ = -1; // the row after the last one asked, entered at next_x_ (-1: the walk ended)
    int64_t next_x_ = -1;
    int64_t last_row_ = -1; // the row the walk ends in, once known
};

} // namespace ruk::vm::draw
