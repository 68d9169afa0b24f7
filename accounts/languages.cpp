// Audio and tone languages, and the "{x-pre-http}" link placeholder.
#include "accounts/languages.h"

#include "accounts/account_lookup.h"
#include "base/format.h"
#include "net/ip_address.h"
#include "net/listen_ports.h"
#include "store/settings_registry.h"
#include "store/table.h"
#include "store/table_catalogue.h"

namespace {

str language_of(int domain_id, const char* column, const char* setting) {
    str language = get(domains, domain_id, column);
    if (str_is_empty(language)) language = read_setting(setting);
    return str_is_empty(language) ? str("en") : language;
}

str replace_first(const str& text, const str& with) {
    static const str placeholder("{x-pre-http}");
    int at = str_find(text, placeholder);
    if (at < 0) return text;
    return str_left(text, at) + with + str_from(text, at + str_length(placeholder));
}

}  // namespace

str get_domain_web_language(int domain_id) {
    str language = get(domains, domain_id, "lang_web");
    if (str_is_empty(language)) language = read_setting("language_web");
    return str_is_empty(language) ? str("en") : language;
}

str get_account_web_language(int account_id) {
    // Only extensions and conferences carry a language of their own.
    str language = get_account_setting(account_id, str("lang_web"));
    if (str_is_empty(language) && is_conference(account_id)) {
        int32_t row = str_to_int(get(users, account_id, "id"));
        if (row > 0) language = get(conferences, row, "language");
    }
    return str_is_empty(language) ? get_domain_web_language(get_account_domain(account_id))
                                  : language;
}

str get_system_audio_language() {
    str language = read_setting("language_audio");
    return str_is_empty(language) ? str("en") : language;
}

str get_account_audio_language(int account_id, int domain_id) {
    str language = get_account_setting(account_id, str("lang_audio"));
    return str_is_empty(language) ? get_domain_audio_language(domain_id) : language;
}

str get_domain_audio_language(int domain_id) {
    return language_of(domain_id, "lang_audio", "language_audio");
}

str get_domain_tone_language(int domain_id) {
    return language_of(domain_id, "lang_tones", "language_tones");
}

str expand_pre_placeholders(const str& text) {
    str port = get_port_part(http_identity(parse_ip_adr(str("127.0.0.1")), false));
    str with("{x-pre-adr}");
    // Port 0: no HTTP port is open, so the port is unknown.
    if (!str_is_empty(port) && !str_equals_cstr(port, "80") && !str_equals_cstr(port, "0"))
        with = with + str(":") + port;
    return replace_first(text, with);
}

str account_picture_url(const str& base, int account_id) {
    str picture = get_account_setting(account_id, str("picture"));
    return str_is_empty(picture) ? picture : replace_first(picture, base);
}

str account_picture_img(const str& base, int account_id) {
    str url = account_picture_url(base, account_id);
    if (str_is_empty(url)) return url;
    return str_format(
        "<img src=\"%s\" class=\"tiny\" onMouseOver=\"this.className='thumbnail'\" "
        "onMouseOut=\"this.className='tiny'\">",
        url);
}
