// The template processor on a 30 KB page with 80 escaped variables, 80
// translations and one conditional section, beside a plain copy of the same
// bytes and a page of literal text only; and jinja2 (autoescape on) rendering
// the equivalent page in the same run (bench/template_jinja2.py), as the
// reference for pages per second. Runs as the control half does: under
// ctrl_run_mutex, with threads started.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <list>
#include <string>

#include "base/format.h"
#include "base/mutex.h"
#include "net/run_locks.h"
#include "store/settings_registry.h"
#include "web/pages/templates.h"
#include "web/pages/translations.h"
#include "web/server/http_connection.h"
#include "web/server/web_sessions.h"

namespace {

const bool threads_started = (single_threaded = false, true);

// The filler of the page, the same as the reference's.
std::string filler() {
    std::string text;
    for (int i = 0; i < 8; i++)
        text += "<p>Korvane renders this page for the status of the system. ";
    return text.substr(0, 340);
}

std::string template_page() {
    std::string page;
    for (int i = 0; i < 80; i++) {
        if (i == 40) page += "{ssi if show yes}";
        page += filler() + "\n<td>{ssi varh v" + std::to_string(i) + "}</td><th>{lng k" +
                std::to_string(i) + "}</th>\n";
        if (i == 40) page += "{ssi fi show yes}";
    }
    return page;
}

std::string literal_page() {
    std::string page;
    while (page.size() < 30 * 1024)
        page += filler() + "\n";
    return page;
}

struct page_session {
    http_connection c;
    page_session() {
        for (int slot = 0; slot < setting_slots; slot++) {
            registry.names[slot] = str(setting_catalogue[slot].name);
            registry.values[slot] = str(setting_catalogue[slot].default_value);
        }
        http_session& s = session_map[str("bench")];
        s.session_level = level_admin;
        for (int i = 0; i < 80; i++) {
            s.session_variables[str_format("v%d", i)] = str_format("value %d & <more>", i);
            dictionary_set(str("bench.htm"), str_format("k%d", i), str("en"),
                           str_format("Label %d", i));
        }
        s.session_variables[str("show")] = str("yes");
        s.session_variables[str("lang")] = str("en");
        c.session_id = str("bench");
    }
};

void expand(benchmark::State& state, const std::string& text) {
    static page_session p;
    str page(text.data(), int(text.size()));
    str name("bench.htm");
    mutex_lock(ctrl_run_mutex, "template_bench", 1);
    for (auto _ : state) {
        p.c.response_parts.clear();
        p.c.skip_depth = 0;
        expand_template(p.c, page, name);
        benchmark::DoNotOptimize(p.c.response_parts.back().buffer);
    }
    mutex_unlock(ctrl_run_mutex, "template_bench", 2);
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

void template_page_30k(benchmark::State& state) {
    std::string text = template_page();
    expand(state, text);
    state.counters["page_bytes"] = double(text.size());
}

void literal_page_30k(benchmark::State& state) {
    expand(state, literal_page());
}

// What the response of a page without tags needs at least: its bytes copied
// once into a piece of the response.
void plain_copy_30k(benchmark::State& state) {
    std::string text = literal_page();
    std::list<str> parts;
    for (auto _ : state) {
        parts.clear();
        parts.push_back(str(text.data(), int(text.size())));
        benchmark::DoNotOptimize(parts.back().buffer);
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

// Pages per second of jinja2 on the equivalent template, as a counter.
void jinja2_reference(benchmark::State& state) {
    double rate = 0;
    for (auto _ : state) {
        std::string command =
            std::string("/usr/bin/python3 ") + KORVANE_BENCH_DIR + "/template_jinja2.py 2 2>&1";
        FILE* f = popen(command.c_str(), "r");
        char line[256] = {};
        if (f && fgets(line, sizeof line, f)) rate = atof(line);
        if (f) pclose(f);
    }
    state.counters["jinja2_pages_per_second"] = rate;
    if (rate == 0) state.SkipWithError("bench/template_jinja2.py gave no rate (python3-jinja2?)");
}

BENCHMARK(template_page_30k);
BENCHMARK(literal_page_30k);
BENCHMARK(plain_copy_30k);
BENCHMARK(jinja2_reference)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
