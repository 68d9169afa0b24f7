// Reading a 100 KB XML document the way the settings and row-file readers
// do: parse the root, cut each child, read its fields.
#include <benchmark/benchmark.h>

#include <string>

#include "base/mutex.h"
#include "base/xml.h"

namespace {

// Measured as the daemon runs, with the locks live.
const bool threads_started = (single_threaded = false, true);

str make_document() {
    std::string doc = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<rows>";
    for (int i = 0; doc.size() < 100 * 1024; i++)
        doc += "<row id=\"" + std::to_string(i) + "\" type=\"extension\"><alias>" +
               std::to_string(1000 + i) + "</alias><name>User &amp; Co " + std::to_string(i) +
               "</name><email>user" + std::to_string(i) + "@example.com</email></row>";
    doc += "</rows>";
    return str(doc.c_str());
}

void read_document(benchmark::State& state) {
    str doc = make_document();
    for (auto _ : state) {
        xml_node root(doc, 1);
        str rest = xml_content(root);
        int rows = 0;
        while (!str_is_empty(rest)) {
            xml_node row(xml_take_element(rest), 0);
            str alias, name, email;
            xml_read_children_text_3(row, "alias", alias, "name", name, "email", email);
            benchmark::DoNotOptimize(xml_attribute(row, "id"));
            rows++;
        }
        benchmark::DoNotOptimize(rows);
    }
    state.SetBytesProcessed(state.iterations() * str_length(doc));
}
BENCHMARK(read_document);

}  // namespace
