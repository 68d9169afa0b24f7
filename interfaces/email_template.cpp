// The e-mail template expander and its commands, brace variables and the
// template lookup.
#include "interfaces/email_template.h"

#include "accounts/account_lookup.h"
#include "accounts/account_upkeep.h"
#include "base/escape.h"
#include "base/files.h"
#include "base/format.h"
#include "base/log.h"
#include "calls/click_to_dial.h"
#include "net/web_client.h"
#include "store/settings_registry.h"

// Expands templates by scanning for braces: commands marked ssi run in email_template_command, lng
// entries are translated, and other braces stay as text. Output goes through append_template_text,
// either to the body or to the value of the header opened last. A skip counter suppresses hidden
// sections, and the file command re-enters the scanner with the same variables and headers.
// Besides text, an expansion thus leaves headers and a list of image names behind for the code
// that builds the mail.
email_template_hooks email_hooks;
// Ends the recursion of a template that includes itself; each file command passes on a depth one
// higher.
const int max_template_depth = 8;

namespace {

str word(const str& text, int n) {
    return str_field(text, n, ' ');
}

str translate(const str& dictionary, const str& entry, const str& language) {
    return email_hooks.translate ? email_hooks.translate(dictionary, entry, language) : str_empty;
}

// The list is separated by blanks, as make_related_body reads it, so an image name cannot contain
// one. The entry is created on first use.
void append_image(template_variables& variables, const str& image) {
    str& images = variables[str("images")];
    if (!str_is_empty(images)) str_append(images, str_space);
    str_append(images, image);
}

// The flag tells a variable that is missing from one that is set but empty, which matters to
// start, stop and enum.
str lookup(const template_variables& variables, const str& name, bool& found) {
    auto it = variables.find(name);
    found = it != variables.end();
    return found ? it->second : str_empty;
}

// Takes the whole command: word 1 names the variable with the number, word 2 an optional icon for
// the link, word 3 an optional icon for an address book link. Gives nothing if the variable or a
// usable "user" is missing, even for the plain code.
str click_to_dial(const str& args, template_variables& variables, bool code_only) {
    bool found, has_user;
    str value = lookup(variables, word(args, 1), found);
    str user = lookup(variables, str("user"), has_user);
    if (!found || !has_user) return str_empty;
    int account = str_to_int(user);
    if (account == 0) return str_empty;
    if (code_only) return text_to_html(value);
    str link = make_click_to_dial_link(account, value);
    str image = word(args, 2);
    str out;
    if (!str_is_empty(image)) {
        // Each cid reference needs its image in the list, or the mail would refer to a part it
        // does not carry.
        append_image(variables, image);
        out = str_format("<a href=\"%s\"><img src=\"cid:%s\"></a>", link, image);
    } else {
        out = str_format("<a href=\"%s\">%s</a>", link, text_to_html(value));
    }
    str book = word(args, 3);
    if (!str_is_empty(book)) {
        append_image(variables, book);
        str_append(out,
                   str_format("<a href=\"%s/usr_adrbook.htm?first=%s&last=%s&number=%s&speed=&cmc="
                              "&addadrbook=Create\"><img src=\"cid:%s\"></a>",
                              url_origin(link),
                              url_encode(get_account_setting(account, str("first_name"))),
                              url_encode(get_account_setting(account, str("display_name"))),
                              url_encode(get_account_user(account)), book));
    }
    return out;
}

}  // namespace

void append_template_text(str& body, email_header_list& headers, const str& header,
                          const str& text) {
    // A non-empty header name only says that a header is open; the text goes to the last pair in
    // the list, which the scanner adds right after the header command.
    if (str_is_empty(header)) {
        str_append(body, text);
    } else if (!headers.empty()) {
        str_append(headers.back().second, text);
    }
}

str email_template_command(const str& command, template_variables& variables, const str& name,
                           const str& language, str& header, email_header_list& headers,
                           int& skip, int depth) {
    str cmd = word(command, 0);
    str arg = word(command, 1);
    bool found;
    if (str_equals_cstr(cmd, "start") || str_equals_cstr(cmd, "stop")) {
        str value = lookup(variables, arg, found);
        // A stop undoes what its start did: both test for the section to hide.
        bool hide = !found || !str_equals(value, word(command, 2));
        // Start and stop are handled even inside a hidden section, so nested ones stay balanced.
        // If x is "0", "start x 1" raises skip to 1 and "stop x 1" brings it back to 0; if x is
        // "1", neither changes it. Both must therefore name the same variable and value.
        if (hide) skip += str_equals_cstr(cmd, "start") ? 1 : -1;
        return str_empty;
    }
    if (skip != 0) return str_empty;
    if (str_equals_cstr(cmd, "li")) return translate(name, arg, language);
    if (str_equals_cstr(cmd, "file")) {
        if (depth >= max_template_depth) {
            if (log_enabled(LOG_EMAIL, 3))
                log_add_message(LOG_EMAIL, 3, 0,
                                str_format("Template %s: includes nest too deep at %s", name, arg),
                                str_empty);
            return str_empty;
        }
        str body;
        // The included text starts with its own counter, so a section left open in it cannot hide
        // the rest of the including template. Its file name also replaces the template name for
        // translations.
        int inner_skip = 0;
        expand_email_template_text(body, load_text_file(arg), variables, arg, headers, inner_skip,
                                   depth + 1);
        return body;
    }
    // Inserted unescaped, as needed for values that already are HTML, like the rows in regtable;
    // htmvar is the form for plain text.
    if (str_equals_cstr(cmd, "variable")) return lookup(variables, arg, found);
    if (str_equals_cstr(cmd, "htmvar")) return text_to_html(lookup(variables, arg, found));
    if (str_equals_cstr(cmd, "varh")) {
        str out;
        // Sees only headers produced so far and joins the values of all that match, ignoring case.
        for (auto& [n, v] : headers)
            if (str_equals_nocase(n, arg)) str_append(out, v);
        return out;
    }
    if (str_equals_cstr(cmd, "enum")) {
        str value = lookup(variables, arg, found);
        if (!found) return str_empty;
        // Words from the third on are value=label pairs: with "enum dnd true=On false=Off" the
        // value "true" gives "On". Labels cannot contain blanks, so they are form-encoded,
        // "Not+set" giving "Not set". A pair with nothing before the equals sign matches an empty
        // value.
        for (int i = 2;; i++) {
            str entry = word(command, i);
            if (str_is_empty(entry)) break;
            int eq = str_find(entry, str("="));
            if (eq < 0) continue;
            if (str_equals_nocase(str_left(entry, eq), value))
                return url_decode_form(str_from(entry, eq + 1));
        }
        return str_empty;
    }
    if (str_equals_cstr(cmd, "c2d")) return click_to_dial(command, variables, false);
    if (str_equals_cstr(cmd, "c2dcode")) return click_to_dial(command, variables, true);
    if (str_equals_cstr(cmd, "oem")) {
        if (str_equals_cstr(arg, "copyright")) {
            template_variables year;
            year[str("1")] = str(&__DATE__[7]);
            return expand_brace_variables(read_setting("app_copyright"), year);
        }
        if (str_equals_cstr(arg, "login")) return read_setting("app_login_text");
        if (str_equals_cstr(arg, "web")) return read_setting("app_link");
        if (str_equals_cstr(arg, "help")) return read_setting("app_help");
        return str_empty;
    }
    if (str_equals_cstr(cmd, "max_calls"))
        return str_from_int(email_hooks.domain_stats_max ? email_hooks.domain_stats_max(arg) : 0);
    if (str_equals_cstr(cmd, "max_registrations"))
        return str_from_int(email_hooks.system_stats_max ? email_hooks.system_stats_max() : 0);
    if (str_equals_cstr(cmd, "max_traffic")) {
        int t = email_hooks.traffic_max ? email_hooks.traffic_max() : 0;
        // Computes tenths of t / 360, adding half of 36 to round: 1000 gives 1018 / 36 = 28,
        // printed as "2.8".
        int n = (t + 18) / 36;
        return str_format("%d.%d", n / 10, n % 10);
    }
    if (str_equals_cstr(cmd, "header")) {
        // Only the name changes here; the scanner notices the change and opens the pair. Without
        // an argument the name becomes empty and text flows to the body again.
        header = arg;
        return str_empty;
    }
    return str_empty;
}

void expand_email_template_text(str& body, const str& text, template_variables& variables,
                                const str& name, email_header_list& headers, int& skip,
                                int depth) {
    bool has_lang;
    str language = lookup(variables, str("lang"), has_lang);
    if (!has_lang) language = str("en");
    str header;
    str rest = text;
    for (;;) {
        int open = str_find(rest, str("{"));
        if (open < 0) break;
        int close = str_find(str_from(rest, open), str("}"));
        // An opening brace that is never closed ends the scan, and everything from there on is
        // output as it stands.
        if (close < 0) break;
        // The search began at the opening brace, so its offset is added to get a position in rest.
        close += open;
        if (open > 0 && skip == 0)
            append_template_text(body, headers, header, str_left(rest, open));
        str inner = str_substr(rest, open + 1, close - open - 1);
        str keyword = str_field(inner, 0, ' ');
        if (str_equals_nocase_cstr(keyword, "ssi")) {
            // The command may switch the header, and its result belongs to the place that was open
            // before it ran.
            str before = header;
            // Called while skipping as well, since a stop command is what ends the hidden section.
            str result = email_template_command(str_rest(inner, 1, ' '), variables, name, language,
                                                header, headers, skip, depth);
            if (!str_is_empty(result)) append_template_text(body, headers, before, result);
            if (!str_equals(before, header) && !str_is_empty(header))
                headers.push_back({header, str_empty});
        } else if (str_equals_nocase_cstr(keyword, "lng")) {
            if (skip == 0) {
                str entry = str_trim(str_field(inner, 1, ' '), str_whitespace);
                // Translations may contain brace variables of their own, which are filled in after
                // the lookup.
                append_template_text(body, headers, header,
                                     expand_brace_variables(translate(name, entry, language),
                                                            variables));
            }
        } else if (skip == 0) {
            // Unknown braces are kept with their content, so style rules such as {color:red}
            // survive in the HTML.
            append_template_text(body, headers, header, str_substr(rest, open, close - open + 1));
        }
        rest = str_from(rest, close + 1);
    }
    if (skip == 0) append_template_text(body, headers, header, rest);
}

void expand_email_template(str& body, const str& text, template_variables& variables,
                           const str& name, email_header_list& headers) {
    str out;
    int skip = 0;
    expand_email_template_text(out, text, variables, name, headers, skip);
    // Trimming removes the blank lines that commands leave at the start and end of the body;
    // header values are not trimmed.
    body = str_trim(out, str_whitespace);
}

// Replaces {name} by its variable and leaves unknown names in place, braces included. Inserted
// values are not scanned again, so braces inside a value stay literal and cannot loop.
str expand_brace_variables(const str& text, const template_variables& variables) {
    str out;
    int n = str_length(text);
    for (int i = 0; i < n; i++) {
        unsigned char c = str_char_at(text, i);
        if (c != '{') {
            str_append_char(out, c);
            continue;
        }
        int close = str_find(str_from(text, i), str("}"));
        if (close < 0) {
            str_append_char(out, c);
            continue;
        }
        // The position of the closing brace is relative to i: in "Hi {name}!" i is 3 and close is
        // 5, so four characters from 4 give "name".
        str inner = str_trim(str_substr(text, i + 1, close - 1), str_whitespace);
        auto it = variables.find(str_field(inner, 0, ' '));
        if (it != variables.end())
            str_append(out, it->second);
        else
            str_append(out, str_substr(text, i, close + 1));
        // Moves to the closing brace, 8 in that example; the loop's own step then goes past it.
        i += close;
    }
    return out;
}

str url_origin(const str& url) {
    str scheme, address, path;
    split_url(url, scheme, address, path);
    return str_format("%s://%s", scheme, address);
}

str load_email_template(const str& name, int domain, int account) {
    if (!web_file_lookup) return str_empty;
    str modified;
    // The lookup takes the account before the domain, the reverse of this function's parameters.
    // Both are integers, so the compiler would not notice a swap.
    return web_file_lookup(name, modified, account, domain);
}
