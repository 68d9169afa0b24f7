// Music-on-hold and audio uploads, and calls ended from the web.
#include "web/actions/moh_uploads.h"

#include "base/files.h"
#include "base/format.h"
#include "calls/call_routing.h"
#include "store/table.h"
#include "store/table_catalogue.h"
#include "web/actions/action_hooks.h"
#include "web/server/web_log.h"

namespace {

str field(const str_map& fields, const char* name) {
    auto it = fields.find(str(name));
    return it == fields.end() ? str_empty : it->second;
}

}  // namespace

bool is_plain_file_name(const str& name) {
    return !str_is_empty(name) && str_find(name, str("/")) < 0 && str_find(name, str("\\")) < 0 &&
           str_find(name, str("..")) < 0 && is_safe_file_name(name);
}

void save_moh_form(http_session&, const str_map& fields) {
    str name = field(fields, "name"), type = field(fields, "type");
    if (str_is_empty(name) || str_is_empty(type)) return;
    int domain = str_to_int(field(fields, "domain"));
    int32_t row = str_to_int(field(fields, "moh"));
    if (row <= 0 || !row_exists(mohs, row)) row = new_row(mohs, true);
    if (row <= 0) return;
    set_cell(mohs, row, "name", name, false, false);
    set_cell(mohs, row, "type", type, false, false);
    str file = field(fields, "file"), upload = field(fields, "upload");
    if (!str_is_empty(upload) && !str_is_empty(file)) {
        str path = str("audio_moh/") + file;
        if (is_plain_file_name(file) && is_valid_wav_file(upload)) {
            make_directories(path);
            if (write_regular_file(upload, path)) {
                set_cell(mohs, row, "file", file, false, false);
                web_log(domain, LOG_WEBSERVER, 5, "MoH: %s is has been created on the PBX", path);
            }
        } else {
            web_log(domain, LOG_WEBSERVER, 5, "MoH: %s is not a wav file", file);
        }
    } else {
        // The name alone must stay inside the folder as well.
        if (str_is_empty(file) || is_plain_file_name(file))
            set_cell(mohs, row, "file", file, false, false);
        if (str_equals_cstr(type, "file"))
            web_log(domain, LOG_WEBSERVER, 5,
                    "MoH: Please verify you have %s under audio_moh folder", file);
    }
    set_cell(mohs, row, "domain", field(fields, "domain"), true, true);
}

void save_audio_form(http_session&, const str_map& fields) {
    str upload = field(fields, "upload");
    if (str_is_empty(upload)) return;
    str description = field(fields, "desc");
    int domain = str_to_int(field(fields, "domain"));
    if (!is_valid_wav_file(upload)) {
        web_log(domain, LOG_WEBSERVER, 3, "Uploading audio failed because %s is not a wav file",
                description);
        return;
    }
    int32_t row = str_to_int(field(fields, "audio"));
    if (row <= 0 || !row_exists(audiofiles, row)) row = new_row(audiofiles, true);
    if (row <= 0) return;
    str path = str_format("audio_upload/%d.wav", row);
    set_cell(audiofiles, row, "name", path, false, false);
    set_cell(audiofiles, row, "atype", field(fields, "atype"), false, false);
    set_cell(audiofiles, row, "desc", description, false, false);
    set_cell(audiofiles, row, "domain", field(fields, "domain"), true, true);
    make_directories(path);
    write_regular_file(upload, path);
    web_log(domain, LOG_WEBSERVER, 5, "Audio file %s is has been uploaded on the PBX", description);
}

void clear_call_object(int32_t call) {
    hangup_call_via_handler(call);
}
