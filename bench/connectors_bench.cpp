// The connectors' readers of outside answers beside a reference on the same
// bytes in the same run: the ActiveSync WBXML reader on a 5,000-contact
// Sync answer beside libwbxml2's own decoder (ActiveSync language, compact
// XML), and the multistatus reader on a 5,000-contact CardDAV multiget
// answer beside libxml2's xmlReadMemory. Runs as the control half does,
// with threads started (the pooled strings take their locks).
#include <benchmark/benchmark.h>
#include <libxml/parser.h>

#include <wbxml/wbxml.h>
#include <wbxml/wbxml_conv.h>

#include <cstdlib>
#include <string>

#include "base/mutex.h"
#include "interfaces/connectors/multistatus.h"
#include "interfaces/connectors/wbxml.h"

namespace {

const bool threads_started = (single_threaded = false, true);

void add_string(std::string& b, const std::string& text) {
    b.push_back(0x03);
    b += text;
    b.push_back(0x00);
}

// An element with content on the current page: token, text, END.
void add_field(std::string& b, unsigned char token, const std::string& text) {
    b.push_back(char(token | 0x40));
    add_string(b, text);
    b.push_back(0x01);
}

// A Sync answer of the contacts folder with n Add commands of five fields,
// as a server writes it.
std::string sync_answer(int n) {
    std::string b = {0x03, 0x01, 0x6A, 0x00};
    b += "\x45\x5C\x4F";  // Sync, Collections, Collection
    add_field(b, 0x0B, "1468326583");
    add_field(b, 0x12, "12");
    add_field(b, 0x0E, "1");
    b.push_back(0x56);  // Commands
    for (int i = 0; i < n; i++) {
        std::string id = std::to_string(i);
        b.push_back(0x47);  // Add
        add_field(b, 0x0D, "12:" + id);
        b.push_back(0x5D);  // ApplicationData
        b += std::string("\x00\x01", 2);
        add_field(b, 0x1F, "First" + id);
        add_field(b, 0x29, "Last & Sons " + id);
        add_field(b, 0x13, "+49 30 555" + id);
        add_field(b, 0x2B, "0171 777" + id);
        add_field(b, 0x1B, "person" + id + "@example.com");
        b += std::string("\x00\x00", 2);
        b += "\x01\x01";  // ApplicationData, Add
    }
    b += "\x01\x01\x01\x01";  // Commands, Collection, Collections, Sync
    return b;
}

const std::string& answer() {
    static const std::string bytes = sync_answer(5000);
    return bytes;
}

void BM_SyncAnswerKorvane(benchmark::State& state) {
    str body(answer().data(), int(answer().size()));
    for (auto _ : state) {
        str xml = decode_wbxml(body);
        if (str_is_empty(xml)) state.SkipWithError("no decode");
        benchmark::DoNotOptimize(xml);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(answer().size()));
}

void BM_SyncAnswerLibwbxml2(benchmark::State& state) {
    std::string bytes = answer();
    for (auto _ : state) {
        WBXMLConvWBXML2XML* conv = nullptr;
        if (wbxml_conv_wbxml2xml_create(&conv) != WBXML_OK) {
            state.SkipWithError("no converter");
            break;
        }
        wbxml_conv_wbxml2xml_set_language(conv, WBXML_LANG_ACTIVESYNC);
        wbxml_conv_wbxml2xml_set_gen_type(conv, WBXML_GEN_XML_COMPACT);
        WB_UTINY* xml = nullptr;
        WB_ULONG length = 0;
        WBXMLError e = wbxml_conv_wbxml2xml_run(
            conv, reinterpret_cast<WB_UTINY*>(bytes.data()), static_cast<WB_ULONG>(bytes.size()), &xml,
            &length);
        wbxml_conv_wbxml2xml_destroy(conv);
        if (e != WBXML_OK) state.SkipWithError("no decode");
        benchmark::DoNotOptimize(xml);
        free(xml);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(answer().size()));
}

BENCHMARK(BM_SyncAnswerKorvane)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SyncAnswerLibwbxml2)->Unit(benchmark::kMillisecond);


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
