// Menu, header and help commands: the navigation bars of the pages, with the
// entries the session may use, the entry of the page being shown marked and
// the labels translated; and the help icon of a page.
#include <set>
#include <vector>

#include "accounts/account_lookup.h"
#include "base/escape.h"
#include "base/files.h"
#include "base/format.h"
#include "base/text_utils.h"
#include "web/commands/page_commands.h"
#include "web/pages/permissions.h"
#include "web/pages/ssi_frame.h"
#include "web/pages/translations.h"
#include "web/pages/web_files.h"

namespace {

bool is(const str& name, const char* word) {
    return str_equals_cstr(name, word);
}

const char* const external_application_file = "pelmaro-external-application.txt";
// Three cells of the second layout are joined by 30 blanks.
const char* const cell_gap = "                              ";

struct menu_entry {
    str word;  // the entry word: label, then "/" and the permission
    str link;
    str label;
    bool visible;
};

menu_entry entry_of(ssi_call& call, const str& word, const str& link) {
    menu_entry e{word, link, str_field(word, 0, '/'), true};
    str permission = str_field(word, 1, '/');
    if (!str_is_empty(permission)) e.visible = check_allow(call.c, permission, str_empty);
    return e;
}

str menu_text(ssi_call& call, const str& label) {
    return translate_for_session(call.c, str("menu"), label);
}

bool is_selected(ssi_call& call, const str& selection, const str& label) {
    return call.has_variable(selection) && str_equals(call.lookup(selection), label);
}

// The left image between the previous visible entry and this one.
const char* left_image(bool previous, bool selected, const char* const images[3]) {
    if (!previous && selected) return images[1];
    if (previous && !selected) return images[2];
    return images[0];
}

void write_cell_pair(ssi_call& call, const char* image, bool selected, const str& link,
                     const str& text, bool sub) {
    call.write(str_format(
        "<td><img src=\"%S\"></td><td background=\"%S\"><a href=\"%s\"><span "
        "class=\"%S\"><nobr>%s</nobr></span></a></td>",
        image,
        sub ? (selected ? "img/sub_slice2.gif" : "img/sub_slice1.gif")
            : (selected ? "img/main_slice2.gif" : "img/main_slice1.gif"),
        escape_attribute(link),
        sub ? (selected ? "submenuText2" : "submenuText1") : (selected ? "menuText2" : "menuText1"),
        xml_escape(text)));
}

void write_header1(ssi_call& call) {
    static const char* const images[3] = {"img/main_sel0.gif", "img/main_sel1.gif",
                                          "img/main_sel2.gif"};
    str selection = call.word(1);
    bool previous = false;
    for (int k = 2;; k += 2) {
        menu_entry e = entry_of(call, call.word(k), call.word(k + 1));
        if (str_is_empty(e.label) || str_is_empty(e.link)) break;
        if (!e.visible) continue;
        bool selected = is_selected(call, selection, e.label);
        write_cell_pair(call, left_image(previous, selected, images), selected, e.link,
                        menu_text(call, e.label), false);
        previous = selected;
    }
    if (previous) call.write(str("<td><img src=\"img/main_sel2.gif\"></td>"));
}

void write_header1_v4(ssi_call& call) {
    str selection = call.word(1);
    for (int k = 2;; k += 2) {
        menu_entry e = entry_of(call, call.word(k), call.word(k + 1));
        if (str_is_empty(e.label) || str_is_empty(e.link)) break;
        if (!e.visible) continue;
        bool selected = is_selected(call, selection, e.label);
        str text = menu_text(call, e.label);
        if (str_is_empty(text)) text = e.label;
        str icon = str_field(e.link, 0, '.');
        if (str_is_empty(icon)) icon = e.link;
        str icon_path = str_format(selected ? "img/sel_%s.gif" : "img/%s.gif", icon);
        const char* prefix = selected ? "sel_" : "";
        call.write(str_format(
            "<td class=\"%Stab_menu_start\"><img border=\"0\" src=\"%s\" valign=\"bottom\" "
            "/></td>%S<td class=\"%Stab_menu_middle\"><a class=\"top_nav\" "
            "href=\"%s\"><nobr>%s</nobr></a></td>%S<td class=\"%Stab_menu_end\"><img src=\"%S\" "
            "/></td>",
            prefix, escape_attribute(icon_path), cell_gap, prefix, escape_attribute(e.link),
            xml_escape(text), cell_gap, prefix,
            selected ? "img/sel_tab_end.gif" : "img/tab_end.gif"));
    }
}

// The working list of the second-level bars: pairs taken from its front,
// generators appending more at its end.
struct work_list {
    std::vector<str> words;
    size_t next = 0;
    bool take(str& entry, str& link) {
        if (next + 1 >= words.size()) return false;
        entry = words[next];
        link = words[next + 1];
        next += 2;
        return !str_is_empty(entry) && !str_is_empty(link);
    }
    void add(const str& entry, const str& link) {
        words.push_back(entry);
        words.push_back(link);
    }
};

work_list work_list_of(ssi_call& call) {
    work_list list;
    for (int k = 2;; k++) {
        str word = call.word(k);
        if (str_is_empty(word)) break;
        list.words.push_back(word);
    }
    return list;
}

void add_agent_groups(ssi_call& call, work_list& list, const str& link) {
    int account = str_to_int(call.lookup(str("id")));
    if (account == 0 || !is_extension(account)) return;
    for (const str& name : split_to_set(get_account_setting(account, str("showacd")), ' '))
        list.add(str("#") + name, str_format("%s?sq=%s", link, name));
}

void write_header2(ssi_call& call) {
    static const char* const images[3] = {"img/sub_sel0.gif", "img/sub_sel1.gif",
                                          "img/sub_sel2.gif"};
    str selection = call.word(1);
    int domain_id = str_to_int(call.lookup(str("domain")));
    int queue = str_to_int(call.lookup(str("queue")));
    work_list list = work_list_of(call);
    str word, link;
    bool previous = false;
    while (list.take(word, link)) {
        menu_entry e = entry_of(call, word, link);
        if (!e.visible) continue;
        unsigned char first = str_char_at(e.label, 0);
        if (first == '$') {
            if (str_equals_cstr(str_from(word, 1), "acds")) add_agent_groups(call, list, link);
            continue;
        }
        bool selected;
        str text;
        if (first == '#') {
            text = str_from(e.label, 1);
            selected = str_is_empty(call.lookup(selection)) && queue != 0 &&
                       queue == find_account(domain_id, text);
        } else {
            selected = is_selected(call, selection, e.label);
            text = menu_text(call, e.label);
            if (str_is_empty(text)) text = e.label;
        }
        write_cell_pair(call, left_image(previous, selected, images), selected, link, text, true);
        previous = selected;
    }
    if (previous) call.write(str("<td><img src=\"img/sub_sel2.gif\"></td>"));
}

// The vendor and address of the external application, when its file names
// both.
bool read_external_application(str& vendor, str& url) {
    str text = read_file(str(external_application_file), true);
    while (!str_is_empty(text) && (str_is_empty(vendor) || str_is_empty(url))) {
        str line = str_take_line(text);
        str key = str_trim(str_field(line, 0, ' '), str_whitespace);
        if (str_equals_cstr(key, "vendor"))
            vendor = str_trim(str_field(line, 1, ' '), str_whitespace);
        if (str_equals_cstr(key, "url")) url = str_trim(str_field(line, 1, ' '), str_whitespace);
    }
    return !str_is_empty(vendor) && !str_is_empty(url);
}

void write_header2_v4(ssi_call& call) {
    work_list list = work_list_of(call);
    str preference = get_account_setting(str_to_int(call.lookup(str("id"))), str("adrbook_pref"));
    str external;
    str word, link;
    while (list.take(word, link)) {
        menu_entry e = entry_of(call, word, link);
        if (!e.visible) continue;
        unsigned char first = str_char_at(e.label, 0);
        if (first == '$') {
            str generator = str_from(word, 1);
            if (is(generator, "acds")) {
                add_agent_groups(call, list, link);
            } else if (is(generator, "adrbook2")) {
                if (!is(preference, "personal")) list.add(str("adrbook2"), link);
            } else if (is(generator, "adrbook") || is(generator, "personal")) {
                if (!is(preference, "domain")) list.add(generator, link);
            } else if (is(generator, "pstngw")) {
                str vendor, url;
                if (read_external_application(vendor, url)) {
                    list.add(str("#") + vendor, url);
                    external = url;
                }
            }
            continue;
        }
        str text;
        if (first == '#') {
            text = str_from(e.label, 1);
        } else {
            text = menu_text(call, e.label);
            if (str_equals_cstr(call.lookup(str("editmode")), "true")) {
                str& items = call.variable(str("quoteditems"));
                if (!str_is_empty(items)) str_append_char(items, ',');
                str_append(items,
                           str_format("{\"id\":%j,\"text\":%j,\"file\":\"menu\"}", e.label, text));
            }
            if (str_is_empty(text)) text = e.label;
        }
        if (str_is_empty(external))
            call.write(
                str_format("<a class=\"subnav\" href=\"%s\"><img src=\"img/pointer.png\" "
                           "height=\"8\" width=\"7\" />%s</a>",
                           escape_attribute(link), xml_escape(text)));
        else
            call.write(
                str_format("<a class=\"subnav\" href=\"%s\" target=\"_blank\"><img "
                           "src=\"img/pointer.png\" height=\"8\" width=\"7\" />%s</a>",
                           escape_attribute(external), xml_escape(text)));
    }
}

void write_help(ssi_call& call) {
    str text = escape_attribute(translate_for_session(call.c, str_empty, call.word(3)));
    str link = get_help_link(call.word(1), call.lookup(str("lang")), true);
    if (str_is_empty(link)) return;
    call.write(str_format(
        "<!-- Help Item %s --><a href=\"%s\" target=\"_blank\"><img src=\"%s\" alt=\"%s\" /></a>",
        call.word(1), escape_attribute(link), escape_attribute(call.word(2)), text));
}

}  // namespace

const char* const menu_command_names[] = {
    "header1", "header1_v4", "header2", "header2_v4", "help", nullptr,
};

bool run_menu_command(ssi_call& call) {
    const str& name = call.name;
    if (is(name, "header1"))
        write_header1(call);
    else if (is(name, "header1_v4"))
        write_header1_v4(call);
    else if (is(name, "header2"))
        write_header2(call);
    else if (is(name, "header2_v4"))
        write_header2_v4(call);
    else if (is(name, "help"))
        write_help(call);
    else
        return false;
    return true;
}
