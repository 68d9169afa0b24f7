// Domain export and import. The document: "<?xml version="1.0"?>" CR LF and
// the root "domain" holding "domains", "alias", "adrbook", "webpages",
// "users" (the account's cells, "primary", "pd", "alias", "ad" and the typed
// "body"), "trunks", "dial_plan" with "dial_plan_entry" and "button_list"
// with "buttons"; no white space between elements.
#include "process/domain_transfer.h"

#include <cstring>
#include <vector>

#include "base/escape.h"
#include "base/files.h"
#include "base/log.h"
#include "base/xml.h"
#include "process/domain_accounts.h"
#include "services/mailbox_files.h"
#include "process/tar_archive.h"
#include "store/row_files.h"
#include "store/row_query.h"
#include "store/table_catalogue.h"
#include "store/table_loading.h"

namespace {

const char* const picture_prefix = "http://{x-pre-http}/images";

// The columns that an element of the document never carries: ids of this
// exchange, volatile state and the owner, which the import sets itself.
const struct {
    const char* element;
    const char* columns;
} left_out_columns[] = {
    {"users", "alias domain id"},
    {"adrbook", "domain user"},
    {"webpages", "domain user"},
    {"extensions",
     "dial_plan email_status vm_indicator dnd call_return call_redial avail active_calls"},
    {"acds", "last_state usage"},
    {"colines", "user ts leg"},
    {"messages", "user"},
    {"trunks", "domain uuid status minor"},
    {"dial_plan", "domain"},
    {"dial_plan_entry", "id"},
    {"button_list", "domain"},
    {"buttons", "profile"},
};

void drop_left_out(cell_map& row, const char* element) {
    for (const auto& l : left_out_columns)
        if (str_equals_cstr(str(element), l.element))
            for (const str& column : split_to_list(str(l.columns), ' '))
                row.erase(column);
}

str id_text(int32_t id) {
    return str_from_int(id);
}

str name_of(table& t, const str& id) {
    int32_t row = str_to_int(id);
    return row > 0 && row_exists(t, row) ? get(t, row, "name") : str_empty;
}

struct exporter {
    int32_t domain;
    std::vector<str>& attached;
    str out;

    // The column names a file; its content becomes the next file number.
    void attach(cell_map& row, const char* column, const str& path) {
        str content = str_is_empty(path) ? str() : read_file(path, true);
        if (str_is_empty(content)) {
            row.erase(str(column));
            return;
        }
        attached.push_back(content);
        row[str(column)] = str_from_int(int(attached.size()));
    }

    void rows_of(table& t, const row_id_set& ids, const char* element) {
        for (int32_t id : ids) {
            cell_map row;
            get_row(t, id, row);
            drop_left_out(row, element);
            str_append(out, row_to_xml(row, element));
        }
    }

    void extension_body(int32_t account, int32_t typed) {
        cell_map row;
        get_row(extensions, typed, row);
        drop_left_out(row, "extensions");
        if (str_equals_cstr(row[str("name_use")], "true"))
            attach(row, "name_use", recorded_name_file(account));
        else
            row.erase(str("name_use"));
        str active = row[str("personal")];
        str numbers, active_number;
        for (const str& key : split_to_list(row[str("personal_greetings")], ' ')) {
            str path = personal_greeting_file(account, key);
            cell_map one;
            attach(one, "n", path);
            if (one.empty()) continue;
            if (!str_is_empty(numbers)) str_append(numbers, str_space);
            str_append(numbers, one[str("n")]);
            if (str_equals(path, active)) active_number = one[str("n")];
        }
        row[str("personal_greetings")] = numbers;
        row[str("personal")] = active_number;
        str picture = row[str("picture")];
        int at = str_find(picture, str(picture_prefix));
        if (at >= 0) {
            str path = str("recordings") + str_from(picture, at + int(strlen(picture_prefix)));
            if (!str_is_empty(read_file(path, true))) attach(row, "picture", path);
        }
        str_append(out, str("<body>") + row_to_xml(row, ""));
        str user = id_text(account);
        rows_of(adrbook, select_rows(adrbook, str("user"), user), "adrbook");
        rows_of(webpages, select_rows(webpages, str("user"), user), "webpages");
        for (int32_t m : select_rows(messages, str("user"), user)) {
            cell_map message;
            get_row(messages, m, message);
            drop_left_out(message, "messages");
            attach(message, "filename", message[str("filename")]);
            str_append(out, row_to_xml(message, "messages"));
        }
        str_append(out, str("</body>"));
    }

    void typed_part(int32_t account) {
        str type = get(users, account, "type");
        int32_t typed = str_to_int(get(users, account, "id"));
        cell_map row;
        if (str_equals_cstr(type, "extensions")) return extension_body(account, typed);
        if (str_equals_cstr(type, "acds")) {
            get_row(acds, typed, row);
            drop_left_out(row, "acds");
            for (int i = 0; i <= 9; i++) {
                str column = str_format("wavfile%d", i);
                attach(row, str_data(column + str_nul), row[column]);
            }
            row[str("moh")] = name_of(mohs, row[str("moh")]);
        } else if (str_equals_cstr(type, "attendants")) {
            get_row(attendants, typed, row);
            for (const char* column : {"wavfile", "wf1", "wf2", "wf3", "wf4", "wf5"})
                attach(row, column, row[str(column)]);
        } else if (str_equals_cstr(type, "ivrnodes")) {
            get_row(ivrnodes, typed, row);
            attach(row, "wavfile", row[str("wavfile")]);
        } else if (str_equals_cstr(type, "colines")) {
            get_row(colines, typed, row);
            drop_left_out(row, "colines");
            row[str("trunk")] = name_of(trunks, row[str("trunk")]);
        } else if (str_equals_cstr(type, "callingcards") || str_equals_cstr(type, "conferences") ||
                   str_equals_cstr(type, "orbits") || str_equals_cstr(type, "hoots") ||
                   str_equals_cstr(type, "hunts") || str_equals_cstr(type, "srvflags")) {
            get_row(find_table(type), typed, row);
        } else {
            log_format(LOG_GENERAL, 0, "Cannot serialize type %s", type);
            return;
        }
        str_append(out, row_to_xml(row, "body"));
    }

    void account(int32_t account) {
        cell_map row;
        get_row(users, account, row);
        drop_left_out(row, "users");
        row[str("dial_plan")] = name_of(dial_plan, row[str("dial_plan")]);
        row[str("location")] = name_of(locations, row[str("location")]);
        str_append(out, str("<users>") + row_to_xml(row, ""));
        str_append(out, str("<primary>") + xml_escape(account_user_name(account)) +
                            str("</primary><pd>") + xml_escape(account_primary_display(account)) +
                            str("</pd>"));
        str_list names, displays;
        account_other_names(account, names, displays);
        if (!names.empty()) {
            str_append(out, str("<alias>") + xml_escape(join_list_sep(names, ' ')) +
                                str("</alias><ad>") + xml_escape(join_list_sep(displays, ' ')) +
                                str("</ad>"));
        }
        typed_part(account);
        str_append(out, str("</users>"));
    }

    void document() {
        str d = id_text(domain);
        // Extensions name their button list for the import.
        for (int32_t a : select_rows(users, str("domain"), d, str("type"), str("extensions"))) {
            int32_t typed = str_to_int(get(users, a, "id"));
            str profile = get(extensions, typed, "profile");
            if (row_exists(extensions, typed) && str_to_int(profile) != 0)
                set_cell(extensions, typed, "profilename", name_of(button_lists, profile), true, true);
        }
        out = str("<?xml version=\"1.0\"?>\r\n<domain>");
        cell_map row;
        get_row(domains, domain, row);
        row[str("default_dialplan")] = name_of(dial_plan, row[str("default_dialplan")]);
        row[str("moh")] = name_of(mohs, row[str("moh")]);
        row[str("default_location")] = name_of(locations, row[str("default_location")]);
        str_append(out, row_to_xml(row, "domains"));
        for (int32_t a : select_rows(domain_alias, str("domain"), d))
            str_append(out, str("<alias>") + xml_escape(get(domain_alias, a, "name")) + str("</alias>"));
        rows_of(adrbook, select_rows(adrbook, str("domain"), d, str("user"), str_empty), "adrbook");
        rows_of(webpages, select_rows(webpages, str("domain"), d, str("user"), str_empty), "webpages");
        for (int32_t a : select_rows(users, str("domain"), d))
            account(a);
        rows_of(trunks, select_rows(trunks, str("domain"), d), "trunks");
        for (int32_t p : select_rows(dial_plan, str("domain"), d)) {
            get_row(dial_plan, p, row);
            drop_left_out(row, "dial_plan");
            str_append(out, str("<dial_plan>") + row_to_xml(row, ""));
            for (int32_t e : select_rows(dial_plan_entry, str("id"), id_text(p))) {
                cell_map entry;
                get_row(dial_plan_entry, e, entry);
                drop_left_out(entry, "dial_plan_entry");
                str trunk = entry[str("trunk")];
                if (!str_is_empty(trunk) && !str_equals_cstr(trunk, "0"))
                    entry[str("trunk")] = name_of(trunks, trunk);
                str_append(out, row_to_xml(entry, "dial_plan_entry"));
            }
            str_append(out, str("</dial_plan>"));
        }
        for (int32_t l : select_rows(button_lists, str("domain"), d)) {
            get_row(button_lists, l, row);
            drop_left_out(row, "button_list");
            str_append(out, str("<button_list>") + row_to_xml(row, ""));
            for (int32_t b : select_rows(buttons, str("profile"), id_text(l))) {
                cell_map button;
                get_row(buttons, b, button);
                drop_left_out(button, "buttons");
                int32_t user = str_to_int(button[str("user")]);
                if (user > 0 && row_exists(users, user))
                    button[str("user")] = account_user_name(user);
                str_append(out, row_to_xml(button, "buttons"));
            }
            str_append(out, str("</button_list>"));
        }
        str_append(out, str("</domain>"));
    }
};

// ---- import ----

int32_t new_written_row(table& t, const cell_map& cells) {
    int32_t id = new_row(t, true);
    if (id <= 0) return 0;
    set_row(t, id, cells);
    write_row(t, id, true);
    return id;
}

int32_t find_named(table& t, const str& name, int32_t domain) {
    if (str_is_empty(name)) return 0;
    return domain > 0 ? find_row(t, str("domain"), id_text(domain), str("name"), name)
                      : find_row(t, str("name"), name);
}

int32_t find_dial_plan(int32_t domain, const str& name) {
    int32_t plan = find_named(dial_plan, name, domain);
    if (!plan && !str_is_empty(name)) plan = find_row(dial_plan, str("global"), str_true, str("name"), name);
    return plan;
}

void import_extension_files(int32_t account, cell_map& row, const tar_files& files) {
    str typed = id_text(account);
    if (restore_attached_file("name_use", row, files, recorded_name_file(account)))
        row[str("name_use")] = str_true;
    str_vector words;
    for (const str& w : split_to_list(row[str("personal_greetings")], ' '))
        words.push_back(w);
    str keys, active, first_path;
    for (size_t k = 0; k < words.size(); k++) {
        cell_map one;
        one[str("n")] = words[k];
        str key = str_from_int(int(k + 1));
        str path = personal_greeting_file(account, key);
        if (!restore_attached_file("n", one, files, path)) continue;
        if (!str_is_empty(keys)) str_append(keys, str_space);
        str_append(keys, key);
        if (str_is_empty(first_path)) first_path = path;
        if (str_equals(words[k], row[str("personal")])) active = path;
    }
    row[str("personal_greetings")] = keys;
    row[str("personal")] = str_is_empty(active) ? first_path : active;
    str picture = row[str("picture")];
    if (!str_is_empty(picture)) {
        str file = str_format("recordings/extensions%d.bmp", int(account));
        auto entry = files.find(picture);
        if (entry != files.end() && !str_is_empty(entry->second)) write_file(entry->second, file);
        row[str("picture")] = str_format("%S/extensions%d.bmp", picture_prefix, int(account));
    }
}

}  // namespace

str row_to_xml(const cell_map& row, const char* name) {
    str out;
    bool named = name && *name;
    if (named) out = str_format("<%S>", name);
    for (const auto& [column, text] : row) {
        if (str_is_empty(text)) continue;
        str_append(out, str_format("<%s>%s</%s>", column, xml_escape(text), column));
    }
    if (named) str_append(out, str_format("</%S>", name));
    return out;
}

void xml_to_row(const str& text, cell_map& row) {
    row.clear();
    str rest = text;
    while (!str_is_empty(rest)) {
        xml_node element(xml_take_element(rest), 0);
        str name = xml_node_name(element);
        if (!str_is_empty(name)) row[name] = xml_text(element);
    }
}

void xml_to_row_and_children(const str& text, cell_map& row, const char* name, str_list& children) {
    str_list none1, none2;
    xml_to_row_and_lists(text, row, name, children, "", none1, "", none2);
}

void xml_to_row_and_lists(const str& text, cell_map& row, const char* n1, str_list& l1,
                          const char* n2, str_list& l2, const char* n3, str_list& l3) {
    row.clear();
    str rest = text;
    while (!str_is_empty(rest)) {
        xml_node element(xml_take_element(rest), 0);
        str name = xml_node_name(element);
        if (str_is_empty(name)) continue;
        if (*n1 && str_equals_cstr(name, n1))
            l1.push_back(xml_content(element));
        else if (*n2 && str_equals_cstr(name, n2))
            l2.push_back(xml_content(element));
        else if (*n3 && str_equals_cstr(name, n3))
            l3.push_back(xml_content(element));
        else
            row[name] = xml_text(element);
    }
}

bool restore_attached_file(const char* column, cell_map& row, const tar_files& files,
                           const str& path) {
    str key(column);
    auto entry = files.find(row[key]);
    if (str_is_empty(row[key]) || entry == files.end() || str_is_empty(entry->second)) {
        row.erase(key);
        return false;
    }
    if (!write_file(entry->second, path)) {
        row.erase(key);
        return false;
    }
    row[key] = path;
    return true;
}

str export_domain_document(int32_t domain, std::vector<str>& attached) {
    exporter e{domain, attached, str()};
    e.document();
    return e.out;
}

bool export_domain(int32_t domain, std::list<str>& out) {
    if (!row_exists(domains, domain)) return false;
    std::vector<str> attached;
    str document = export_domain_document(domain, attached);
    tar_archive archive;
    archive.add_file(str("domain.xml"), document);
    std::map<str, str, str_less_fn> by_name;
    for (size_t i = 0; i < attached.size(); i++)
        by_name[str_from_int(int(i + 1))] = attached[i];
    for (const auto& [name, content] : by_name)
        archive.add_file(name, content);
    return archive.finish(out);
}

int32_t import_account(int32_t domain, const str& content, const tar_files& files,
                       std::list<int32_t>& colines_created) {
    str names, displays, body, epid, type;
    cell_map row;
    str rest = content;
    while (!str_is_empty(rest)) {
        xml_node element(xml_take_element(rest), 0);
        str name = xml_node_name(element);
        if (str_is_empty(name)) continue;
        str text = xml_text(element);
        auto add = [&](str& list, bool front) {
            if (str_is_empty(list))
                list = text;
            else
                list = front ? text + str_space + list : list + str_space + text;
        };
        if (str_equals_cstr(name, "primary")) add(names, true);
        else if (str_equals_cstr(name, "alias")) add(names, false);
        else if (str_equals_cstr(name, "pd")) add(displays, true);
        else if (str_equals_cstr(name, "ad")) add(displays, false);
        else if (str_equals_cstr(name, "body")) body = xml_content(element);
        else if (str_equals_cstr(name, "epid")) epid = text;
        else {
            row[name] = text;
            if (str_equals_cstr(name, "type")) type = text;
        }
    }
    int32_t account = create_domain_account(domain, split_to_list(names, ' '), type);
    if (!account) return 0;
    drop_left_out(row, "users");
    row.erase(str("type"));
    set_row(users, account, row);
    write_row(users, account, true);
    if (!str_is_empty(epid) && !find_row(users, str("epid"), epid))
        set_cell(users, account, "epid", epid, true, true);

    str_list message_list, adrbook_list, webpage_list;
    xml_to_row_and_lists(body, row, "messages", message_list, "adrbook", adrbook_list, "webpages",
                         webpage_list);
    bool known = true;
    table* typed_table = nullptr;
    for (const char* t : {"extensions", "acds", "attendants", "ivrnodes", "colines", "callingcards",
                          "conferences", "orbits", "hoots", "hunts", "srvflags"})
        if (str_equals_cstr(type, t)) typed_table = &find_table(type);
    if (!typed_table) known = false;
    if (!known) {
        log_format(LOG_GENERAL, 0, "Cannot load type %s", type);
        return account;
    }
    drop_left_out(row, str_data(type + str_nul));
    int32_t typed = new_row(*typed_table, true);
    if (typed <= 0) return account;
    set_cell(users, account, "id", id_text(typed), true, true);
    int n = int(account);
    if (str_equals_cstr(type, "extensions")) {
        import_extension_files(account, row, files);
    } else if (str_equals_cstr(type, "acds")) {
        for (int i = 0; i <= 9; i++) {
            str column = str_format("wavfile%d", i);
            restore_attached_file(str_data(column + str_nul), row, files,
                                  str_format("recordings/acd%d_%d.wav", i, n));
        }
        int32_t moh = find_named(mohs, row[str("moh")], 0);
        if (moh) row[str("moh")] = id_text(moh);
    } else if (str_equals_cstr(type, "attendants")) {
        restore_attached_file("wavfile", row, files, str_format("recordings/att%d.wav", n));
        for (int i = 1; i <= 5; i++) {
            str column = str_format("wf%d", i);
            restore_attached_file(str_data(column + str_nul), row, files,
                                  str_format("recordings/att%d_%d.wav", i, n));
        }
    } else if (str_equals_cstr(type, "ivrnodes")) {
        restore_attached_file("wavfile", row, files, str_format("recordings/ivr%d.wav", n));
    } else if (str_equals_cstr(type, "colines")) {
        colines_created.push_back(typed);
    }
    set_row(*typed_table, typed, row);
    write_row(*typed_table, typed, true);
    if (!str_equals_cstr(type, "extensions")) return account;
    for (const str& m : message_list) {
        cell_map message;
        xml_to_row(m, message);
        drop_left_out(message, "messages");
        str file = message[str("filename")];
        message.erase(str("filename"));
        int32_t id = new_written_row(messages, message);
        if (!id) continue;
        cell_map named;
        named[str("filename")] = file;
        restore_attached_file("filename", named, files, str_format("recordings/msg%d.wav", int(id)));
        named[str("user")] = id_text(account);
        set_row(messages, id, named);
        write_row(messages, id, true);
    }
    for (auto [list, target] : {std::pair{&adrbook_list, &adrbook}, std::pair{&webpage_list, &webpages}})
        for (const str& item : *list) {
            cell_map fields;
            xml_to_row(item, fields);
            drop_left_out(fields, "adrbook");
            fields[str("user")] = id_text(account);
            fields[str("domain")] = id_text(domain);
            new_written_row(*target, fields);
        }
    return account;
}

bool import_domain(int32_t domain, const str& data) {
    tar_files files;
    if (!row_exists(domains, domain)) {
        log_format(LOG_GENERAL, 0, "Domain import: there is no domain %d", int(domain));
        return false;
    }
    if (!read_tar(data, files)) {
        log_format(LOG_GENERAL, 0, "Domain import: the archive cannot be read, nothing imported");
        return false;
    }
    xml_node document(files[str("domain.xml")], 1);
    if (!str_equals_cstr(xml_node_name(document), "domain")) {
        log_format(LOG_GENERAL, 0, "Domain import: the archive holds no domain document");
        return false;
    }
    str d = id_text(domain);
    str kept_name = get(domains, domain, "name");
    std::list<int32_t> colines_created, entries, button_rows;
    str rest = xml_content(document);
    while (!str_is_empty(rest)) {
        xml_node element(xml_take_element(rest), 0);
        str name = xml_node_name(element);
        cell_map row;
        if (str_equals_cstr(name, "domains")) {
            xml_to_row(xml_content(element), row);
            set_row(domains, domain, row);
            write_row(domains, domain, true);
        } else if (str_equals_cstr(name, "adrbook") || str_equals_cstr(name, "webpages")) {
            xml_to_row(xml_content(element), row);
            drop_left_out(row, "adrbook");
            row[str("domain")] = d;
            new_written_row(str_equals_cstr(name, "adrbook") ? adrbook : webpages, row);
        } else if (str_equals_cstr(name, "users")) {
            import_account(domain, xml_content(element), files, colines_created);
        } else if (str_equals_cstr(name, "dial_plan") || str_equals_cstr(name, "button_list")) {
            bool plan = str_equals_cstr(name, "dial_plan");
            str_list children;
            xml_to_row_and_children(xml_content(element), row, plan ? "dial_plan_entry" : "buttons",
                                    children);
            drop_left_out(row, plan ? "dial_plan" : "button_list");
            row[str("domain")] = d;
            int32_t parent = new_written_row(plan ? dial_plan : button_lists, row);
            if (!parent) continue;
            for (const str& child : children) {
                cell_map fields;
                xml_to_row(child, fields);
                drop_left_out(fields, plan ? "dial_plan_entry" : "buttons");
                fields[str(plan ? "id" : "profile")] = id_text(parent);
                int32_t id = new_written_row(plan ? dial_plan_entry : buttons, fields);
                if (id) (plan ? entries : button_rows).push_back(id);
            }
        } else if (str_equals_cstr(name, "trunks")) {
            xml_to_row(xml_content(element), row);
            drop_left_out(row, "trunks");
            row[str("domain")] = d;
            new_written_row(trunks, row);
        }
    }
    // Names back to the ids of this exchange.
    for (int32_t a : select_rows(users, str("domain"), d, str("type"), str("extensions"))) {
        int32_t typed = str_to_int(get(users, a, "id"));
        if (!row_exists(extensions, typed) || str_to_int(get(extensions, typed, "profile")) == 0)
            continue;
        int32_t list = find_named(button_lists, get(extensions, typed, "profilename"), domain);
        set_cell(extensions, typed, "profile", id_text(list), true, true);
    }
    for (int32_t e : entries) {
        int32_t trunk = find_named(trunks, get(dial_plan_entry, e, "trunk"), domain);
        if (trunk) set_cell(dial_plan_entry, e, "trunk", id_text(trunk), true, true);
    }
    for (int32_t b : button_rows) {
        int32_t user = find_domain_account(domain, get(buttons, b, "user"));
        set_cell(buttons, b, "user", user ? id_text(user) : str_empty, true, true);
    }
    for (int32_t c : colines_created) {
        int32_t trunk = find_named(trunks, get(colines, c, "trunk"), domain);
        if (trunk) set_cell(colines, c, "trunk", id_text(trunk), true, true);
    }
    for (int32_t a : select_rows(users, str("domain"), d)) {
        int32_t plan = find_dial_plan(domain, get(users, a, "dial_plan"));
        if (plan) set_cell(users, a, "dial_plan", id_text(plan), true, true);
        int32_t location = find_named(locations, get(users, a, "location"), domain);
        if (location) set_cell(users, a, "location", id_text(location), true, true);
    }
    str plan_name = get(domains, domain, "default_dialplan");
    if (!str_is_empty(plan_name)) {
        int32_t plan = find_dial_plan(domain, plan_name);
        if (plan) set_cell(domains, domain, "default_dialplan", id_text(plan), true, true);
    }
    str moh = get(domains, domain, "moh");
    if (!str_is_empty(moh)) {
        int32_t row = find_named(mohs, moh, 0);
        if (row) set_cell(domains, domain, "moh", id_text(row), true, true);
    }
    str location = get(domains, domain, "default_location");
    if (!str_is_empty(location)) {
        int32_t row = find_named(locations, location, domain);
        if (row) set_cell(domains, domain, "default_location", id_text(row), true, true);
    }
    set_cell(domains, domain, "name", kept_name, true, true);
    return true;
}

str domain_export_secrets_notice(int32_t domain) {
    str d = id_text(domain);
    bool secrets = false;
    for (int32_t a : select_rows(users, str("domain"), d)) {
        str type = get(users, a, "type");
        if (!is_table_name(type)) continue;
        table& t = find_table(type);
        int32_t typed = str_to_int(get(users, a, "id"));
        for (const str& column : column_names(t))
            if (is_encrypted(t, column) && !str_is_empty(get(t, typed, column))) secrets = true;
    }
    for (int32_t t : select_rows(trunks, str("domain"), d))
        if (!str_is_empty(get(trunks, t, "reg_pass"))) secrets = true;
    for (const str& column : column_names(domains))
        if (is_encrypted(domains, column) && !str_is_empty(get(domains, domain, column)))
            secrets = true;
    if (!secrets) return str_empty;
    return str("This export holds the passwords and PINs of the domain in clear text: keep it safe.");
}
