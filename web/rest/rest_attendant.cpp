// Attendants, IVR nodes, audio files and messages.
#include "web/rest/rest_attendant.h"

#include <list>

#include "accounts/account_lookup.h"
#include "accounts/owned_files.h"
#include "base/files.h"
#include "base/format.h"
#include "base/log.h"
#include "link/control/writers_media.h"
#include "services/attendant_shared.h"
#include "store/row_files.h"
#include "store/row_query.h"
#include "store/table.h"
#include "store/table_catalogue.h"
#include "web/actions/action_hooks.h"
#include "web/rest/rest_auth.h"
#include "web/rest/rest_media.h"
#include "web/rest/rest_reply.h"
#include "web/server/http_connection.h"
#include "web/server/responses.h"
#include "web/server/web_log.h"

namespace {

bool is(const str& method, const char* word) {
    return str_equals_cstr(method, word);
}

// The prompt columns name files whose paths come from the row ids; no
// request writes them as settings.
bool is_prompt_column(const str& column) {
    return str_equals_cstr(column, "wavfile") || str_equals_cstr(str_left(column, 2), "wf");
}

void typed_settings(http_connection& c, int account_id, const str& method, const str& body,
                    table& typed, bool (*kind)(int), const char* unsupported) {
    if (!kind(account_id) || !rest_domain_auth(c, get_account_domain(account_id)))
        return rest_forbidden(c);
    int32_t row = str_to_int(get(users, account_id, "id"));
    bool ivr = &typed == &ivrnodes;
    if (is(method, "GET")) {
        cell_map cells;
        if (row_exists(typed, row)) get_row(typed, row, cells);
        if (ivr) cells.erase(str("acturl_password"));
        cells[str("primary")] = get_account_user(account_id);
        return rest_reply(c, str_format("{%s}", rest_row_members(cells)));
    }
    json request = json_from_text(body);
    if (!is(method, "PUT") || request.type != json_object) return rest_unsupported(c, unsupported);
    if (!row_exists(typed, row)) return rest_reply(c, str("{}"));
    for (const auto& member : json_members(request)) {
        if (column_index(typed, member.first) == -1 || is_prompt_column(member.first)) continue;
        set_cell(typed, row, member.first,
                 member.second.type == json_string ? member.second.text : str(), false, true);
    }
    write_row(typed, row, true);
    rest_reply(c, str("{}"));
}

// A file answered as WAV; empty when it cannot be read.
void reply_wav(http_connection& c, const str& path) {
    rest_reply_typed(c, str("audio/wav"), read_file(path, true));
}

void reply_stored(http_connection& c) {
    send_response_no_cache(c, 200, str("Ok"), str_empty, str_empty);
}

// An upload is a WAV file the media code can play.
bool upload_refused(int domain_id, const str& path, const str& body) {
    if (str_is_empty(body) || is_valid_wav_file(body)) return false;
    web_log(domain_id, LOG_WEBSERVER, 4, "REST: Upload to %s refused: not a WAV file", path);
    return true;
}

// Writes or (for an empty body) removes the file; the server half drops its
// cached copy.
void store_file(const str& path, const str& body) {
    if (str_is_empty(body))
        remove_file(path);
    else
        write_file(body, path);
    ctrl_post_delete_file(path, true);
}

// An uploaded audio file's path: inside audio_upload/.
bool is_upload_path(const str& path) {
    return str_equals_cstr(str_left(path, 13), "audio_upload/") &&
           is_safe_file_name(str_from(path, 13)) && !str_contains_char(str_from(path, 13), '/');
}

bool is_plain_decimal(const str& text) {
    if (str_is_empty(text)) return false;
    for (int i = 0; i < str_length(text); i++)
        if (str_char_at(text, i) < '0' || str_char_at(text, i) > '9') return false;
    return true;
}

}  // namespace

void rest_attendant_settings(http_connection& c, int account_id, const str& method,
                             const str& body) {
    typed_settings(c, account_id, method, body, attendants, is_attendant,
                   "REST: Unsupported call for attendant settings");
}

void rest_ivrnode_settings(http_connection& c, int account_id, const str& method,
                           const str& body) {
    typed_settings(c, account_id, method, body, ivrnodes, is_ivrnode,
                   "REST: Unsupported call for IVR node settings");
}

void rest_attendant_wave(http_connection& c, int account_id, const str& key, const str& method,
                         const str& body) {
    int domain_id = get_account_domain(account_id);
    if (!rest_domain_auth(c, domain_id)) return rest_forbidden(c);
    int k = str_to_int(key);
    str path = attendant_numbered_prompt_file(account_id, k);
    str column = k <= 0 ? str("wavfile") : str_format("wf%d", k);
    if (is(method, "GET")) return reply_wav(c, path);
    if (!is(method, "PUT")) return rest_unsupported(c, "REST: Unsupported call for attendant wave");
    if (upload_refused(domain_id, path, body)) return rest_not_found(c);
    int32_t row = str_to_int(get(users, account_id, "id"));
    if (row_exists(attendants, row) && column_index(attendants, column) != -1)
        set_cell(attendants, row, column, str_is_empty(body) ? str() : path, true, true);
    store_file(path, body);
    reply_stored(c);
}

void rest_system_wave(http_connection& c, const str& method, const str& kind, const str& id,
                      const str& body) {
    if (!rest_system_auth(c)) return rest_forbidden(c);
    int32_t row = is_plain_decimal(id) ? str_to_int(id) : 0;
    str path;
    if (str_equals_cstr(kind, "moh") && row > 0 && row_exists(mohs, row)) {
        // A source's file is a name inside the music-on-hold folder.
        str file = get(mohs, row, "file");
        if (str_is_empty(file)) {
            file = str_format("moh-%d.wav", row);
            if (is(method, "PUT") && !str_is_empty(body)) set_cell(mohs, row, "file", file, true, true);
        }
        if (is_moh_file_name(file)) path = str(moh_folder) + file;
    } else if (str_equals_cstr(kind, "audio") && row > 0 && row_exists(audiofiles, row)) {
        str file = get(audiofiles, row, "name");
        if (str_is_empty(file)) {
            file = str_format("audio_upload/audio-%d.wav", row);
            if (is(method, "PUT") && !str_is_empty(body))
                set_cell(audiofiles, row, "name", file, true, true);
        }
        if (is_upload_path(file)) path = file;
    }
    if (str_is_empty(path)) {
        if (row > 0 && (str_equals_cstr(kind, "moh") || str_equals_cstr(kind, "audio")))
            log_format(LOG_WEBSERVER, 4, "REST: Audio file %s %d names no file of the exchange",
                       kind, row);
        return send_response_no_cache(c, 404, str("Not Found"), str_empty, str_empty);
    }
    if (is(method, "GET")) return reply_wav(c, path);
    if (!is(method, "PUT")) return rest_unsupported(c, "REST: Unsupported call");
    if (upload_refused(0, path, body)) return rest_not_found(c);
    store_file(path, body);
    reply_stored(c);
}

void rest_user_messages(http_connection& c, int account_id, const str& method, const str& body) {
    (void)body;
    if (!rest_account_auth(c, account_id)) return rest_forbidden(c);
    if (!is(method, "GET")) return rest_unsupported(c, "REST: Unsupported call for domain admins");
    std::list<str> members;
    str account = str_from_int(account_id);
    for (int32_t row = first_where(messages, str("user"), account); row != 0;
         row = next_where_same(messages, row, str("user")))
        members.push_back(str_format(
            "\"%d\":{\"start\":%j,\"from\":%j,\"duration\":%j,\"isnew\":%j,\"attribute\":%j,"
            "\"type\":%j}",
            row, get(messages, row, "start"), get(messages, row, "from"),
            get(messages, row, "duration"), get(messages, row, "new"), get(messages, row, "urgent"),
            get(messages, row, "type")));
    rest_reply(c, str_format("{%s}", rest_join(members)));
}
