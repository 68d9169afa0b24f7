// Presence state of accounts and its delivery to their watchers.
#include "calls/presence_state.h"

#include "accounts/account_hooks.h"
#include "accounts/account_lookup.h"
#include "accounts/account_names.h"
#include "accounts/account_settings.h"
#include "base/random.h"
#include "base/text_utils.h"
#include "base/time_text.h"
#include "base/time_values.h"
#include "calls/buttons/button_lists.h"
#include "calls/call_presence.h"
#include "calls/presence_bodies.h"
#include "calls/registrar_decisions.h"
#include "calls/registration_list.h"
#include "calls/state_pushes.h"
#include "link/common/uuid.h"
#include "link/control/writers_registrar.h"
#include "names/sip_address.h"
#include "store/row_query.h"
#include "store/table.h"
#include "store/table_catalogue.h"

presence_hook_table presence_hooks;

namespace {

int typed_row(int account) {
    return str_to_int(get(users, account, "id"));
}

void set_dialog_item_parties(dialog_item& item, int32_t call) {
    sip_address from(get(cobjs, call, "from")), to(get(cobjs, call, "to"));
    item.from_uri = uri_print(sip_address_uri(from));
    item.to_uri = uri_print(sip_address_uri(to));
    item.from_display = sip_address_display(from);
    item.to_display = sip_address_display(to);
}

bool make_coline_item(int account, dialog_item& item) {
    int32_t leg = str_to_int(get(colines, typed_row(account), "leg"));
    if (!leg) return false;
    int32_t call = str_to_int(get(legs, leg, "ref"));
    item.leg = leg;
    item.call = call;
    str state = get(cobjs, call, "state");
    if (!str_equals_cstr(state, "idle")) {
        item.call_id = get(legs, leg, "cid");
        set_dialog_item_parties(item, call);
        bool primary = str_to_int(get(cobjs, call, "leg")) == leg;
        if (str_equals_cstr(state, "alerting") || str_equals_cstr(state, "ringback"))
            item.state =
                str_equals_cstr(get(cobjs, call, "type"), "extcall") ? str("on") : str("pickup");
        else if (str_equals_cstr(state, "onhold"))
            item.state = primary ? str("hold") : str("on");
        else if (str_equals_cstr(state, "holding"))
            item.state = primary ? str("on") : str("hold");
        else
            item.state = str("on");
    }
    return call != 0;
}

dialog_item make_park_item(int32_t call, int orbit) {
    dialog_item item;
    item.direction = str("recipient");
    item.call_id = get(legs, str_to_int(get(cobjs, call, "leg")), "cid");
    item.state = str("park");
    sip_address from(get(cobjs, call, "from"));
    item.from_uri = uri_user(sip_address_uri(from));
    item.to_uri = get_account_name_addr(orbit, str_empty);
    return item;
}

dialog_item state_only_item() {
    dialog_item item;
    item.state = str("on");
    return item;
}

bool lamps_unchanged(int account, const presence_state& items) {
    row_id_set rows = select_rows(lamps, str("user"), str_from_int(account));
    if (rows.size() != items.size()) return false;
    auto item = items.begin();
    for (int32_t row : rows) {
        if (!str_equals(get(lamps, row, "state"), item->state) ||
            !str_equals(get(lamps, row, "from"), item->from_uri) ||
            !str_equals(get(lamps, row, "to"), item->to_uri) ||
            !str_equals(get(lamps, row, "number"), item->number))
            return false;
        ++item;
    }
    return true;
}

void store_lamps(int account, const presence_state& items) {
    str user = str_from_int(account);
    delete_rows(lamps, str("user"), user);
    for (const dialog_item& item : items) {
        int32_t row = new_row(lamps, false);
        set_cell(lamps, row, "user", user, false, false);
        set_cell(lamps, row, "state", item.state, false, false);
        set_cell(lamps, row, "from", item.from_uri, false, false);
        set_cell(lamps, row, "to", item.to_uri, false, false);
        set_cell(lamps, row, "number", item.number, false, false);
    }
}

void send_notify(int account, int32_t registration, const str& event, const str& type,
                 const str& body) {
    if (hooks.send_account_notify)
        hooks.send_account_notify(account, registration, event, type, body);
}

// The account behind a subscription: who asked (From), else whom it names.
int subscriber_of(int32_t registration) {
    int from = str_to_int(get(registrations, registration, "fuser"));
    return from ? from : str_to_int(get(registrations, registration, "tuser"));
}

// A subscription sees the account only when the account lets its
// subscriber watch it; the registrar checked that when the subscription
// came, and the account may have changed its mind since.
bool may_see(int32_t registration, int account) {
    return may_watch_dialog(account, subscriber_of(registration));
}

// The domain's account-state subscribers that may see the account, or the
// one given.
void send_account_state(int account, int domain, int32_t registration) {
    row_id_set rows;
    if (registration) {
        if (str_equals_cstr(get(registrations, registration, "event"), "xml-message-summary"))
            rows.insert(registration);
    } else {
        rows = select_rows(registrations, str("event"), str("xml-message-summary"), str("domain"),
                           str_from_int(domain));
    }
    str body;
    for (int32_t row : rows) {
        if (!may_see(row, account)) continue;
        if (str_is_empty(body)) body = format_account_state(account);
        send_notify(account, row, str("xml-message-summary"),
                    str("application/xml-message-summary"), body);
    }
}

void update_lync(int account, int domain) {
    str username = get_account_setting(account, str("lync_username"));
    if (str_is_empty(username)) return;
    str uuid = get_account_setting(account, str("lync_uuid"));
    if (str_is_empty(uuid)) {
        uuid = format_random_uuid(random_bytes(16));
        set_account_setting(account, str("lync_uuid"), uuid);
    }
    bool calls = !str_is_empty(get_external_call(account)) ||
                 !select_rows(legs, str("ext"), str_from_int(account)).empty();
    ctrl_post_lync_update(domain, get_account_display_name(account), username,
                          get_account_setting(account, str("lync_authname")),
                          get_account_setting(account, str("lync_password")),
                          get_domain_setting(domain, str("lync_address")), uuid, calls);
}

void send_agent_directory(int group, int domain) {
    str_list names = split_to_list(get(acds, typed_row(group), "im"), ' ');
    if (names.empty() || !presence_hooks.acd_agents_phone_directory) return;
    str body = presence_hooks.acd_agents_phone_directory(group);
    for (const str& name : names) {
        int phone = find_account(domain, name);
        if (!phone) continue;
        for (int32_t binding : get_valid_registrations(phone, str_empty))
            send_notify(phone, binding, str("xml"), str("application/wexoxml"), body);
    }
}

}  // namespace

dialog_item make_call_dialog_item(int32_t call, int account) {
    dialog_item item;
    item.call = call;
    str state = get(cobjs, call, "state");
    if (str_equals_cstr(state, "idle")) return item;
    item.leg = str_to_int(get(cobjs, call, "leg"));
    str call_id = get(legs, item.leg, "cid");
    if (str_is_empty(call_id)) return item;
    int ext = str_to_int(get(legs, item.leg, "ext"));
    bool initiator = ext != 0 && ext == account;
    item.direction = initiator ? str("initiator") : str("recipient");
    item.call_id = call_id;
    set_dialog_item_parties(item, call);
    if (str_equals_cstr(state, "connected") || str_equals_cstr(state, "ringback"))
        item.state = str("on");
    else if (str_equals_cstr(state, "alerting"))
        item.state = initiator ? str("on") : str("pickup");
    else if (str_equals_cstr(state, "onhold"))
        item.state = initiator ? str("hold") : str("on");
    else if (str_equals_cstr(state, "holding"))
        item.state = initiator ? str("on") : str("hold");
    else {
        item.direction = str("recipient");
        item.state = str("off");
    }
    return item;
}

str get_external_call(int account) {
    str expiry = get_account_setting(account, str("extts"));
    if (str_is_empty(expiry)) return str_empty;
    if (time_ns_now() < time_ns_from_hex(expiry))
        return get_account_setting(account, str("extcall"));
    set_account_setting(account, str("extts"), str_empty);
    return str_empty;
}

int count_connected_legs(int account) {
    // Every call event of the account asks: two counts over the account's
    // legs, with no list made.
    str id = str_from_int(account);
    return count(legs, str("ext"), id) - count(legs, str("ext"), id, str("connect"), str_empty);
}

presence_state collect_dialog_items(int account) {
    presence_state items;
    str type = get(users, account, "type");
    str account_text = str_from_int(account);
    if (str_equals_cstr(type, "srvflags")) {
        if (!hooks.get_service_flag_state ||
            !str_equals_cstr(hooks.get_service_flag_state(account), "true"))
            return items;
        dialog_item item;
        item.direction = str("recipient");
        item.call_id = str("dummy");
        item.state = str("on");
        item.from_uri = item.to_uri = get_account_name_addr(account, str_empty);
        items.push_back(item);
    } else if (str_equals_cstr(type, "colines")) {
        dialog_item item;
        if (make_coline_item(account, item)) items.push_back(item);
    } else if (str_equals_cstr(type, "acds")) {
        for (int32_t call : select_rows(cobjs, str("iu"), account_text)) {
            if (!str_equals_cstr(get(cobjs, call, "type"), "acd")) continue;
            dialog_item item;
            item.call = call;
            item.leg = str_to_int(get(cobjs, call, "leg"));
            item.call_id = get(legs, item.leg, "cid");
            set_dialog_item_parties(item, call);
            item.direction = str("recipient");
            item.state =
                str_equals_cstr(get(cobjs, call, "is"), "connected") ? str("on") : str("pickup");
            items.push_back(item);
        }
    } else if (str_equals_cstr(type, "extensions")) {
        if (!str_is_empty(get_external_call(account))) items.push_back(state_only_item());
        if (str_equals_cstr(get_account_setting(account, str("dnd")), "true"))
            items.push_back(state_only_item());
        std::set<int32_t> calls;
        for (int32_t leg : select_rows(legs, str("ext"), account_text))
            if (int32_t call = str_to_int(get(legs, leg, "ref"))) calls.insert(call);
        for (int32_t call : calls)
            items.push_back(make_call_dialog_item(call, account));
    } else if (str_equals_cstr(type, "orbits")) {
        row_id_set parked = select_rows(cobjs, str("iu"), account_text);
        if (!parked.empty()) items.push_back(make_park_item(*parked.begin(), account));
    } else {
        for (int32_t call : select_rows(cobjs, str("iu"), account_text))
            items.push_back(make_call_dialog_item(call, account));
    }
    return items;
}

void update_presence(int account, int32_t registration) {
    if (account <= 0) return;
    int domain = get_account_domain(account);
    refresh_account_buttons(account, registration != 0);
    row_id_set watchers;
    if (registration) {
        str event = get(registrations, registration, "event");
        if (str_equals_cstr(event, "dialog") || str_equals_cstr(event, "presence"))
            watchers.insert(registration);
    } else {
        watchers = get_valid_registrations(account, str("dialog"));
        for (int32_t reg : get_valid_registrations(account, str("presence")))
            watchers.insert(reg);
    }
    if (watchers.empty()) {
        delete_rows(lamps, str("user"), str_from_int(account));
    } else {
        presence_state items = collect_dialog_items(account);
        if (registration || !lamps_unchanged(account, items)) {
            store_lamps(account, items);
            str pidf, elements;
            bool elements_built = false;
            str uri = get_account_uri(account, 0);
            for (int32_t reg : watchers) {
                if (!may_see(reg, account)) continue;
                str event = get(registrations, reg, "event");
                if (str_equals_cstr(event, "presence")) {
                    if (str_is_empty(pidf)) pidf = format_presence_document(account, items, domain);
                    send_notify(account, reg, event, str("application/pidf+xml"), pidf);
                    continue;
                }
                if (!elements_built) {
                    for (const dialog_item& item : items)
                        str_append(elements, format_dialog_element(item, domain));
                    elements_built = true;
                }
                int version = str_to_int(get(registrations, reg, "dv")) + 1;
                set_cell(registrations, reg, "dv", str_from_int(version), false, false);
                send_notify(account, reg, event, str("application/dialog-info+xml"),
                            wrap_dialog_info(version, uri, elements));
            }
        }
    }
    if (is_extension(account)) {
        int connected = count_connected_legs(account);
        int extension = get_extension_id(account);
        if (connected == 0 && str_to_int(get(extensions, extension, "active_calls")) != 0 &&
            presence_hooks.check_autocallback)
            presence_hooks.check_autocallback(account);
        set_cell(extensions, extension, "active_calls", str_from_int(connected), false, false);
        update_lync(account, domain);
    } else if (is_acd(account)) {
        send_agent_directory(account, domain);
    }
    send_account_state(account, domain, registration);
    push_user_state(account, domain);
}

void notify_presence_subscription(int account, int32_t registration) {
    update_presence(account, registration);
}

void notify_account_state(int account, const str& word) {
    send_account_state(account, get_account_domain(account), 0);
    // The "dnd" keys show no account of their own, so presence alone would
    // leave them as they were.
    if (str_equals_cstr(word, "dnd")) update_presence(account, 0);
    send_watched_buttons(account, word);
}
