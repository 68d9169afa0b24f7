// The template evaluator: placeholder scanning, the control words and the
// two loops; the values come from the parameter catalogue.
#include "provisioning/pnp_evaluate.h"

#include <algorithm>
#include <memory>

#include "accounts/account_lookup.h"
#include "base/escape.h"
#include "base/log.h"
#include "base/regex_rule.h"
#include "calls/registrar_decisions.h"
#include "provisioning/pnp_definitions.h"
#include "provisioning/pnp_parameters.h"
#include "store/row_query.h"
#include "store/table.h"
#include "store/table_catalogue.h"

namespace {

// The deepest nesting of parameter values and loop bodies: a value that
// names itself stops here.
constexpr int max_depth = 8;

const str placeholder_trim(" \t\r\n");

bool is_field_separator(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Field 0 (lower-cased) is the name, the others its arguments; rest is the
// text after the name.
void split_inner(const str& inner, str& name, std::vector<str>& arguments, str& rest) {
    int n = str_length(inner);
    int i = 0;
    bool first = true;
    while (i < n) {
        while (i < n && is_field_separator(str_char_at(inner, i)))
            i++;
        if (i >= n) break;
        int from = i;
        while (i < n && !is_field_separator(str_char_at(inner, i)))
            i++;
        str field = str_substr(inner, from, i - from);
        if (first) {
            // The one name whose case matters: it asks for the transport in
            // capitals.
            name = str_equals_cstr(field, "outbound-TRANSPORT") ? field : str_lower(field);
            rest = str_trim(str_from(inner, i), placeholder_trim);
            first = false;
        } else {
            arguments.push_back(field);
        }
    }
}


// The words the evaluator acts on itself; every other name is a parameter.
enum class control : uint8_t {
    none,  // a placeholder of blanks only
    if_parm,
    ifn_parm,
    if_gt,
    fi,
    if_button,
    ifn_button,
    fi_button,
    use_account,
    ere,
    loop_start,
    adrbook_start,
    open_curly,
    close_curly,
    password,
    loop_count,
    parameter,
    other,
};

const struct {
    const char* name;
    control word;
} control_words[] = {
    {"if_parm", control::if_parm},         {"ifn_parm", control::ifn_parm},
    {"if_gt", control::if_gt},             {"fi_parm", control::fi},
    {"fin_parm", control::fi},             {"fi_gt", control::fi},
    {"if_button", control::if_button},     {"ifn_button", control::ifn_button},
    {"fi_button", control::fi_button},     {"fin_button", control::fi_button},
    {"use-account", control::use_account}, {"ere", control::ere},
    {"loop-start", control::loop_start},   {"adrbook-start", control::adrbook_start},
    {"open-curly", control::open_curly},   {"close-curly", control::close_curly},
    {"password-start", control::password}, {"password-end", control::password},
    {"loop-count", control::loop_count},   {"lc", control::loop_count},
    {"parameter", control::parameter},
};

control control_word(const str& name) {
    if (str_is_empty(name)) return control::none;
    for (const auto& w : control_words)
        if (str_equals_cstr(name, w.name)) return w.word;
    return control::other;
}

// One placeholder of a scanned template and the text before it.
struct placeholder {
    int literal_from = 0, literal_to = 0;
    control word = control::none;
    // The trimmed inner text is exactly an end word (case matters there).
    bool ends_loop = false, ends_address_book = false;
    str name, tail;
    std::vector<str> arguments;
};

// A template scanned once: its placeholders in order (innermost first, as
// find_placeholder takes them) and the offset of the text after the last.
// Loop bodies are runs of these, evaluated per item without a new scan.
struct scanned_template {
    str text;
    std::vector<placeholder> items;
    int tail_from = 0;
};

// Placeholders [first, last) and then the bytes [tail_from, tail_to).
struct run {
    size_t first = 0, last = 0;
    int tail_from = 0, tail_to = 0;
};

void scan_template(const str& text, scanned_template& t) {
    t.text = text;
    t.items.clear();
    int n = str_length(text);
    const char* p = n > 0 ? str_data(text) : nullptr;
    int pos = 0;
    for (;;) {
        int open = -1, close = -1;
        for (int i = pos; i < n; i++) {
            if (p[i] == '{') open = i;
            if (p[i] == '}' && open >= 0) {
                close = i;
                break;
            }
        }
        if (close < 0) break;
        int from = open + 1, to = close;
        while (from < to && is_field_separator(static_cast<unsigned char>(p[from])))
            from++;
        while (to > from && is_field_separator(static_cast<unsigned char>(p[to - 1])))
            to--;
        placeholder& ph = t.items.emplace_back();
        ph.literal_from = pos;
        ph.literal_to = open;
        str inner = str_substr(text, from, to - from);
        ph.ends_loop = str_equals_cstr(inner, "loop-end");
        ph.ends_address_book = str_equals_cstr(inner, "adrbook-end");
        split_inner(inner, ph.name, ph.arguments, ph.tail);
        ph.word = control_word(ph.name);
        pos = close + 1;
    }
    t.tail_from = pos;
}

// The templates scanned lately, by their text: the next phone asking for
// the same file renders without a new scan. Under ctrl_run_mutex, as the
// tables the evaluation reads; never freed, as the handles it holds must
// not outlive the string pool at exit.
constexpr size_t scan_cache_size = 8;

std::shared_ptr<const scanned_template> scanned(const str& text) {
    static auto* cache = new std::vector<std::shared_ptr<const scanned_template>>();
    static size_t next = 0;
    for (const auto& t : *cache)
        if (str_equals(t->text, text)) return t;
    auto t = std::make_shared<scanned_template>();
    scan_template(text, *t);
    if (cache->size() < scan_cache_size) cache->push_back(t);
    else (*cache)[next++ % scan_cache_size] = t;
    return t;
}

run whole(const scanned_template& t) {
    return run{0, t.items.size(), t.tail_from, str_length(t.text)};
}

void append_bytes(str& output, const scanned_template& t, int from, int to) {
    if (to > from) str_append_bytes(output, str_data(t.text) + from, to - from);
}

// The account's last activity; other ids are ignored by the stamp.
void stamp_last_use(int account_id) {
    if (account_id != 0 && registrar_hooks.update_lastcall) registrar_hooks.update_lastcall(account_id);
}

void loop_bounds(const std::vector<str>& arguments, int& first, int& limit) {
    str f = pnp_argument(arguments, 0), l = pnp_argument(arguments, 1);
    first = str_is_empty(f) ? 1 : str_to_int(f);
    limit = str_is_empty(l) ? 9999 : str_to_int(l);
}

// The entries the accounts see (their own and their domains' shared ones),
// in row order, each once.
std::vector<int> address_book_entries(const std::vector<int>& accounts) {
    std::vector<int> ids, domains_read;
    for (int account : accounts) {
        int domain_id = get_account_domain(account);
        str domain = str_from_int(domain_id);
        for (int32_t row : select_rows(adrbook, str("domain"), domain, str("user"),
                                       str_from_int(account)))
            ids.push_back(row);
        // The shared entries once per domain: the accounts of a phone are
        // mostly of one.
        if (std::find(domains_read.begin(), domains_read.end(), domain_id) != domains_read.end())
            continue;
        domains_read.push_back(domain_id);
        for (int32_t row : select_rows(adrbook, str("domain"), domain, str("user"), str()))
            ids.push_back(row);
    }
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
}

void nested(const pnp_context& outer, const scanned_template& t, const run& r,
            const std::vector<int>& accounts, int loop_count, const str& file_name,
            const str& encoding, bool address_book_entry, str& output);
void evaluate(pnp_context& c, const scanned_template& t, const run& r, str& output);

// The context of an evaluation one level below the outer one.
pnp_context inner_context(const pnp_context& outer, const std::vector<int>& accounts,
                          int loop_count, const str& file_name, const str& encoding,
                          bool address_book_entry) {
    pnp_context c;
    c.file_name = file_name;
    c.encoding = encoding;
    c.accounts = &accounts;
    c.current_id = accounts.empty() ? 0 : accounts.front();
    c.values = outer.values;
    c.loop_count = loop_count;
    c.depth = outer.depth + 1;
    c.address_book_entry = address_book_entry;
    return c;
}

// A text other than the one being evaluated (a parameter's value, another
// file), scanned and evaluated below the outer evaluation for the same
// accounts.
void nested_text(const pnp_context& outer, const str& text, const str& file_name,
                 const str& encoding, str& output) {
    if (outer.depth + 1 >= max_depth) return;
    std::shared_ptr<const scanned_template> t = scanned(text);
    nested(outer, *t, whole(*t), *outer.accounts, 0, file_name, encoding, outer.address_book_entry,
           output);
}

// The loop starting at placeholder k of the run: its body runs to the end
// word, or to the run's last placeholder when the end word is missing.
// Returns the index of the placeholder after the loop.
size_t evaluate_loop(pnp_context& c, const scanned_template& t, const run& r, size_t k, bool on,
                     str& output) {
    const placeholder& start = t.items[k];
    bool accounts_loop = start.word == control::loop_start;
    run body{k + 1, r.last, 0, 0};
    size_t next = r.last;
    for (size_t j = k + 1; j < r.last; j++) {
        if (accounts_loop ? t.items[j].ends_loop : t.items[j].ends_address_book) {
            body.last = j;
            body.tail_from = t.items[j].literal_from;
            body.tail_to = t.items[j].literal_to;
            next = j + 1;
            break;
        }
    }
    int first, limit;
    loop_bounds(start.arguments, first, limit);
    std::vector<int> items = accounts_loop ? *c.accounts : address_book_entries(*c.accounts);
    // One context serves every item: an evaluation changes only its
    // current id and loop count, both set afresh for each.
    std::vector<int> item(1);
    pnp_context inner;
    bool deep = c.depth + 1 >= max_depth;
    if (on && !deep) inner = inner_context(c, item, 0, c.file_name, c.encoding, !accounts_loop);
    int i = 0;
    for (; static_cast<size_t>(i) < items.size() && i + first < limit; i++) {
        if (!on || deep) continue;
        item[0] = items[size_t(i)];
        inner.current_id = item[0];
        inner.loop_count = i + first;
        if (accounts_loop) stamp_last_use(inner.current_id);
        evaluate(inner, t, body, output);
    }
    c.loop_count = i;
    return next;
}

void evaluate(pnp_context& c, const scanned_template& t, const run& r, str& output) {
    bool on = true;
    pnp_request_values& values = *c.values;
    for (size_t k = r.first; k < r.last; k++) {
        const placeholder& p = t.items[k];
        const std::vector<str>& arguments = p.arguments;
        if (on) append_bytes(output, t, p.literal_from, p.literal_to);
        switch (p.word) {
        case control::none:
            continue;
        case control::if_parm:
        case control::ifn_parm: {
            bool equal = str_equals(values[pnp_argument(arguments, 0)], pnp_argument(arguments, 1));
            if (equal != (p.word == control::if_parm)) on = false;
            continue;
        }
        case control::if_gt: {
            str parameter = pnp_argument(arguments, 0);
            int32_t row = find_row(pnp_parms, str("name"), parameter);
            if (row == 0) pnp_log(c, 7, str_format("PnP parameter %s not found", parameter));
            if (row == 0 || str_to_int(get(pnp_parms, row, "value")) <=
                                str_to_int(pnp_argument(arguments, 1)))
                on = false;
            continue;
        }
        case control::fi:
            on = true;
            continue;
        case control::if_button:
        case control::ifn_button:
            if (pnp_account(c) != 0) {
                str type = pnp_button_type(c, pnp_argument(arguments, 0));
                bool same = str_equals(type, pnp_argument(arguments, 1));
                if (p.word == control::if_button ? str_is_empty(type) || same
                                                 : !str_is_empty(type) && !same)
                    on = false;
            }
            continue;
        case control::fi_button:
            if (pnp_account(c) != 0) on = true;
            continue;
        case control::use_account: {
            int n = str_to_int(pnp_argument(arguments, 0));
            c.current_id = 0;
            for (size_t i = 0; n > 0 && i < c.accounts->size(); i++, n--)
                c.current_id = (*c.accounts)[i];
            continue;
        }
        case control::ere: {
            str source = values[pnp_argument(arguments, 1)];
            values[pnp_argument(arguments, 0)] = regex_substitute(source, pnp_argument(arguments, 2));
            continue;
        }
        case control::loop_start:
        case control::adrbook_start:
            k = evaluate_loop(c, t, r, k, on, output) - 1;
            continue;
        default:
            break;
        }
        if (!on) continue;
        switch (p.word) {
        case control::open_curly:
            str_append_char(output, '{');
            break;
        case control::close_curly:
            str_append_char(output, '}');
            break;
        case control::password:
            break;
        case control::loop_count:
            str_append(output, str_from_int(c.loop_count + str_to_int(pnp_argument(arguments, 0))));
            break;
        case control::parameter: {
            str parameter = pnp_argument(arguments, 0);
            int32_t row = find_row(pnp_parms, str("name"), parameter);
            if (row == 0) {
                pnp_log(c, 7, str_format("PnP parameter %s not found", parameter));
            } else if (c.depth + 1 >= max_depth) {
                pnp_log(c, 3, str_format("PnP parameter %s nested deeper than %d levels: left empty",
                                          parameter, max_depth));
            } else {
                nested_text(c, get(pnp_parms, row, "value"), c.file_name, c.encoding, output);
            }
            break;
        }
        default:
            append_pnp_parameter(c, p.name, arguments, p.tail, output);
            break;
        }
    }
    if (on) append_bytes(output, t, r.tail_from, r.tail_to);
}

// One evaluation below the outer one, appended to the output; nothing
// beyond the depth limit. An account list (not an address-book entry) has
// its first account's last use stamped.
void nested(const pnp_context& outer, const scanned_template& t, const run& r,
            const std::vector<int>& accounts, int loop_count, const str& file_name,
            const str& encoding, bool address_book_entry, str& output) {
    if (outer.depth + 1 >= max_depth) return;
    pnp_context c = inner_context(outer, accounts, loop_count, file_name, encoding, address_book_entry);
    if (!address_book_entry) stamp_last_use(c.current_id);
    evaluate(c, t, r, output);
}

}  // namespace

void pnp_log(const pnp_context& c, int level, const str& message) {
    int account = pnp_account(c);
    int domain = account != 0 ? get_account_domain(account) : 0;
    if (log_enabled(LOG_PROV, level)) log_add_message(LOG_PROV, level, 0, message, str_empty);
    if (domain >= 1 && log_enabled_domain(LOG_PROV, level, domain))
        log_add_message(LOG_PROV, level, domain, message, str_empty);
}

bool find_placeholder(const str& text, str& before, str& inner, str& after) {
    // The same search as scan_template's: the bytes are read in place, and
    // only the pieces found are taken out.
    int n = str_length(text);
    const char* p = n > 0 ? str_data(text) : nullptr;
    int open = -1;
    for (int i = 0; i < n; i++) {
        char b = p[i];
        if (b == '{') open = i;
        if (b == '}' && open >= 0) {
            int from = open + 1, to = i;
            while (from < to && is_field_separator(static_cast<unsigned char>(p[from])))
                from++;
            while (to > from && is_field_separator(static_cast<unsigned char>(p[to - 1])))
                to--;
            before = str_left(text, open);
            inner = str_substr(text, from, to - from);
            after = str_from(text, i + 1);
            return true;
        }
    }
    return false;
}

str pnp_escape_value(const str& value, const str& encoding) {
    return name_is(encoding, "xml") ? xml_escape(value) : value;
}

str substitute_placeholders(const str& text, const std::map<str, str, str_less_fn>& values) {
    str output, before, inner, after;
    str rest = text;
    while (find_placeholder(rest, before, inner, after)) {
        str_append(output, before);
        auto found = values.find(str_lower(inner));
        if (found != values.end()) str_append(output, found->second);
        rest = after;
    }
    str_append(output, rest);
    return output;
}

bool pnp_evaluate_file(const pnp_context& outer, const str& text, const str& file_name,
                       const str& encoding, str& output) {
    if (outer.depth + 1 >= max_depth) {
        pnp_log(outer, 3, str_format("PnP file %s nested deeper than %d levels: left empty",
                                     file_name, max_depth));
        return false;
    }
    str rendered;
    nested_text(outer, text, file_name, encoding, rendered);
    output = rendered;
    return true;
}

str pnp_evaluate(const str& template_text, const str& file_name, const str& encoding,
                 const std::vector<int>& accounts, pnp_request_values& values, int loop_count) {
    if (pnp_definitions.find(file_name) == pnp_definitions.end()) return str();
    pnp_context c;
    c.file_name = file_name;
    c.encoding = encoding;
    c.accounts = &accounts;
    c.current_id = accounts.empty() ? 0 : accounts.front();
    c.values = &values;
    c.loop_count = loop_count;
    stamp_last_use(c.current_id);
    // Held for the whole evaluation: nested ones may push it out of the
    // cache.
    std::shared_ptr<const scanned_template> t = scanned(template_text);
    str output;
    evaluate(c, *t, whole(*t), output);
    return output;
}
