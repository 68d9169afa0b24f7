// One phone's provisioning file: render_pnp_file of the built-in XML
// template for a phone with two accounts, twelve buttons and a 100-entry
// address book, 1,000 further definitions loaded and tftp_log "false";
// beside get_file of the same template and a plain copy of its bytes, in
// the same run. Runs as the control half does: under ctrl_run_mutex, with
// threads started; the template comes through the web file look-up of the
// daemon (the html folder of the checkout).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "base/files.h"
#include "base/format.h"
#include "base/mutex.h"
#include "net/ip_address.h"
#include "net/run_locks.h"
#include "provisioning/pnp_definitions.h"
#include "provisioning/prov_render.h"
#include "store/settings_registry.h"
#include "store/table.h"
#include "store/table_catalogue.h"
#include "store/table_loading.h"
#include "web/pages/web_files.h"

namespace {

const bool threads_started = (single_threaded = false, true);

const char* const template_name = "generic_phone.xml";

struct phone {
    std::vector<int> accounts;
    str template_text;
    phone() {
        for (int slot = 0; slot < setting_slots; slot++) {
            registry.names[slot] = str(setting_catalogue[slot].name);
            registry.values[slot] = str(setting_catalogue[slot].default_value);
        }
        registry.values[find_setting(str("tftp_log"))] = str("false");
        register_tables();
        for (table* t : {&domains, &domain_alias, &users, &user_alias, &extensions, &macs, &adrbook,
                         &buttons, &pnp_parms})
            set_table_persistent(*t, false);
        set_web_html_directory(str(KORVANE_BENCH_DIR "/../html/"));
        web_file_lookup = lookup_for_load_text_file;

        int32_t domain = new_row(domains, false);
        set_cell(domains, domain, "name", str("example.com"), false, false);
        int32_t alias = new_row(domain_alias, false);
        set_cell(domain_alias, alias, "domain", str_from_int(domain), false, false);
        set_cell(domain_alias, alias, "name", str("example.com"), false, false);
        for (int a = 0; a < 2; a++) {
            int32_t account = new_row(users, false);
            int32_t ext = new_row(extensions, false);
            set_cell(extensions, ext, "password", str_format("sip-secret-%d", a), false, false);
            set_cell(extensions, ext, "first_name", str("Bench"), false, false);
            set_cell(extensions, ext, "mac", str("0004F2AABBCC"), false, false);
            int32_t name = new_row(user_alias, false);
            set_cell(user_alias, name, "user", str_from_int(account), false, false);
            set_cell(user_alias, name, "domain", str_from_int(domain), false, false);
            set_cell(user_alias, name, "name", str_from_int(201 + a), false, false);
            set_cell(users, account, "alias", str_from_int(name), false, false);
            set_cell(users, account, "type", str("extensions"), false, false);
            set_cell(users, account, "id", str_from_int(ext), false, false);
            set_cell(users, account, "domain", str_from_int(domain), false, false);
            int32_t mac = new_row(macs, false);
            set_cell(macs, mac, "adr", str("0004F2AABBCC"), false, false);
            set_cell(macs, mac, "user", str_from_int(account), false, false);
            accounts.push_back(account);
        }
        for (int b = 0; b < 12; b++) {
            int32_t row = new_row(buttons, false);
            set_cell(buttons, row, "user", str_from_int(accounts[0]), false, false);
            set_cell(buttons, row, "number", str_from_int(b + 1), false, false);
            set_cell(buttons, row, "type", str("speed"), false, false);
            set_cell(buttons, row, "parameter", str_from_int(300 + b), false, false);
        }
        for (int e = 0; e < 100; e++) {
            int32_t row = new_row(adrbook, false);
            set_cell(adrbook, row, "domain", str_from_int(domain), false, false);
            set_cell(adrbook, row, "first", str_format("First%d", e), false, false);
            set_cell(adrbook, row, "name", str_format("Name%d", e), false, false);
            set_cell(adrbook, row, "number", str_format("+4930123%04d", e), false, false);
        }
        str description = load_text_file(str("pnp.xml"));
        str more;
        for (int i = 0; i < 1000; i++)
            str_append(more, str_format("<file name=\"model%04d.cfg\"><pattern mac=\"4\">m%03d-############.cfg"
                                        "</pattern><vendor>maker%d</vendor></file>\n",
                                        i, i, i % 10));
        int end = str_find_last(description, str("</plug-and-play>"));
        load_pnp_xml(str_left(description, end) + more + str_from(description, end));
        str modified;
        template_text = get_file(str(template_name), modified, 0, 0);
    }
};

phone& the_phone() {
    static phone p;
    return p;
}

pnp_request_values request() {
    pnp_request_values values;
    values[str("ip")] = parse_ip_adr(str("192.0.2.7"));
    values[str("mac")] = str("0004F2AABBCC");
    values[str("macauth")] = str("true");
    values[str("filename")] = str("cfg-0004f2aabbcc.xml");
    values[str("content-type")] = str("text/plain");
    values[str("auth")] = str("true");
    values[str("host")] = str("pbx.example.com");
    values[str("user-agent")] = str("Generic Phone 1.0");
    return values;
}

void BM_render_pnp_file(benchmark::State& state) {
    phone& p = the_phone();
    int64_t bytes = 0;
    for (auto _ : state) {
        mutex_lock(ctrl_run_mutex, "BM_render_pnp_file", 1);
        pnp_request_values values = request();
        str content = render_pnp_file(p.accounts, str(template_name), values);
        mutex_unlock(ctrl_run_mutex, "BM_render_pnp_file", 2);
        bytes += str_length(content);
        benchmark::DoNotOptimize(content);
    }
    state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_render_pnp_file);

void BM_get_file(benchmark::State& state) {
    the_phone();
    int64_t bytes = 0;
    for (auto _ : state) {
        mutex_lock(ctrl_run_mutex, "BM_get_file", 1);
        str modified;
        str content = get_file(str(template_name), modified, 0, 0);
        mutex_unlock(ctrl_run_mutex, "BM_get_file", 2);
        bytes += str_length(content);
        benchmark::DoNotOptimize(content);
    }
    state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_get_file);

void BM_copy_template(benchmark::State& state) {
    phone& p = the_phone();
    int64_t bytes = 0;
    for (auto _ : state) {
        str copy(str_data(p.template_text), str_length(p.template_text));
        bytes += str_length(copy);
        benchmark::DoNotOptimize(copy);
    }
    state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_copy_template);

}  // namespace
