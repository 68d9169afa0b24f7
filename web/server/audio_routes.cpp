// The audio routes: which file a request names, who may hear it, and the
// WAV answer.
#include "web/server/audio_routes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "accounts/account_lookup.h"
#include "base/files.h"
#include "services/conference_keys.h"
#include "services/conference_schedule.h"
#include "store/row_query.h"
#include "store/settings_registry.h"
#include "store/table.h"
#include "store/table_catalogue.h"
#include "web/server/http_connection.h"
#include "web/server/responses.h"
#include "web/server/route_hooks.h"
#include "web/server/web_log.h"
#include "web/server/web_sessions.h"

namespace {

// Serves WAV audio to logged-in sessions: handle_audio_route picks a path function by route, and
// that function applies the access rule and returns a file path, or an empty text for a refusal.
// is_playable_path then limits the folder, whichever rule let the file through. A file already in
// the plain format is streamed from disk; others go through playable_wav. Refused, missing and
// unreadable files end in the same 404, and the connection's session id is cleared after either
// answer.
str argument(const http_connection& c, const char* name) {
    auto it = c.request_arguments.find(str(name));
    return it == c.request_arguments.end() ? str_empty : it->second;
}

int session_number(const http_session& s, const char* name) {
    auto it = s.session_variables.find(str(name));
    return it == s.session_variables.end() ? 0 : str_to_int(it->second);
}

// A row id from the request: a plain decimal number, else 0.
int32_t row_argument(const http_connection& c, const char* name) {
    str text = argument(c, name);
    // Nine digits at most, so the largest value, 999999999, fits in 32 bits. Signs, blanks and
    // letters also give 0: "-1" and "12a" name no row.
    if (str_is_empty(text) || str_length(text) > 9) return 0;
    for (int i = 0; i < str_length(text); i++)
        if (str_char_at(text, i) < '0' || str_char_at(text, i) > '9') return 0;
    return str_to_int(text);
}

// The admin-or-domain rule for a row that carries a domain.
bool may_reach(const http_session& s, const table& t, int32_t row, const char* column) {
    return may_access_domain(s, str_to_int(get(t, row, column)));
}

// An unset slot counts as no file, which the route turns into its 404.
str call_hook(str (*slot)(int, const str&), int account, const str& file) {
    return slot ? slot(account, file) : str_empty;
}

bool has_playrec(int account, const str& target) {
    return is_extension(account) && web_route_hooks.has_permission &&
           web_route_hooks.has_permission(account, str_to_int(target), str("playrec"), false);
}

str audio_wav_path(http_connection& c, const http_session& s, int account) {
    str type = argument(c, "type");
    int32_t id = row_argument(c, "id");
    if (str_equals_cstr(type, "voicemail")) {
        if (!row_exists(messages, id)) return str_empty;
        int owner = str_to_int(get(messages, id, "user"));
        // Without the test for 0, a message with no owner would match a session that has no
        // account.
        if (owner == 0 || owner != account || !is_extension(owner)) return str_empty;
        str file = get(messages, id, "filename");
        // This route marks the message before anything is sent, so the path is checked here first;
        // a message with an unplayable path stays new.
        if (str_equals_cstr(get(messages, id, "new"), "true") && is_playable_path(file) &&
            web_route_hooks.mark_messages_heard)
            web_route_hooks.mark_messages_heard(get(messages, id, "callid"),
                                                get_account_domain(owner));
        return file;
    }
    if (str_equals_cstr(type, "attendant")) {
        if (!is_attendant(account)) return str_empty;
        // A number below 1 selects the welcome text. Others are written out again from the
        // integer, so "007" reaches the hook as "7".
        int number = str_to_int(argument(c, "number"));
        if (number < 1)
            return web_route_hooks.attendant_welcome_file
                       ? web_route_hooks.attendant_welcome_file(account)
                       : str_empty;
        return call_hook(web_route_hooks.attendant_prompt_file, account, str_from_int(number));
    }
    if (str_equals_cstr(type, "recording"))
        return row_exists(recs, id) && may_hear_recording(s, id) ? get(recs, id, "f") : str_empty;
    if (str_equals_cstr(type, "moh")) {
        if (!row_exists(mohs, id) || !may_reach(s, mohs, id, "domain")) return str_empty;
        str file = get(mohs, id, "file");
        // A bare name gets the default folder, "jazz.wav" becoming "audio_moh/jazz.wav"; a name
        // with a slash already carries its folder.
        return str_contains_char(file, '/') ? file : str("audio_moh/") + file;
    }
    if (str_equals_cstr(type, "audio"))
        return row_exists(audiofiles, id) && may_reach(s, audiofiles, id, "domain")
                   ? get(audiofiles, id, "name")
                   : str_empty;
    if (str_equals_cstr(type, "name"))
        return row_exists(user_alias, id) && may_reach(s, user_alias, id, "domain")
                   ? get(user_alias, id, "wav")
                   : str_empty;
    return str_empty;
}

str playback_path(http_connection& c, const http_session& s, int account) {
    // A conference recording is named by its schedule and heard by its
    // moderator alone.
    int32_t schedule = row_argument(c, "conf");
    // A schedule takes precedence over "file": when the account is not its moderator the answer is
    // empty, and "file" is not tried instead.
    if (schedule != 0)
        return account != 0 && row_exists(schedules, schedule) &&
                       str_to_int(get(schedules, schedule, "moderator")) == account
                   ? conference_recording_file(str_from_int(schedule))
                   : str_empty;
    str file = argument(c, "file");
    if (str_is_empty(file)) return str_empty;
    const web_route_hook_table& h = web_route_hooks;
    if (account != 0 && is_extension(account)) return call_hook(h.extension_wav_path, account, file);
    str type = get(users, account, "type");
    if (account != 0 && str_equals_cstr(type, "attendants"))
        return call_hook(h.attendant_wav_path, account, file);
    if (account != 0 && str_equals_cstr(type, "ivrnodes"))
        return call_hook(h.ivrnode_wav_path, account, file);
    if (account != 0 && str_equals_cstr(type, "acds")) return call_hook(h.acd_wav_path, account, file);
    if (account != 0 && str_equals_cstr(type, "hoots"))
        return call_hook(h.hoot_wav_path, account, file);
    // Reached when none of the account types above applied. "audiofile_12" splits at the
    // underscore into the fixed word and row 12, whose domain the session must reach.
    if (!str_equals_cstr(str_field(file, 0, '_'), "audiofile")) return str_empty;
    int32_t row = str_to_int(str_field(file, 1, '_'));
    if (row <= 0 || !row_exists(audiofiles, row) || !may_reach(s, audiofiles, row, "domain"))
        return str_empty;
    return get(audiofiles, row, "name");
}

str playrec_path(http_connection& c, const http_session& s, int account) {
    // A higher session level means fewer rights. Sessions above level_admin without an account are
    // stopped when the setting is exactly "false"; an empty setting lets them go on.
    if (account == 0 && s.session_level > level_admin &&
        str_equals_cstr(read_setting("ac_dom_admin"), "false"))
        return str_empty;
    // On this route "file" is the number of a row in recs, not a file name.
    int32_t row = row_argument(c, "file");
    if (!row_exists(recs, row)) return str_empty;
    str e = get(recs, row, "e"), a = get(recs, row, "a");
    // One ground is enough: the account is in "e" or "a", it holds the playrec permission for "a",
    // or the session reaches the domain of the account in "e". The tests for 0 keep a session
    // without an account from matching an empty cell.
    bool allowed = (account != 0 && account == str_to_int(e)) ||
                   (account != 0 && account == str_to_int(a)) || has_playrec(account, a) ||
                   may_access_domain(s, get_account_domain(str_to_int(e)));
    if (!allowed) return str_empty;
    str path = get(recs, row, "f");
    web_log(c.domain_id, LOG_WEBSERVER, 5, "Play request received for %s", path);
    return path;
}

uint32_t le32_at(const unsigned char* b) {
    // Works the same on any byte order: 40 1F 00 00 gives 64 + 31 * 256 = 8000. The casts come
    // before the shifts so that a high top byte does not overflow a signed int.
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

// A file that is already what the browser gets (one channel of 16-bit PCM
// at 8000 Hz, the data right behind a 44-byte header and reaching the end)
// is sent from disk as it is; anything else goes through the media side's
// reader.
bool is_plain_pcm_file(const str& path) {
    str name = to_unix_path(path) + str_nul;
    int fd = open(c_str(name), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    unsigned char h[44];
    struct stat st;
    // A file shorter than 44 bytes fails at the read. The last test compares sizes: 16000 data
    // bytes need a file of exactly 16044, so a chunk behind the data makes it not plain. The sum
    // is in 64 bits and cannot wrap for a large size field.
    bool plain = read(fd, h, sizeof h) == ssize_t(sizeof h) && fstat(fd, &st) == 0 &&
                 memcmp(h, "RIFF", 4) == 0 && memcmp(h + 8, "WAVEfmt ", 8) == 0 &&
                 le32_at(h + 16) == 16 && h[20] == 1 && h[21] == 0 && h[22] == 1 && h[23] == 0 &&
                 le32_at(h + 24) == 8000 && h[34] == 16 && h[35] == 0 &&
                 memcmp(h + 36, "data", 4) == 0 &&
                 int64_t(le32_at(h + 40)) + 44 == int64_t(st.st_size);
    close(fd);
    return plain;
}

bool is_prompt_folder(const str& folder) {
    if (str_equals_cstr(folder, "recordings") || str_equals_cstr(folder, "audio_moh")) return true;
    // The length test asks for something after the prefix: "audio_en" passes, "audio_" alone does
    // not.
    return str_length(folder) > 6 && str_equals_cstr(str_left(folder, 6), "audio_");
}

}  // namespace

bool is_playable_path(const str& path) {
    if (str_is_empty(path) || !is_safe_file_name(path)) return false;
    int slash = str_find(path, str("/"));
    // Refuses a bare name, where no slash is found, and an absolute path, where it is at 0. The
    // name rule looks at the first folder; is_inside_folder judges the path as a whole.
    if (slash <= 0) return false;
    str folder = str_left(path, slash);
    if (!is_prompt_folder(folder)) return false;
    return is_inside_folder(folder + str("/"), path);
}

// Tries the widest right first: admin level, then access to the domain in "d", then the account's
// own link to the recording. playrec_path differs in taking the domain from the account in "e".
bool may_hear_recording(const http_session& s, int32_t row) {
    if (!row_exists(recs, row)) return false;
    if (s.session_level <= level_admin) return true;
    if (may_access_domain(s, str_to_int(get(recs, row, "d")))) return true;
    int account = session_number(s, "id");
    // The users row is checked too, because the id kept in the session may name an account that is
    // gone.
    if (s.session_level != level_user || account == 0 || !row_exists(users, account)) return false;
    str a = get(recs, row, "a");
    return account == str_to_int(get(recs, row, "e")) || account == str_to_int(a) ||
           has_playrec(account, a);
}

str playable_wav(const str& path) {
    // When the hook is set its result is final. The fallback converts nothing: it returns the
    // file's bytes if they begin like a WAV file with room for a 44-byte header.
    if (web_route_hooks.read_wav_as_pcm) return web_route_hooks.read_wav_as_pcm(path);
    str bytes = read_file(path, true);
    if (str_length(bytes) < 44 || !str_equals_cstr(str_left(bytes, 4), "RIFF") ||
        !str_equals_cstr(str_substr(bytes, 8, 4), "WAVE"))
        return str_empty;
    return bytes;
}

bool handle_audio_route(http_connection& c, const str& path) {
    // False means that nothing was sent and the request is still open; true means that an answer
    // went out, be it audio or the 404.
    if (!session_exists(c.session_id)) return false;
    http_session& s = get_session(c.session_id);
    if (s.session_level >= level_login) return false;
    int account = session_number(s, "id");
    str file;
    int32_t message = 0;
    if (str_equals_cstr(path, "audio.wav")) {
        file = audio_wav_path(c, s, account);
    } else if (str_equals_cstr(path, "message.wav")) {
        message = row_argument(c, "msg");
        int owner = row_exists(messages, message) ? str_to_int(get(messages, message, "user")) : 0;
        // For a message of someone else the file stays empty, which leads to the 404 below.
        if (owner != 0 && owner == account) file = get(messages, message, "filename");
    } else if (str_equals_cstr(path, "playback.wav")) {
        file = playback_path(c, s, account);
    } else if (str_equals_cstr(path, "playrec.wav")) {
        file = playrec_path(c, s, account);
    } else {
        return false;
    }
    bool playable = is_playable_path(file);
    // The stream is tried first; if it is not possible or fails, the file is read into memory
    // instead.
    bool streamed = playable && is_plain_pcm_file(file) &&
                    send_file_stream(c, file, str("audio/wav"));
    str wav = playable && !streamed ? playable_wav(file) : str_empty;
    if (!streamed && str_is_empty(wav)) {
        web_log(c.domain_id, LOG_WEBSERVER, 5, "No audio for %s%s%s", path,
                str_is_empty(file) ? str_empty : str(" file "), file);
        send_error_page(c, str("404 Not Found"), str("File was not found"), str_empty);
        set_session_id(c, str_empty);
        return true;
    }
    if (!streamed) send_ok_response(c, wav, str("audio/wav"), str_empty, true);
    // Runs after the answer is sent, so a message whose audio could not be delivered stays new.
    // message is set by message.wav alone, and a wrong owner has already left through the 404.
    if (message != 0 && str_equals_cstr(get(messages, message, "new"), "true") &&
        web_route_hooks.mark_messages_heard)
        web_route_hooks.mark_messages_heard(get(messages, message, "callid"),
                                            get_account_domain(account));
    set_session_id(c, str_empty);
    return true;
}
