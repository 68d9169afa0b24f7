// Drives the scheduled-conference texts with arbitrary bytes: a schedule
// time (date before the first line feed, time after it) that parses prints
// back to a date and time that parse to the same moment, and a calendar
// TEXT value escaped and folded unfolds and unescapes to the input with its
// line breaks as LF, in lines of at most 75 octets.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/format.h"
#include "base/timezone.h"
#include "interfaces/conference_mail.h"
#include "services/conference_schedule.h"

namespace {

void check_time(const str& input) {
    int cut = str_find(input, str("\n"));
    str date = cut < 0 ? input : str_left(input, cut);
    str time = cut < 0 ? str_empty : str_from(input, cut + 1);
    const uint32_t now = 1781524800;
    uint32_t at = parse_schedule_time(str("GMT"), date, time, now);
    if (at == 0) return;
    local_time t = get_localtime3(at, str("GMT"));
    str again_date = str_format("%d/%d/%d", t.month, t.day, t.year);
    str again_time = str_format("%d:%d:%d", t.hour, t.minute, t.second);
    if (parse_schedule_time(str("GMT"), again_date, again_time, now) != at) abort();
}

void check_text(const str& input) {
    std::string folded(str_data(ical_fold(str("DESCRIPTION:") + ical_escape(input))),
                       size_t(str_length(ical_fold(str("DESCRIPTION:") + ical_escape(input)))));
    std::string unfolded;
    size_t at = 0;
    bool first = true;
    while (at < folded.size()) {
        size_t end = folded.find("\r\n", at);
        if (end == std::string::npos || end - at > 75) abort();
        std::string line = folded.substr(at, end - at);
        if (!first) {
            if (line.empty() || line[0] != ' ') abort();
            line.erase(0, 1);
        }
        unfolded += line;
        at = end + 2;
        first = false;
    }
    if (unfolded.compare(0, 12, "DESCRIPTION:") != 0) abort();
    std::string value, expected;
    for (size_t i = 12; i < unfolded.size(); i++) {
        char c = unfolded[i];
        if (c == '\r' || c == '\n') abort();
        if (c != '\\') {
            value += c;
            continue;
        }
        if (++i == unfolded.size()) abort();
        char e = unfolded[i];
        if (e == 'n') value += '\n';
        else if (e == '\\' || e == ';' || e == ',') value += e;
        else abort();
    }
    const char* p = str_data(input);
    for (int i = 0; i < str_length(input); i++) {
        if (p[i] == '\r' && i + 1 < str_length(input) && p[i + 1] == '\n') continue;
        expected += p[i] == '\r' ? '\n' : p[i];
    }
    if (value != expected) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    str input(data, int(size));
    check_time(input);
    check_text(input);
    return 0;
}
