// Splitting and joining of separated fields, e-mail line wrapping and
// iCalendar folding, and small conversions of decimal texts and paths.
#include "base/text_utils.h"

#include <cstdlib>
#include <string>

#include "base/log.h"
#include "base/random.h"

namespace {

// Cuts texts into fields and joins them again, breaks text into lines of limited width, and
// converts small decimal and path texts. The list and set splits and list_contains all go through
// for_each_field, which drops empty fields, while split_to_vector has its own loop that keeps them
// and so preserves positions. Both line breakers collect their output in a std::string and turn it
// into a str at the end.
const char* data_of(const str& s) {
    return str_data(s);
}

bool is_trim_byte(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// [begin, end) of text trimmed of blanks, tabs, CR and LF.
void trim_range(const char* p, int& begin, int& end) {
    // The first loop stops at end, so an all-blank range comes out with begin == end, which
    // callers test for emptiness.
    while (begin < end && is_trim_byte(p[begin]))
        begin++;
    while (end > begin && is_trim_byte(p[end - 1]))
        end--;
}

template <class Add>
void for_each_field(const str& text, char separator, Add add) {
    const char* p = data_of(text);
    int n = str_length(text);
    int i = 0;
    while (i < n) {
        while (i < n && p[i] == separator)
            i++;
        int begin = i;
        while (i < n && p[i] != separator)
            i++;
        // Runs of separators yield nothing: "a,,b," gives just "a" and "b".
        if (i > begin) add(str_substr(text, begin, i - begin));
    }
}

template <class Items>
str join_items(const Items& items, char separator) {
    str out;
    for (const str& item : items) {
        // Tests the output rather than the position, so empty items at the front leave no
        // separator but later ones do: "", "a", "", "b" joined with a comma is "a,,b".
        if (!str_is_empty(out)) str_append_char(out, (unsigned char)separator);
        str_append(out, item);
    }
    return out;
}

}  // namespace

str_vector split_to_vector(const str& text, char separator) {
    str_vector fields;
    int n = str_length(text);
    // An empty text has no fields, not one empty field.
    if (n == 0) return fields;
    const char* p = data_of(text);
    int begin = 0;
    // The extra pass at i == n closes the last field, so "a,,b," gives four fields, the last one
    // empty.
    for (int i = 0; i <= n; i++) {
        if (i == n || p[i] == separator) {
            fields.push_back(str_substr(text, begin, i - begin));
            begin = i + 1;
        }
    }
    return fields;
}

str_list split_to_list(const str& text, char separator) {
    str_list fields;
    for_each_field(text, separator, [&](const str& f) { fields.push_back(f); });
    return fields;
}

str_set split_to_set(const str& text, char separator) {
    str_set fields;
    // Duplicates collapse, and the fields come out in the set's order, not the text's.
    for_each_field(text, separator, [&](const str& f) { fields.insert(f); });
    return fields;
}

str join_list_sep(const str_list& items, char separator) {
    return join_items(items, separator);
}
str join_list(const str_list& items) {
    return join_items(items, ' ');
}
str join_set_sep(const str_set& items, char separator) {
    return join_items(items, separator);
}
str join_set(const str_set& items) {
    return join_items(items, ' ');
}

bool list_contains(const str& text, const str& item, char separator) {
    if (str_is_empty(item)) return false;
    bool found = false;
    for_each_field(text, separator, [&](const str& f) {
        if (str_equals(f, item)) found = true;
    });
    return found;
}

str wrap_lines(const str& text, int width) {
    const char* p = data_of(text);
    int n = str_length(text);
    std::string out;
    int pos = 0;
    while (pos < n) {
        // One input line: up to CR, LF, CR LF or LF CR.
        int line_end = pos;
        while (line_end < n && p[line_end] != '\r' && p[line_end] != '\n')
            line_end++;
        int next = line_end;
        if (next < n) {
            char first = p[next++];
            // Two equal bytes are two line ends, so LF LF keeps its empty line.
            if (next < n && (p[next] == '\r' || p[next] == '\n') && p[next] != first) next++;
        }
        int indent = 0;
        while (pos + indent < line_end && p[pos + indent] == ' ')
            indent++;
        int hanging = indent;
        int r = pos + indent;
        // For a list item the later pieces line up with its text: "  - item" has indent 2 and
        // hanging 4.
        if (r + 1 < line_end && (p[r] == '-' || p[r] == 'o') && p[r + 1] == ' ') hanging += 2;
        int begin = r, end = line_end;
        trim_range(p, begin, end);
        if (begin == end) out += "\r\n";
        bool first_piece = true;
        while (begin < end) {
            int lead = first_piece ? indent : hanging;
            first_piece = false;
            out.append(size_t(lead), ' ');
            int room = width - lead;
            int length = end - begin;
            int cut;
            if (length <= room) {
                cut = length;
            } else {
                // The blank may stand just past the room, since it is not printed; a piece can
                // therefore fill the width exactly.
                cut = room;
                while (cut >= 1 && p[begin + cut] != ' ')
                    cut--;
                if (cut < 1) {
                    log_format(LOG_GENERAL, 9, "Warning: Line break for %s was not possible",
                               str_substr(text, begin, length));
                    // No blank fits, so the piece runs past the width to the next blank or the
                    // line's end. After trimming, begin is on a non-blank byte, so cut ends at 1
                    // or more and the loop advances.
                    cut = 0;
                    while (cut < length && p[begin + cut] != ' ')
                        cut++;
                }
            }
            int piece_begin = begin, piece_end = begin + cut;
            trim_range(p, piece_begin, piece_end);
            out.append(p + piece_begin, size_t(piece_end - piece_begin));
            out += "\r\n";
            begin += cut;
            trim_range(p, begin, end);
        }
        pos = next;
    }
    return str(out.data(), int(out.size()));
}

str fold_text_lines(const str& text, int width) {
    const char* t = data_of(text);
    int n = str_length(text);
    // From 3 on, cut is at least 2 in every broken line, so pos moves on even when one byte is the
    // inserted blank. With a width of 1 it would stand still.
    if (width < 3) width = 3;
    // The rest still to fold is the text from pos on, preceded by one inserted
    // blank once a line has been broken.
    int pos = 0, lead = 0;
    auto at = [&](int i) { return lead && i == 0 ? ' ' : t[pos + i - lead]; };
    std::string out;
    while (pos < n || lead) {
        int size = lead + n - pos;
        int cut = size < width ? size : width - 1;
        // The line breaks before the blank, which stays in the rest behind the inserted one, so
        // removing CR LF and one blank restores the text. With width 10, "abcdef ghijkl" becomes
        // "abcdef", then "ghijkl" after two blanks.
        while (size >= width && cut >= 2 && at(cut) != ' ')
            cut--;
        if (size >= width && cut < 2) cut = width;  // no blank: a hard break
        for (int i = 0; i < cut; i++)
            out += at(i);
        if (size < width) break;
        out += "\r\n";
        pos += cut - lead;
        lead = 1;
    }
    return str(out.data(), int(out.size()));
}

int do_rand() {
    // The sum is unsigned because RAND_MAX may equal INT_MAX, where a signed addition would
    // overflow.
    return int(random_range(0, uint32_t(RAND_MAX) + 1));
}

str str_increment(const str& decimal) {
    str copy(str_data(decimal), str_length(decimal));
    int n = str_length(copy);
    if (n == 0) return str("1");
    char* p = str_data_writable(copy);
    for (int i = n - 1; i >= 0; i--) {
        char c = p[i];
        // Only digits the carry reaches are checked: "a19" becomes "a20", but "a99" comes back
        // unchanged.
        if (c < '0' || c > '9') return decimal;
        if (c < '9') {
            p[i] = char(c + 1);
            return copy;
        }
        p[i] = '0';
    }
    // Every digit was 9 and is now 0, so the text grows by one: "99" becomes "100".
    return str("1") + copy;
}

int ms_text_to_seconds(const str& ms) {
    // Rounds to the nearest second, "1499" to 1 and "1500" to 2; the 64-bit sum cannot overflow
    // near the top of int.
    int64_t v = int64_t(str_to_int(ms)) + 500;
    return int(v / 1000);
}

str strip_trailing_slash(const str& path) {
    int n = str_length(path);
    if (n == 0) return path;
    unsigned char last = str_char_at(path, n - 1);
    // Removes one slash at most: "a//" becomes "a/", and "/" becomes empty.
    if (last == '/' || last == '\\') return str_left(path, n - 1);
    return path;
}
