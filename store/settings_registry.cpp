// The settings registry: slots, the computed codec read, the hooks that
// writes call, and the settings file pbx.xml.
#include "store/settings_registry.h"

#include <cstring>
#include <vector>

#include "base/encoding.h"
#include "base/files.h"
#include "base/log.h"
#include "base/mutex.h"
#include "base/random.h"
#include "base/text_utils.h"
#include "base/xml.h"
#include "base/xml_writer.h"
#include "crypto/aes.h"
#include "net/run_locks.h"
#include "store/audio_catalogue.h"

// Keeps the settings in memory by slot number, loads them from an XML file over the catalogue's
// defaults and writes them back whole. Writes go through the ctrl_ functions, which expect
// ctrl_run_mutex, store the value and pass it to setting_poster; ctrl_write_registry also runs the
// slot's hook when the value changes. Some secrets are enciphered in the file under a key made
// from a random setting and the cell key constant, so both must be known before a secret is
// written or read. A load has to come first, because it fills the names that lookups and saves
// rely on.
settings_registry registry;
// Receives the name and value of each posted setting. While it is null, post_setting does nothing.
void (*setting_poster)(const str& name, const str& value) = nullptr;

namespace {

// A settings file without a cell_key element relies on this text: with another one here, the
// secrets enciphered in that file no longer decipher to their values.
const char* const default_cell_key = "Korvane-CellKey!";

// Secrets that the settings file keeps enciphered with the cell cipher.
const int enciphered_slots[] = {
    99,   // pw_pass
    160,  // soap_cdr_password
    217,  // presence_auth_token
    220,  // email_pass
    228,  // fresh_token
    262,  // provpass
    264,  // provpass2
    266,  // provpass3
    268,  // provpass4
};

// A setting that has no slot: it is found by name, and registry.connector_values holds it only
// once it was loaded or written.
struct connector_setting {
    const char* name;
    const char* default_value;
    bool secret;
};
const connector_setting connector_settings[] = {
    {"carddav_token_url", "https://accounts.google.com/o/oauth2/token", false},
    {"carddav_api_host", "www.googleapis.com", false},
    {"carddav_client_id", "", false},
    {"carddav_client_secret", "", true},
};

const connector_setting* find_connector_setting(const str& name) {
    for (const connector_setting& c : connector_settings)
        if (str_equals_cstr(name, c.name)) return &c;
    return nullptr;
}

// A stored empty text counts as a value and hides the default; the default applies only when the
// map has no entry.
str connector_value(const connector_setting& c) {
    auto it = registry.connector_values.find(str(c.name));
    return it == registry.connector_values.end() ? str(c.default_value) : it->second;
}

bool is_enciphered_slot(int slot) {
    for (int s : enciphered_slots)
        if (s == slot) return true;
    return false;
}

bool valid_slot(int slot) {
    return slot >= 0 && slot < setting_slots;
}

// Payload numbers of the codec names, and the numbers that survive.
struct codec_name {
    const char* name;
    int number;
};
const codec_name codec_names[] = {{"ulaw", 0}, {"alaw", 8}, {"gsm", 3}, {"g729", 18},
                                  {"g726", 2}, {"g722", 9}, {"l16", 10}};
// The same numbers as in codec_names. A new codec needs an entry in both tables, or
// normalise_codecs drops it.
const int codec_numbers[] = {0, 2, 3, 8, 9, 10, 18};

// Accepts digits with an optional leading minus. An empty word and a lone "-" both end at the i ==
// n test and are refused.
bool is_number_word(const str& word) {
    int n = str_length(word), i = 0;
    if (n > 0 && str_char_at(word, 0) == '-') i = 1;
    if (i == n) return false;
    for (; i < n; i++) {
        unsigned char c = str_char_at(word, i);
        if (c < '0' || c > '9') return false;
    }
    return true;
}

// Turns names and numbers into payload numbers, keeping order and duplicates and dropping what is
// unknown. "alaw ULAW 101 foo 8" becomes "8 0 8": 101 is a number but not in codec_numbers, and
// foo is no codec name.
str normalise_codecs(const str& list) {
    str result;
    for (const str& word : split_to_list(list, ' ')) {
        int number = -1;
        bool known = false;
        if (is_number_word(word)) {
            number = str_to_int(word);
            known = true;
        } else {
            for (const codec_name& c : codec_names)
                if (str_equals_nocase_cstr(word, c.name)) {
                    number = c.number;
                    known = true;
                }
        }
        if (!known) continue;
        bool survives = false;
        for (int c : codec_numbers)
            if (c == number) survives = true;
        if (!survives) continue;
        if (!str_is_empty(result)) str_append(result, str_space);
        str_append(result, str_from_int(number));
    }
    return result;
}

// The hook of each slot; nullptr for none.
setting_hook setting_hooks[setting_slots] = {};

// Only ctrl_write_registry comes here, after the new value is stored, so a hook that reads the
// registry already sees it. Loading and ctrl_write_setting run no hook.
void apply_side_effect(int slot, const str& value) {
    if (setting_hooks[slot]) setting_hooks[slot](registry.names[slot], value);
}

// Reads through ctrl_read_registry so that the codec preference is posted in its normalised form.
// The caller must therefore not hold srv_run_mutex.
void post_setting(int slot) {
    if (setting_poster) setting_poster(registry.names[slot], ctrl_read_registry(slot));
}

aes_context* secret_cipher = nullptr;

// One context, created at first use and kept from then on, serves all secrets. Each use must set
// it up again with its own key and initialisation vector, since it still holds those of the
// previous secret.
aes_context& settings_cipher() {
    if (!secret_cipher) secret_cipher = new aes_context;
    return *secret_cipher;
}

// The key of the cell cipher without creating the random part: empty when
// the registry has no random value yet.
str existing_cell_key() {
    str random = registry.values[slot_random];
    if (str_is_empty(random)) return str();
    // The key depends on both parts: once the random value or the constant changes, secrets
    // enciphered earlier can't be read with it. A save enciphers all of them again under the
    // current key.
    return str_xor(base64_decode(random), get_cell_key_constant());
}

// The private files of writes of the settings file that never reached
// their rename: the file's name, a dot and six letters or digits.
void remove_stale_settings_writes() {
    str path = settings_file_path();
    // "conf/pbx.xml" splits into folder "conf" and name "pbx.xml"; a path without a slash is
    // looked up in the working directory.
    int slash = str_find_last(path, str_slash);
    str folder = slash >= 0 ? str_left(path, slash) : str(".");
    str name = slash >= 0 ? str_from(path, slash + 1) : path;
    std::vector<dir_entry> entries;
    list_directory(entries, folder);
    for (const dir_entry& e : entries) {
        int n = str_length(e.name), base = str_length(name);
        // For "pbx.xml" the base is 7, so only names of 14 characters with a dot at index 7 pass,
        // such as "pbx.xml.a1B2c3". The length test comes first and keeps the index within the
        // name.
        if (e.is_dir || n != base + 7 || !str_equals(str_left(e.name, base), name) ||
            str_char_at(e.name, base) != '.')
            continue;
        bool suffix = true;
        for (int i = base + 1; i < n; i++) {
            unsigned char c = str_char_at(e.name, i);
            suffix = suffix && ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'));
        }
        if (suffix) remove_file(folder + str_slash + e.name, true);
    }
}

}  // namespace

int find_setting(const str& name) {
    // Reserved slots have empty names, so an empty name would otherwise match the first of them.
    // The result setting_slots means not found; the getters treat it as invalid and return an
    // empty text.
    if (str_is_empty(name)) return setting_slots;
    for (int slot = 0; slot < setting_slots; slot++)
        if (str_equals_nocase(registry.names[slot], name)) return slot;
    return setting_slots;
}

str get_setting_name(int slot) {
    return valid_slot(slot) ? registry.names[slot] : str();
}

str get_setting_value(int slot) {
    return valid_slot(slot) ? registry.values[slot] : str();
}

str read_setting(const char* name) {
    return get_setting_value(find_setting(str(name)));
}

str get_system_timezone() {
    // Searched once, in the catalogue rather than in registry.names, so the remembered slot is
    // right even when the first call comes before the load.
    static const int slot = [] {
        int i = 0;
        while (i < setting_slots && !str_equals_cstr(str(setting_catalogue[i].name), "timezone"))
            i++;
        return i;
    }();
    return get_setting_value(slot);
}

str ctrl_read_registry(int slot) {
    mutex_must_not_own(srv_run_mutex, "ctrl_read_registry", 2);
    // Callers get the computed list here, while get_setting_value returns the text as stored:
    // "ulaw foo" reads as "0" here.
    if (slot == slot_codec_preference) return normalise_codecs(registry.values[slot]);
    if (!valid_slot(slot)) return str();
    return registry.values[slot];
}

// Stores and posts without running the hook or saving. It also ends a run-only state, so the next
// save writes this value.
void ctrl_write_setting(int slot, const str& value) {
    mutex_must_own(ctrl_run_mutex, "ctrl_write_setting", 1);
    if (!valid_slot(slot)) return;
    registry.run_only[slot] = false;
    registry.values[slot] = value;
    post_setting(slot);
}

void ctrl_set_run_only_setting(int slot, const str& value) {
    mutex_must_own(ctrl_run_mutex, "ctrl_set_run_only_setting", 1);
    if (!valid_slot(slot)) return;
    // Must be taken before ctrl_write_setting, which overwrites the value and clears the flag.
    // With "3" in the file, run-only writes of "5" and then "7" both keep "3" as the value to
    // save.
    str file_value = registry.run_only[slot] ? registry.file_values[slot] : registry.values[slot];
    ctrl_write_setting(slot, value);
    registry.file_values[slot] = file_value;
    registry.run_only[slot] = true;
}

void ctrl_write_registry(int slot, const str& value, bool save) {
    mutex_must_own(ctrl_run_mutex, "ctrl_write_registry", 1);
    if (!valid_slot(slot)) return;
    registry.run_only[slot] = false;
    // An unchanged value skips the hook, but it is still saved when asked and still posted.
    if (!str_equals(registry.values[slot], value)) {
        registry.values[slot] = value;
        apply_side_effect(slot, value);
    }
    if (save) ctrl_save_registry();
    post_setting(slot);
}

void ctrl_save_registry() {
    // Secrets are written enciphered; the key needs the random value, which
    // is made here when a secret is to be saved before any cell needed it.
    bool has_secret = false;
    for (int slot : enciphered_slots)
        if (!str_is_empty(registry.values[slot])) has_secret = true;
    for (const connector_setting& c : connector_settings)
        if (c.secret && !str_is_empty(connector_value(c))) has_secret = true;
    // This must precede existing_cell_key, which would otherwise return an empty key. Passing
    // false for save keeps ctrl_write_registry from calling back into this function.
    if (has_secret && str_is_empty(registry.values[slot_random]))
        ctrl_write_registry(slot_random, base64_encode(random_bytes(16), 65536), false);
    str key = existing_cell_key();

    xml_element root(false);
    root.name = "pbx-config";
    for (int slot = 0; slot < setting_slots; slot++) {
        const str& name = registry.names[slot];
        if (str_is_empty(name)) continue;
        // A run-only value stays out of the file; the value it covers is written instead.
        const str& value =
            registry.run_only[slot] ? registry.file_values[slot] : registry.values[slot];
        if (is_enciphered_slot(slot) && !str_is_empty(value)) {
            str iv = random_bytes(16);
            aes_context& cipher = settings_cipher();
            aes_setup(cipher, 128, 1);
            aes_set_encrypt_key(cipher, key, iv);
            // The vector goes in front of the ciphertext, so the loader can take it back from the
            // first 16 bytes. Being random for each secret, it makes equal secrets look different
            // in the file.
            xml_element child(name, base64_encode(iv + aes_encrypt(cipher, value), 65536));
            xml_add_attribute(child, "encrypted", "true");
            xml_add_child(root, child);
        } else {
            xml_element child(name, value);
            xml_add_child(root, child);
        }
    }
    if (!str_is_empty(registry.cell_key) && !str_equals_cstr(registry.cell_key, default_cell_key)) {
        xml_element child(str("cell_key"), registry.cell_key);
        xml_add_child(root, child);
    }
    if (!str_is_empty(registry.redirect_services)) {
        xml_element child(str("redirect_services"), registry.redirect_services);
        xml_add_child(root, child);
    }
    for (const connector_setting& c : connector_settings) {
        str value = connector_value(c);
        // Values equal to the default are left out, so such a setting follows a later change of
        // its default. An emptied address differs from its default and is written as an empty
        // element.
        if (str_equals_cstr(value, c.default_value)) continue;
        if (c.secret && !str_is_empty(value)) {
            str iv = random_bytes(16);
            aes_context& cipher = settings_cipher();
            aes_setup(cipher, 128, 1);
            aes_set_encrypt_key(cipher, key, iv);
            xml_element child(str(c.name), base64_encode(iv + aes_encrypt(cipher, value), 65536));
            xml_add_attribute(child, "encrypted", "true");
            xml_add_child(root, child);
        } else {
            xml_element child(str(c.name), value);
            xml_add_child(root, child);
        }
    }
    // write_file replaces the file whole or not at all.
    write_file(xml_to_text(root, true), settings_file_path());
}

void ctrl_load_registry() {
    // Names must be in place before the file is read, since find_setting searches them. Values
    // start from the defaults, so a setting absent from the file falls back to its default.
    for (int slot = 0; slot < setting_slots; slot++) {
        const setting_entry& e = setting_catalogue[slot];
        if (e.default_value) registry.values[slot] = str(e.default_value);
        registry.names[slot] = str(e.name);
    }
    registry.cell_key = str();
    registry.redirect_services = str();
    registry.connector_values.clear();
    struct pending_secret {
        int slot;
        str stored;
    };
    std::vector<pending_secret> secrets;
    std::vector<std::pair<str, str>> connector_secrets;
    remove_stale_settings_writes();
    str text = read_file(settings_file_path(), false);
    xml_node root(text, 1);
    // With any other root name nothing is taken from the file, and the defaults stay.
    if (str_equals_cstr(xml_node_name(root), "pbx-config")) {
        str rest = xml_content(root);
        // The loop ends only when rest is empty, so it relies on xml_take_element shortening rest
        // each time.
        while (!str_is_empty(rest)) {
            xml_node element(xml_take_element(rest), 0);
            str name = xml_node_name(element);
            int slot = find_setting(name);
            if (slot < setting_slots) {
                // A secret without the attribute is taken as plain text, and the next save
                // enciphers it.
                if (str_equals_cstr(xml_attribute(element, "encrypted"), "true") &&
                    is_enciphered_slot(slot))
                    secrets.push_back({slot, base64_decode(xml_text(element))});
                else
                    registry.values[slot] = xml_text(element);
            } else if (str_equals_cstr(name, "record_start")) {
                // The legacy values are only kept in memory: ctrl_save_registry does not write
                // these elements, so they leave the file with the next save.
                registry.legacy_record_start = xml_text(element);
                registry.legacy_recording = true;
            } else if (str_equals_cstr(name, "record_end")) {
                registry.legacy_record_end = xml_text(element);
                registry.legacy_recording = true;
            } else if (str_equals_cstr(name, "mailbox_call")) {
                registry.legacy_mailbox_call = xml_text(element);
            } else if (str_equals_cstr(name, "cell_key")) {
                registry.cell_key = xml_text(element);
            } else if (str_equals_cstr(name, "redirect_services")) {
                registry.redirect_services = xml_text(element);
            } else if (const connector_setting* c = find_connector_setting(name)) {
                if (c->secret && str_equals_cstr(xml_attribute(element, "encrypted"), "true"))
                    connector_secrets.push_back({name, base64_decode(xml_text(element))});
                else
                    registry.connector_values[name] = xml_text(element);
            }
        }
    }
    // Secrets are deciphered once the whole file, with its random value, is in.
    str key = existing_cell_key();
    for (const pending_secret& s : secrets) {
        // Less than 16 bytes can't hold the vector. The secret is skipped with a log line and the
        // load goes on with the others.
        if (str_is_empty(key) || str_length(s.stored) < 16) {
            log_format(LOG_CONFIG, 1, "Settings: %s cannot be deciphered, keeping the default",
                       registry.names[s.slot]);
            continue;
        }
        aes_context& cipher = settings_cipher();
        aes_setup(cipher, 128, 1);
        aes_set_decrypt_key(cipher, key, str_left(s.stored, 16));
        registry.values[s.slot] = aes_decrypt(cipher, str_from(s.stored, 16));
    }
    for (const auto& [name, stored] : connector_secrets) {
        if (str_is_empty(key) || str_length(stored) < 16) {
            log_format(LOG_CONFIG, 1, "Settings: %s cannot be deciphered, keeping the default",
                       name);
            continue;
        }
        aes_context& cipher = settings_cipher();
        aes_setup(cipher, 128, 1);
        aes_set_decrypt_key(cipher, key, str_left(stored, 16));
        registry.connector_values[name] = aes_decrypt(cipher, str_from(stored, 16));
    }
    scan_audio_languages();
}

// The load itself posts nothing; this hands over all named settings in slot order, then "finished"
// as the end mark.
void ctrl_post_all_settings() {
    for (int slot = 0; slot < setting_slots; slot++) {
        if (str_is_empty(registry.names[slot])) continue;
        post_setting(slot);
    }
    if (setting_poster) setting_poster(str("finished"), str("true"));
}

// Copies the stored values, so the codec preference is not normalised here and run-only values are
// included. Entries already in the map under other names stay.
void copy_settings_to_map(std::map<str, str, str_less_fn>& map) {
    for (int slot = 0; slot < setting_slots; slot++)
        if (!str_is_empty(registry.names[slot])) map[registry.names[slot]] = registry.values[slot];
}

// Compares with the catalogue, so hooks can be set before the load. The name must match in case,
// unlike in find_setting; a later hook replaces the earlier one, and an unknown name changes
// nothing.
void set_setting_hook(const char* name, setting_hook hook) {
    for (int slot = 0; slot < setting_slots; slot++)
        if (*setting_catalogue[slot].name && strcmp(setting_catalogue[slot].name, name) == 0)
            setting_hooks[slot] = hook;
}

str settings_file_path() {
    if (str_is_empty(registry.settings_file_path)) return str("pbx.xml");
    return registry.settings_file_path;
}

// Moves no file: the path counts from the next load or save on.
void set_settings_file_path(const str& path) {
    registry.settings_file_path = path;
}

str ctrl_read_redirect_services() {
    mutex_must_own(ctrl_run_mutex, "ctrl_read_redirect_services", 1);
    return registry.redirect_services;
}

str ctrl_read_connector_setting(const char* name) {
    mutex_must_own(ctrl_run_mutex, "ctrl_read_connector_setting", 1);
    const connector_setting* c = find_connector_setting(str(name));
    return c ? connector_value(*c) : str();
}

// Unknown names are ignored. No hook runs and nothing is posted, so readers see the change only
// when they ask again.
void ctrl_write_connector_setting(const char* name, const str& value, bool save) {
    mutex_must_own(ctrl_run_mutex, "ctrl_write_connector_setting", 1);
    str key(name);
    if (!find_connector_setting(key)) return;
    registry.connector_values[key] = value;
    if (save) ctrl_save_registry();
}

str get_cell_key_constant() {
    if (str_is_empty(registry.cell_key)) return str(default_cell_key);
    return registry.cell_key;
}

// Without save, the file keeps its old constant and the secrets enciphered under it, which still
// match each other. With save, the constant and the newly enciphered secrets are written together.
void ctrl_write_cell_key_constant(const str& value, bool save) {
    mutex_must_own(ctrl_run_mutex, "ctrl_write_cell_key_constant", 1);
    registry.cell_key = value;
    if (save) ctrl_save_registry();
}
