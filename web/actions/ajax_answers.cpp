// AJAX answers, the dial plan test and the page editor's requests.
#include "web/actions/ajax_answers.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "accounts/account_lookup.h"
#include "accounts/languages.h"
#include "base/escape.h"
#include "base/format.h"
#include "base/regex_rule.h"
#include "store/row_query.h"
#include "store/table.h"
#include "store/table_catalogue.h"
#include "store/table_loading.h"
#include "web/actions/action_hooks.h"
#include "web/pages/translations.h"
#include "web/pages/web_files.h"
#include "web/server/responses.h"
#include "web/server/web_log.h"
#include "web/server/web_sessions.h"
#include "web/util/delimited.h"

namespace {

// Builds the answers to requests from web pages: checks of typed names, suggestion lists, a trial
// run of a dial plan, and the loading and saving of templates and translations. Most answers are
// small XML documents from status_answer, result_set or editor_answer; callers of result_set must
// escape cell values themselves, while editor_answer escapes its content. Names come from the
// user_alias row that a users row points to, other details from the table of the account's type.
// load_translation writes the line format that save_translation_form reads back.
const char* const xml_head = "<?xml version=\"1.0\"?>\r\n";

str status_answer(int code, const char* explanation, const str& missing = str_empty) {
    // In these formats %S takes a C string and %s a str. The name comes from the request and is
    // escaped; the explanations are literals of the functions below and go in as they are.
    if (!str_is_empty(missing))
        return str_format(
            "%S<params><code>%d</code><explanation>%S</explanation><extension>%s"
            "</extension></params>\r\n",
            xml_head, code, explanation, xml_escape(missing));
    return str_format("%S<params><code>%d</code><explanation>%S</explanation></params>\r\n",
                      xml_head, code, explanation);
}

str result_set(const str& rows) {
    return str_format("%S<ResultSet>%s</ResultSet>\r\n", xml_head, rows);
}

str trimmed(const str& text) {
    return str_trim(text, str(" \t\r\n"));
}

bool begins(const str& text, const str& prefix) {
    // An empty prefix fits every text, so empty input lists everything unless the caller stops it
    // first, as ajax_suggest_accounts does.
    return str_length(text) >= str_length(prefix) &&
           str_equals(str_left(text, str_length(prefix)), prefix);
}

str primary_alias(int account, const char* column) {
    // The alias cell of a users row holds the row id of its user_alias entry.
    return get(user_alias, str_to_int(get(users, account, "alias")), column);
}

// The shown name sits in a different column depending on the table; a type in neither list gives
// an empty text.
str typed_display_name(int32_t row, const str& type) {
    for (const char* t : {"attendants", "acds", "hunts", "ivrnodes", "srvflags", "hoots"})
        if (str_equals_cstr(type, t)) return get(find_table(type), row, "display");
    for (const char* t : {"conferences", "orbits"})
        if (str_equals_cstr(type, t)) return get(find_table(type), row, "name");
    return str_empty;
}

std::vector<int> active_accounts(int domain_id) {
    std::vector<int> out;
    for (int32_t a : select_rows(users, str("domain"), str_from_int(domain_id)))
        if (!str_equals_cstr(get(users, a, "disabled"), "true")) out.push_back(a);
    return out;
}

str editor_answer(const str& content) {
    str inner = str_is_empty(content) ? str_empty
                                      : str_format("<content>%s</content>", xml_escape(content));
    // The element is resultSet here but ResultSet in result_set, and XML names are case-sensitive,
    // so the two are not interchangeable. Empty content leaves out the content element.
    return str_format("%S<resultSet>%s</resultSet>\r\n", xml_head, inner);
}

}  // namespace

str ajax_verify_agents(const str& list, int domain_id) {
    for (int i = 0;; i++) {
        str item = trimmed(str_field_set(list, i, str(" ")));
        if (str_is_empty(item)) break;
        // The first unknown name ends the check and is the only one reported. An empty list
        // answers 200.
        if (find_account(domain_id, item) == 0) return status_answer(404, "Not Found", item);
    }
    return status_answer(200, "Ok");
}

str ajax_verify_extension(const str& name, int domain_id) {
    // Any type of account counts, and 200 here means that the name is taken.
    return find_account(domain_id, trimmed(name)) != 0 ? status_answer(200, "Already Exists")
                                                       : status_answer(404, "Not Found");
}

str ajax_verify_service_flag(const str& name, int domain_id) {
    int account = find_account(domain_id, trimmed(name));
    // A name that belongs to another type of account is answered like a missing one.
    return account != 0 && str_equals_cstr(get(users, account, "type"), "srvflags")
               ? status_answer(200, "Ok")
               : status_answer(404, "Not Found");
}

str ajax_suggest_type(const char* type, const str& typed, int domain_id) {
    str rows;
    for (int a : active_accounts(domain_id)) {
        if (!str_equals_cstr(get(users, a, "type"), type)) continue;
        if (!begins(primary_alias(a, "name"), typed)) continue;
        str shown = xml_escape(primary_alias(a, "display"));
        // The id cell is the row in the table of the account's type, not the account id.
        int32_t row = str_to_int(get(users, a, "id"));
        if (strcmp(type, "extensions") == 0)
            str_append(rows, str_format("<L><N>%s</N><F>%s</F><D>%s</D></L>", shown,
                                        xml_escape(get(extensions, row, "first_name")),
                                        xml_escape(get(extensions, row, "display_name"))));
        else if (strcmp(type, "srvflags") == 0)
            str_append(rows, str_format("<L><N>%s</N><D>%s</D></L>", shown,
                                        xml_escape(get(srvflags, row, "display"))));
        else
            str_append(rows, str_format("<L><N>%s</N></L>", shown));
    }
    return result_set(rows);
}

str ajax_suggest_speed(const str& typed, int domain_id) {
    // The heading travels as an ordinary first row, so a list without matches still has one L
    // element.
    str rows("<L><code>Codes in Use</code></L>");
    bool stars = str_equals_cstr(typed, "8");
    for (int32_t e : select_rows(adrbook, str("domain"), str_from_int(domain_id))) {
        str code = get(adrbook, e, "speed");
        if (str_is_empty(code)) continue;
        // Typing 8 alone lists the codes that begin with a star: *21 appears and 81 does not. With
        // 81 typed, the ordinary prefix test applies again.
        if (stars ? str_char_at(code, 0) == '*' : begins(code, typed))
            str_append(rows, str_format("<L><code>%s</code></L>", xml_escape(code)));
    }
    return result_set(rows);
}

str ajax_suggest_adrbook(const str& typed, int domain_id, int own_account) {
    // Account 0 asks for the entries with an empty user, which are the domain-wide ones.
    str owner = own_account == 0 ? str_empty : primary_alias(own_account, "user");
    str lower = str_lower(typed);
    str rows;
    for (int32_t e :
         select_rows(adrbook, str("domain"), str_from_int(domain_id), str("user"), owner)) {
        str first = get(adrbook, e, "first"), name = get(adrbook, e, "name");
        if (!begins(str_lower(first), lower) && !begins(str_lower(name), lower)) continue;
        // One row for each number the entry has: with number and mobile filled it appears twice,
        // with neither not at all.
        for (const char* column : {"number", "mobile"}) {
            str number = get(adrbook, e, column);
            if (!str_is_empty(number))
                str_append(rows,
                           str_format("<L><N>%s</N><F>%s</F><D>%s</D></L>", xml_escape(number),
                                      xml_escape(first), xml_escape(name)));
        }
    }
    return result_set(rows);
}

str ajax_suggest_accounts(const str& typed, int domain_id) {
    // An empty prefix would match every active account of the domain.
    if (str_is_empty(typed)) return result_set(str_empty);
    str lower = str_lower(typed);
    str rows;
    for (int a : active_accounts(domain_id)) {
        str name = primary_alias(a, "name"), type = get(users, a, "type");
        int32_t row = str_to_int(get(users, a, "id"));
        // Both stay empty for a type that is no known table; such an account can still match by
        // its alias name.
        str first, second;
        if (str_equals_cstr(type, "extensions")) {
            first = get(extensions, row, "first_name");
            second = get(extensions, row, "display_name");
        } else if (is_table_name(type)) {
            second = typed_display_name(row, type);
        }
        if (!begins(str_lower(first), lower) && !begins(str_lower(second), lower) &&
            !begins(str_lower(name), lower))
            continue;
        str_append(rows, str_format("<L><N>%s</N><F>%s</F><D>%s</D><T>%s</T></L>", xml_escape(name),
                                    xml_escape(first), xml_escape(second), xml_escape(type)));
    }
    return result_set(rows);
}

str ajax_get_user_id(int domain_id, const str& user) {
    int32_t alias =
        first_where(user_alias, str("domain"), str_from_int(domain_id), str("name"), user);
    // Plain text without XML, and empty when the domain has no such alias.
    return alias == 0 ? str_empty : get(user_alias, alias, "user");
}

str ajax_get_user_type(int domain_id, const str& user) {
    int32_t alias =
        first_where(user_alias, str("domain"), str_from_int(domain_id), str("name"), user);
    // Goes from the alias to its account and from there to the type; again plain text, empty for
    // an unknown name.
    return alias == 0 ? str_empty : get(users, str_to_int(get(user_alias, alias, "user")), "type");
}

str dialplan_test(int domain_id, const str& plan_name, const str& number) {
    int32_t plan = 0;
    // Domain 0 takes the first plan of that name from any domain; otherwise the plan has to belong
    // to the given one.
    for (int32_t p : select_rows(dial_plan, str("name"), plan_name))
        if (domain_id == 0 || str_to_int(get(dial_plan, p, "domain")) == domain_id) {
            plan = p;
            break;
        }
    if (plan == 0) return result_set(str_empty);
    std::vector<int32_t> entries;
    for (int32_t e : select_rows(dial_plan_entry, str("id"), str_from_int(plan)))
        if (!str_equals_cstr(get(dial_plan_entry, e, "dis"), "true")) entries.push_back(e);
    // Lowest preference first. The stable sort keeps ties in the order they were selected:
    // preferences 20, 10, 10 are tried as second, third, first.
    std::stable_sort(entries.begin(), entries.end(), [](int32_t x, int32_t y) {
        return str_to_int(get(dial_plan_entry, x, "preference")) <
               str_to_int(get(dial_plan_entry, y, "preference"));
    });
    // The rules run against a number with a host part, so 123 is tried as 123@localhost; input
    // that already has an @ is kept.
    str input = str_find(number, str("@")) >= 0 ? number : number + str("@localhost");
    for (int32_t e : entries) {
        str pattern = dialplan_regex_of(get(dial_plan_entry, e, "pattern"));
        str target = dialplan_replacement_of(get(dial_plan_entry, e, "replacement"));
        if (str_is_empty(pattern)) continue;
        if (str_is_empty(target)) target = str("*");
        // Pattern and target become one rule string: pattern A without a replacement gives !A!*!i.
        str rule = str_format("!%s!%s!i", pattern, target);
        web_log(domain_id, LOG_APP, 9, "Matching pattern %s against input %s", rule, input);
        str trunk = get(dial_plan_entry, e, "trunk");
        int trunk_id = str_to_int(trunk);
        regex_escape_table escapes;
        // Filled anew for each entry, because the registrar belongs to that entry's trunk.
        escapes['r'] = get(trunks, trunk_id, "reg_registrar");
        str output = regex_replace(input, rule, escapes);
        // An empty output counts as no match and the next entry is tried. The first entry that
        // yields an output decides the answer.
        if (str_is_empty(output)) continue;
        // A disabled trunk ends the search instead of moving on to the next entry. The empty
        // output element sets this case apart from the empty ResultSet of a number that nothing
        // matched.
        if (trunk_id > 0 && str_equals_cstr(get(trunks, trunk_id, "dis"), "true"))
            return result_set(str("<output></output>"));
        str shown;
        if (trunk_id > 0) {
            shown = get(trunks, trunk_id, "name");
        } else {
            // Instead of a trunk's row id the cell can hold one of three signs, which are shown as
            // dictionary texts in the domain's language. For other values the trunk element is
            // left out.
            const char* entry = str_equals_cstr(trunk, "*")   ? "loop"
                                : str_equals_cstr(trunk, "+") ? "name_dialext"
                                : str_equals_cstr(trunk, "-") ? "name_notallowed"
                                                              : nullptr;
            if (entry)
                shown = dictionary_get(str("dom_dialplan_edit.htm"), str(entry),
                                       get_domain_web_language(domain_id));
        }
        str rows = str_format("<output>%s</output>", xml_escape(output));
        if (!str_is_empty(shown))
            str_append(rows, str_format("<trunk>%s</trunk>", xml_escape(shown)));
        str pref = get(dial_plan_entry, e, "preference");
        if (!str_is_empty(pref)) str_append(rows, str_format("<pref>%s</pref>", xml_escape(pref)));
        return result_set(rows);
    }
    return result_set(str_empty);
}

str load_template(int domain_id, int user_id, const str& page, bool default_copy, int level,
                  int session_domain, bool remove) {
    // Smaller level numbers carry more rights. A domain administrator reaches only the session's
    // own domain, and domain 0 needs level_admin or a smaller number. A refusal is an empty
    // string, not an XML answer.
    if (domain_id != 0) {
        if (level > level_domain) return str_empty;
        if (level == level_domain && domain_id != session_domain) return str_empty;
    } else if (level > level_admin) {
        return str_empty;
    }
    str content;
    if (default_copy) {
        // remove counts only together with default_copy: the file is deleted first, and the same
        // answer then carries the default.
        if (remove) delete_file(page, domain_id, user_id);
        content = get_default_file(page, domain_id);
    } else {
        str modified;
        content = get_file(page, modified, domain_id, domain_id == 0 ? 0 : user_id);
    }
    return editor_answer(content);
}

str load_translation(const str& page, bool default_copy, const str& language, int level) {
    if (level > level_admin) return str_empty;
    str modified;
    str text = default_copy ? get_default_file(str("translation.txt"), 0)
                            : get_file(str("translation.txt"), modified, 0, 0);
    str header = csv_next_line(text);
    // The first two columns hold the file and the entry, so they are taken off before the
    // languages are counted.
    csv_next_field(header, '\t');
    csv_next_field(header, '\t');
    int column = -1;
    // Keeps the first column that bears the name. In a header of file, entry, en, de the language
    // de gets column 1.
    for (int i = 0; !str_is_empty(header); i++)
        if (csv_next_field(header, '\t') == language && column < 0) column = i;
    if (column < 0) {
        log_format(LOG_WEBSERVER, 5, "Language %s not found in dictionary", language);
        return str_empty;
    }
    str lines, current;
    while (!str_is_empty(text)) {
        str line = csv_next_line(text);
        str file = csv_next_field(line, '\t'), entry = csv_next_field(line, '\t');
        // An empty file cell means the same file as in the row above, so current has to be updated
        // before a row can be skipped.
        if (!str_is_empty(file)) current = file;
        if (current != page || str_is_empty(entry)) continue;
        str value;
        // Each read replaces the one before, so for column 1 the second language field is what
        // stays.
        for (int i = 0; i <= column; i++)
            value = csv_next_field(line, '\t');
        str_append(lines, str_format("%s: %s\r\n", entry, value));
    }
    return editor_answer(lines);
}

void save_translation_form(const str& content, const str& page, const str& language) {
    int n = str_length(content);
    for (int i = 0; i < n;) {
        int start = i;
        while (i < n && str_char_at(content, i) != '\r' && str_char_at(content, i) != '\n')
            i++;
        str line = str_substr(content, start, i - start);
        if (i < n) {
            // Two different end characters in a row count as one line end: \r\n is one, while \n\n
            // is two and gives an empty line that is skipped below.
            unsigned char end = str_char_at(content, i++);
            if (i < n && (str_char_at(content, i) == '\r' || str_char_at(content, i) == '\n') &&
                str_char_at(content, i) != end)
                i++;
        }
        // Splits at the first colon and drops those that follow it directly: "title:: At 8:30"
        // gives the entry title and the value "At 8:30". A line without a colon stores an empty
        // value.
        int colon = str_find(line, str(":"));
        str entry = colon < 0 ? line : str_left(line, colon);
        if (str_is_empty(entry)) continue;
        int rest = colon < 0 ? str_length(line) : colon;
        while (rest < str_length(line) && str_char_at(line, rest) == ':')
            rest++;
        dictionary_set(page, entry, language, str_trim(str_from(line, rest), str(" ")));
    }
    // Saved once after all lines are set. Entries that the text does not mention are not touched
    // by the loop.
    save_translations();
}
