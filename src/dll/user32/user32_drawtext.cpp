// user32: DrawText's line layout.
//
// Each character is measured alone with GetTextExtentPoint32W. '&' marks the next character as a prefix and is
// dropped (two in a row give one '&'; no underline is drawn) unless DT_NOPREFIX is set. CR and LF end a line, or are
// dropped with DT_SINGLELINE; a line without characters adds no height, so CR LF counts as one line end.
//
// Wrapping: DT_SINGLELINE never wraps. DT_WORDBREAK breaks a line at its last space when the next character would
// cross the right edge (a word wider than the rectangle stays whole). Without either flag a line wraps at the
// character that would cross the right edge, which statics and the message box rely on. DT_CALCRECT measures without
// wrapping unless DT_WORDBREAK is set, then fits the rectangle to the text: never narrower than the widest word, and
// no wider than the widest line; its bottom grows to the text's height and never shrinks.
//
// Drawing lays the lines out first, places them (DT_VCENTER, DT_BOTTOM) by their total height, and draws each line
// with TextOutW from a line buffer in the process heap.
#include "dll/user32/user32_rect.h"

#include "dll/gdi32/gdi32_font.h"
#include "dll/guest_args.h"
#include "platform/libc.h"
#include "vm/i18n.h"
#include "vm/process.h"
#include "vm/thread.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

namespace ruk::dll::user32 {

namespace {

constexpr uint32_t FREED_FILL = 0xFEEEFEEE;
constexpr uint32_t TEXT_LIMIT = 1u << 20;

struct line {
    std::u16string text;
    int32_t width = 0;
    int32_t height = 0;
};

struct glyph {
    char16_t unit;
    int32_t cx;
    int32_t cy;
};

enum class wrap_mode { none, characters, words };

// Measures single characters through gdi32 with a scratch block in the process heap (the character, then a SIZE);
// each character is measured once per call.
class measurer {
public:
    measurer(uint32_t hdc, uint8_t* base, uint8_t* scratch) : hdc_(hdc), base_(base), scratch_(scratch) {}

    bool measure(char16_t unit, gdi32::gdi_size* size)
    {
        auto found = cache_.find(unit);
        if (found != cache_.end()) {
            *size = found->second;
            return true;
        }
        libc::memcpy(scratch_, &unit, sizeof unit);
        const uint32_t text = vm::host_to_guest(base_, scratch_);
        if (gdi32::_GetTextExtentPoint32W(hdc_, guest_ptr<const char16_t>(base_, text), 1,
                                          guest_ptr<gdi32::gdi_size>(base_, text + 4)) == 0) {
            return false;
        }
        libc::memcpy(size, scratch_ + 4, sizeof *size);
        cache_.emplace(unit, *size);
        return true;
    }

private:
    uint32_t hdc_;
    uint8_t* base_;
    uint8_t* scratch_;
    std::unordered_map<char16_t, gdi32::gdi_size> cache_;
};

struct layout_result {
    std::vector<line> lines;
    int32_t total_height = 0;
    int32_t widest_word = 0;
    int32_t widest_line = 0;
};

class line_builder {
public:
    line_builder(wrap_mode mode, int32_t width, layout_result* out) : mode_(mode), width_(width), out_(out) {}

    void add(const glyph& g)
    {
        if (g.unit == u' ') {
            close_word();
        } else {
            word_width_ += g.cx;
        }
        if (mode_ != wrap_mode::none && line_width() + g.cx > width_) {
            if (mode_ == wrap_mode::characters) {
                end_line();
            } else if (break_at_space(g)) {
                return;
            }
        }
        current_.push_back(g);
    }

    // The end of a line (CR, LF or the end of the text).
    void end_line()
    {
        close_word();
        line done;
        for (const glyph& g : current_) {
            done.text += g.unit;
            done.width += g.cx;
            done.height = g.cy > done.height ? g.cy : done.height;
        }
        current_.clear();
        out_->total_height += done.height;
        out_->widest_line = done.width > out_->widest_line ? done.width : out_->widest_line;
        out_->lines.push_back(done);
    }

private:
    int32_t line_width() const
    {
        int32_t width = 0;
        for (const glyph& g : current_) {
            width += g.cx;
        }
        return width;
    }

    void close_word()
    {
        out_->widest_word = word_width_ > out_->widest_word ? word_width_ : out_->widest_word;
        word_width_ = 0;
    }

    // Word wrapping before `next`: a space that does not fit ends the line and is dropped; otherwise the line ends at
    // its last space and the word after it moves on with `next`. True when `next` was consumed. A line without a
    // space is left whole.
    bool break_at_space(const glyph& next)
    {
        if (next.unit == u' ') {
            end_line();
            return true;
        }
        size_t space = current_.size();
        while (space > 0 && current_[space - 1].unit != u' ') {
            --space;
        }
        if (space == 0) {
            return false;
        }
        std::vector<glyph> carried(current_.begin() + static_cast<std::ptrdiff_t>(space), current_.end());
        current_.resize(space - 1);
        const int32_t word = word_width_;
        end_line();
        word_width_ = word;
        current_ = carried;
        current_.push_back(next);
        return true;
    }

    wrap_mode mode_;
    int32_t width_;
    layout_result* out_;
    std::vector<glyph> current_;
    int32_t word_width_ = 0;
};

// Lays the text out; false when a character cannot be measured.
bool layout(const std::u16string& text, uint32_t format, wrap_mode mode, int32_t width, measurer* m,
            layout_result* out)
{
    line_builder builder(mode, width, out);
    const bool single = (format & DT_SINGLELINE) != 0;
    bool prefix_pending = false;
    for (char16_t unit : text) {
        if (unit == u'&' && (format & DT_NOPREFIX) == 0 && !prefix_pending) {
            prefix_pending = true;
            continue;
        }
        prefix_pending = false;
        if (unit == u'\r' || unit == u'\n') {
            if (!single) {
                builder.end_line();
            }
            continue;
        }
        gdi32::gdi_size size{};
        if (!m->measure(unit, &size)) {
            return false;
        }
        builder.add(glyph{unit, size.cx, size.cy});
    }
    builder.end_line();
    return true;
}

wrap_mode wrapping(uint32_t format)
{
    if ((format & DT_SINGLELINE) != 0) {
        return wrap_mode::none;
    }
    if ((format & DT_WORDBREAK) != 0) {
        return wrap_mode::words;
    }
    return (format & DT_CALCRECT) != 0 ? wrap_mode::none : wrap_mode::characters;
}

int32_t draw_text(uint32_t hdc, const std::u16string& text, guest_ptr<gdi_rect> lprc, uint32_t format)
{
    gdi_rect* rect = nullptr;
    if (lprc.is_null()) {
        set_last_error(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if ((rect = lprc.get()) == nullptr) {
        set_last_error(ERROR_NOACCESS);
        return 0;
    }
    vm::process_context* process = vm::process_get_current();
    uint8_t* base = vm::process_get_base(process);
    // The line buffer (a line is never longer than the text), then the measuring scratch.
    const uint32_t buffer_bytes = (static_cast<uint32_t>(text.size()) * 2 + 3) & ~3u;
    auto* block = static_cast<uint8_t*>(vm::process_alloc(process, buffer_bytes + 12));
    if (block == nullptr) {
        return 0;
    }
    measurer m(hdc, base, block + buffer_bytes);
    layout_result result;
    const gdi_rect box = *rect;
    // The layout's sums in 64 bits, stored back no further than a 32-bit coordinate reaches.
    auto saturated = [](int64_t value) {
        return static_cast<int32_t>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
    };
    int32_t height = 0;
    if (layout(text, format, wrapping(format), saturated(int64_t{box.right} - box.left), &m, &result)) {
        height = result.total_height;
        if ((format & DT_CALCRECT) != 0) {
            if (box.right < int64_t{box.left} + result.widest_word) {
                rect->right = saturated(int64_t{box.left} + result.widest_word);
            } else if (box.right > int64_t{box.left} + result.widest_line) {
                rect->right = saturated(int64_t{box.left} + result.widest_line);
            }
            if (box.bottom < int64_t{box.top} + height) {
                rect->bottom = saturated(int64_t{box.top} + height);
            }
        } else {
            // Placed in 64 bits: a line that would start beyond the 32-bit coordinates lies on no surface.
            int64_t y = box.top;
            if ((format & DT_VCENTER) != 0) {
                y = box.top + (int64_t{box.bottom} - box.top - height) / 2;
            } else if ((format & DT_BOTTOM) != 0) {
                y = int64_t{box.bottom} - height;
            }
            const uint32_t buffer = vm::host_to_guest(base, block);
            for (const line& l : result.lines) {
                int64_t x = box.left;
                if ((format & DT_CENTER) != 0) {
                    x = box.left + (int64_t{box.right} - box.left - l.width) / 2;
                } else if ((format & DT_RIGHT) != 0) {
                    x = int64_t{box.right} - l.width;
                }
                if (!l.text.empty() && x == static_cast<int32_t>(x) && y == static_cast<int32_t>(y)) {
                    libc::memcpy(block, l.text.data(), l.text.size() * 2);
                    gdi32::_TextOutW(hdc, static_cast<int32_t>(x), static_cast<int32_t>(y),
                                     guest_ptr<const char16_t>(base, buffer), static_cast<int32_t>(l.text.size()));
                }
                y += l.height;
            }
        }
    }
    vm::process_free(process, block, 1, FREED_FILL);
    return height;
}

// The text of a DrawText call in UTF-16: cchText units of `Char` at lpchText, or the terminated string there when
// cchText is negative. False when it cannot be read (last error set) or converted.
template <typename Char>
bool draw_text_argument(guest_ptr<const Char> lpchText, int32_t cchText, std::u16string* text)
{
    if (cchText < 0) {
        if (!guest_text_to_host(lpchText, text, TEXT_LIMIT)) {
            set_pointer_error(lpchText.address());
            return false;
        }
        return true;
    }
    if (cchText == 0) {
        return true;
    }
    const Char* units = lpchText.get(static_cast<uint32_t>(cchText));
    if (units == nullptr) {
        set_pointer_error(lpchText.address());
        return false;
    }
    if constexpr (std::is_same_v<Char, char16_t>) {
        text->assign(units, static_cast<size_t>(cchText));
    } else {
        char16_t* copy = vm::i18n_ansi_to_utf16_dup(units, cchText);
        if (copy == nullptr) {
            return false;
        }
        text->assign(copy, vm::i18n_wcslen(copy));
        vm::i18n_free(copy);
    }
    return true;
}

} // namespace

int32_t _DrawTextExW(uint32_t hdc, guest_ptr<const char16_t> lpchText, int32_t cchText, guest_ptr<gdi_rect> lprc,
                     uint32_t format, guest_ptr<const void> lpDTParams)
{
    std::u16string text;
    return draw_text_argument(lpchText, cchText, &text) ? draw_text(hdc, text, lprc, format) : 0;
}

int32_t _DrawTextW(uint32_t hdc, guest_ptr<const char16_t> lpchText, int32_t cchText, guest_ptr<gdi_rect> lprc,
                   uint32_t format)
{
    return _DrawTextExW(hdc, lpchText, cchText, lprc, format, guest_ptr<const void>());
}

int32_t _DrawTextExA(uint32_t hdc, guest_ptr<const char> lpchText, int32_t cchText, guest_ptr<gdi_rect> lprc,
                     uint32_t format, guest_ptr<const void> lpDTParams)
{
    std::u16string text;
    return draw_text_argument(lpchText, cchText, &text) ? draw_text(hdc, text, lprc, format) : 0;
}

int32_t _DrawTextA(uint32_t hdc, guest_ptr<const char> lpchText, int32_t cchText, guest_ptr<gdi_rect> lprc,
                   uint32_t format)
{
    return _DrawTextExA(hdc, lpchText, cchText, lprc, format, guest_ptr<const void>());
}

} // namespace ruk::dll::user32
