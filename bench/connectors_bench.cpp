// The connectors' readers on answers of outside services, each beside a
// reference library on the same bytes: a 5,000-contact CardDAV multistatus
// read by the multistatus reader and parsed by libxml2's xmlReadMemory.
#include <benchmark/benchmark.h>
#include <libxml/parser.h>

#include <string>

#include "base/mutex.h"
#include "interfaces/connectors/multistatus.h"

namespace {

// Measured as the daemon runs, with the locks live.
const bool threads_started = (single_threaded = false, true);

// A multiget answer as a server writes it on one line: each contact's
// href, etag and vCard 3.0.
const std::string& multistatus_5000() {
    static const std::string body = [] {
        std::string b =
            "<?xml version='1.0' encoding='utf-8'?>\n<multistatus xmlns=\"DAV:\" "
            "xmlns:CR=\"urn:ietf:params:xml:ns:carddav\">";
        for (int i = 0; i < 5000; i++) {
            std::string n = std::to_string(i);
            b += "<response><href>/carddav/v1/principals/ann%40example.com/lists/default/" + n +
                 ".vcf</href><propstat><prop><getetag>\"9f2c" + n +
                 "e1a7\"</getetag><CR:address-data>BEGIN:VCARD\r\nVERSION:3.0\r\nUID:" + n +
                 "\r\nFN:Given" + n + " Family &amp; Sons\r\nN:Family &amp; Sons;Given" + n +
                 ";;;\r\nTEL;TYPE=WORK:+49 30 " + n + "\r\nTEL;TYPE=CELL:+49 170 " + n +
                 "\r\nEND:VCARD\r\n</CR:address-data></prop><status>HTTP/1.1 200 OK</status>"
                 "</propstat></response>";
        }
        return b + "</multistatus>";
    }();
    return body;
}

void multistatus_reader(benchmark::State& state) {
    const std::string& bytes = multistatus_5000();
    str body(bytes.data(), int(bytes.size()));
    for (auto _ : state) {
        multistatus m;
        if (!read_multistatus(body, m) || m.responses.size() != 5000) state.SkipWithError("read");
        benchmark::DoNotOptimize(m.responses.back().address_data);
    }
    state.SetBytesProcessed(state.iterations() * int64_t(bytes.size()));
}
BENCHMARK(multistatus_reader)->Unit(benchmark::kMillisecond);

void multistatus_libxml2(benchmark::State& state) {
    const std::string& bytes = multistatus_5000();
    xmlInitParser();
    for (auto _ : state) {
        xmlDocPtr doc = xmlReadMemory(bytes.data(), int(bytes.size()), "multistatus.xml", nullptr,
                                      XML_PARSE_NONET);
        if (!doc) state.SkipWithError("parse");
        benchmark::DoNotOptimize(doc);
        xmlFreeDoc(doc);
    }
    state.SetBytesProcessed(state.iterations() * int64_t(bytes.size()));
}
BENCHMARK(multistatus_libxml2)->Unit(benchmark::kMillisecond);

}  // namespace
