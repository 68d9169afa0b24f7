// Scan of the "certs" folder: PEM certificates in ".cer" files, remembered
// by their issuers' common names. Runs once on the main thread at start-up.
#include "crypto/certificate_folder.h"

#include <vector>

#include "base/encoding.h"
#include "base/files.h"
#include "base/log.h"
#include "crypto/certificate.h"

// Reads each ".cer" file of the folder, joins the base64 lines of its certificate blocks, decodes
// them and walks the DER down to the issuer Name, which is stored under its common name. der_read
// drives the walk: it cuts one element off the front of a buffer and either shortens or empties
// that buffer, so the nested loops end on malformed input too. The map has no lock here, so it
// must be filled before other threads read it. A later certificate with the same issuer common
// name replaces the earlier entry.
std::map<str, str, str_less_fn> certificate_issuers;

namespace {

const char certificate_folder[] = "certs";

// The base64 text of the CERTIFICATE blocks of a file, without line ends.
str collect_certificate_text(const str& text) {
    str collected;
    bool collecting = false;
    int n = str_length(text), pos = 0;
    while (pos < n) {
        str line = take_line(text, pos);
        if (str_length(line) >= 4 && str_equals_bytes(str_left(line, 4), "----", 4)) {
            str marker = str_trim_char(line, '-');
            str first_word = str_upper(str_field(marker, 0, ' '));
            str second_word = str_upper(str_field(marker, 1, ' '));
            // "-----BEGIN CERTIFICATE-----" trims to "BEGIN CERTIFICATE" and turns collecting on;
            // the END line turns it off. A marker with another second word, such as "BEGIN RSA
            // PRIVATE KEY", leaves the flag as it was, which is off once the certificate block
            // before it has closed.
            if (str_equals_cstr(second_word, "CERTIFICATE"))
                collecting = str_equals_cstr(first_word, "BEGIN");
            continue;
        }
        if (collecting) str_append(collected, line);
    }
    return collected;
}

void remember_issuer(const str& name) {
    str common_name;
    str sets = name;
    while (str_length(sets) > 0) {
        int tag = 0;
        str set = der_read(sets, tag);
        if (tag != 0x31) continue;
        while (str_length(set) > 0) {
            int inner_tag = 0;
            str sequence = der_read(set, inner_tag);
            if (inner_tag != 0x30) continue;
            str oid, text;
            while (str_length(sequence) > 0) {
                int element_tag = 0;
                str element = der_read(sequence, element_tag);
                if (element_tag == 0x06) oid = element;
                // Only a PrintableString (tag 19) counts as text. oid and text start empty for
                // each attribute, so a value never pairs with the OID of the one before.
                if (element_tag == 19) text = element;
            }
            if (str_equals_bytes(oid, "\x55\x04\x03", 3) && !str_is_empty(text)) common_name = text;
        }
    }
    if (!str_is_empty(common_name)) certificate_issuers[common_name] = der_element(0x30, name);
}

void walk_certificates(const str& der) {
    str top = der;
    while (str_length(top) > 0) {
        int tag = 0;
        str cert = der_read(top, tag);
        if (tag != 0x30) continue;
        while (str_length(cert) > 0) {
            int inner_tag = 0;
            str part = der_read(cert, inner_tag);
            if (inner_tag != 0x30) continue;
            int index = 0;
            while (str_length(part) > 0) {
                int element_tag = 0;
                str element = der_read(part, element_tag);
                // In a certificate with an explicit version the elements are version 0, serial
                // number 1, signature algorithm 2 and issuer 3. The signature algorithm after the
                // signed part is also a SEQUENCE and is walked too, but it has too few elements to
                // reach index 3.
                if (index == 3 && element_tag == 0x30) remember_issuer(element);
                index++;
            }
        }
    }
}

}  // namespace

str der_read(str& buffer, int& tag) {
    tag = 0;
    int n = str_length(buffer);
    if (n < 2) {
        log_format(LOG_WEBSERVER, 4, "Certificate: Cannot read certificate");
        buffer = str();
        return str();
    }
    // The tag is the whole first byte with its class and constructed bits, so a SEQUENCE shows as
    // 0x30 and a SET as 0x31.
    tag = str_char_at(buffer, 0);
    unsigned char first = str_char_at(buffer, 1);
    int header = 2;
    long long length = first;
    // With the high bit set, the low seven bits count the length bytes that follow: 30 82 01 0A
    // has two of them, giving length 266 and a header of 4 bytes. Four bytes at most are taken,
    // which a long long holds without overflow.
    if (first & 0x80) {
        int count = first & 0x7f;
        if (count > 4 || 2 + count > n) {
            log_format(LOG_WEBSERVER, 4, "Certificate: Cannot read %d bytes of certificate", n);
            buffer = str();
            return str();
        }
        length = 0;
        for (int i = 0; i < count; i++)
            length = length << 8 | str_char_at(buffer, 2 + i);
        header += count;
    }
    // This check must come before the casts to int below: past it the length is no larger than the
    // buffer.
    if (length > n - header) {
        log_format(LOG_WEBSERVER, 4, "Certificate: Cannot read %d bytes of certificate",
                   int(length > 0x7fffffff ? 0x7fffffff : length));
        buffer = str();
        return str();
    }
    str content = str_substr(buffer, header, int(length));
    buffer = str_from(buffer, header + int(length));
    return content;
}

str der_element(int tag, const str& content) {
    int n = str_length(content);
    str out;
    str_append_char(out, (unsigned char)tag);
    // DER takes the shortest length form: strict parsers (browsers) refuse
    // a two-byte length below 256.
    if (n < 128) {
        str_append_char(out, (unsigned char)n);
    } else if (n <= 255) {
        // 200 bytes of content get the length 81 C8, and 300 bytes get 82 01 2C. The three-byte
        // form below reaches 16777215.
        str_append(out, str_bytes(0x81, (unsigned char)n));
    } else if (n <= 65535) {
        str_append(out, str_bytes(0x82, (unsigned char)(n >> 8), (unsigned char)n));
    } else {
        str_append(out, str_bytes(0x83, (unsigned char)(n >> 16), (unsigned char)(n >> 8),
                                  (unsigned char)n));
    }
    str_append(out, content);
    return out;
}

void load_certificate_folder() {
    std::vector<dir_entry> entries;
    list_directory(entries, str(certificate_folder));
    for (const dir_entry& entry : entries) {
        // Names shorter than the extension are passed over before their last four characters are
        // taken.
        if (str_length(entry.name) < 4) continue;
        if (!str_equals_cstr(str_lower(str_right(entry.name, 4)), ".cer")) continue;
        str text = read_file(str_format("%S/%s", certificate_folder, entry.name), true);
        str encoded = collect_certificate_text(text);
        if (str_is_empty(encoded)) continue;
        walk_certificates(base64_decode(encoded));
    }
}
