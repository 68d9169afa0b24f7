// Phone-number forms: global, display and dialable, by the domain's country
// and area codes.
#include "calls/number_forms.h"

#include "accounts/account_lookup.h"
#include "base/format.h"
#include "base/log.h"
#include "store/table.h"
#include "store/table_catalogue.h"

namespace {

// Length of the E.164 country calling code by the two digits after "+".
const unsigned char code_lengths[100] = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 00-09
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // 10-19: North America
    2, 3, 3, 3, 3, 3, 3, 2, 2, 3,  // 20-29
    2, 2, 2, 2, 2, 3, 2, 3, 3, 2,  // 30-39
    2, 2, 3, 2, 2, 2, 2, 2, 2, 2,  // 40-49
    3, 2, 2, 2, 2, 2, 2, 2, 2, 3,  // 50-59
    2, 2, 2, 2, 2, 2, 2, 3, 3, 3,  // 60-69
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // 70-79
    3, 2, 2, 2, 2, 3, 2, 3, 3, 2,  // 80-89
    2, 2, 2, 2, 2, 2, 3, 3, 2, 3,  // 90-99
};

// The length test comes first, so a text shorter than the prefix is simply no match.
bool begins_with(const str& text, const str& prefix) {
    int n = str_length(prefix);
    return str_length(text) >= n && str_equals(str_left(text, n), prefix);
}

bool begins_with(const str& text, const char* prefix) {
    return begins_with(text, str(prefix));
}

// The empty text passes as well; number_to_global has already turned away short texts before
// asking.
bool digits_only(const str& text) {
    for (int i = 0, n = str_length(text); i < n; i++) {
        unsigned char c = str_char_at(text, i);
        if (c < '0' || c > '9') return false;
    }
    return true;
}

// Takes off one zero at most: "089" becomes "89", and "0089" becomes "089".
str without_leading_zero(const str& text) {
    return str_char_at(text, 0) == '0' ? str_from(text, 1) : text;
}

// Whether the two characters after the "+" are digits, the only numbers
// that the calling-code table covers; others have no display form.
bool has_code_digits(const str& number) {
    unsigned char first = str_char_at(number, 1), second = str_char_at(number, 2);
    return first >= '0' && first <= '9' && second >= '0' && second <= '9';
}

void log_not_convertible(const str& number) {
    log_format(LOG_GENERAL, 7, "Cannot convert number %s into global format", number);
}

str domain_country_code(int domain_id) {
    return get_domain_setting(domain_id, str("country_code"));
}

}  // namespace

int calling_code_length(const str& number) {
    if (str_length(number) <= 2 || str_char_at(number, 0) != '+') return 0;
    if (!has_code_digits(number)) return 0;
    unsigned char first = str_char_at(number, 1), second = str_char_at(number, 2);
    // The two digits form the table index: for a number starting "+49" it is 4 * 10 + 9 = 49,
    // whose entry is 2.
    return code_lengths[(first - '0') * 10 + (second - '0')];
}

str to_global_number(int domain_id, const str& number) {
    // Texts of five characters or fewer are left as they are by all the conversions here, so short
    // internal numbers do not turn into global ones.
    if (str_char_at(number, 0) == '+' || str_length(number) <= 5) return number;
    if (domain_id <= 0 || !row_exists(domains, domain_id)) return number;
    str country = get(domains, domain_id, str("country_code"));
    str area = without_leading_zero(get(domains, domain_id, str("area_code")));
    return number_to_global(country, area, number);
}

str number_to_global(const str& country_code, const str& area_code, const str& number) {
    int n = str_length(number);
    if (n <= 5 || !digits_only(number)) return number;
    if (str_equals_cstr(country_code, "1")) {
        // Must come before the length rules: "0114930123" has ten digits and would otherwise be
        // taken for a national number, whereas this rule gives "+4930123".
        if (begins_with(number, "011") && n > 6) return str("+") + str_from(number, 3);
        if (n == 11 && begins_with(number, "1")) return str("+") + number;
        if (n == 10) return str("+1") + number;
        // Seven digits starting with 555 get no area code: "5551234" becomes "+15551234". This has
        // to precede the area code rule below, and the display and dialable forms recognise the
        // same "+1555" prefix.
        if (n == 7 && begins_with(number, "555")) return str("+1") + number;
        if (n == 8 && begins_with(number, "1555")) return str("+") + number;
        // A local number needs a three-digit area code: with "978", "6701234" becomes
        // "+19786701234".
        if (n == 7 && str_length(area_code) == 3) return str("+1") + area_code + number;
        log_not_convertible(number);
        return number;
    }
    if (!str_is_number(country_code)) return number;
    // The longer prefix is tested first. With country code 49, "0043123456" must become
    // "+43123456"; the single-zero rule would give "+49043123456".
    if (begins_with(number, "00")) return str("+") + str_from(number, 2);
    // One leading zero marks a national number and gives way to the country code: with 49,
    // "0891234567" becomes "+49891234567".
    if (begins_with(number, "0")) return str("+") + country_code + str_from(number, 1);
    if (str_equals_cstr(area_code, "-")) return str("+") + country_code + number;
    // A number without a leading zero is local, so the area code goes in front. Its own zero is
    // dropped here as well, since callers can pass the code as written: "089" and "1234567" give
    // "+49891234567" for country 49.
    if (!str_is_empty(area_code))
        return str("+") + country_code + without_leading_zero(area_code) + number;
    log_not_convertible(number);
    return number;
}

str format_number_display(int domain_id, const str& number) {
    int n = str_length(number);
    if (n <= 5 || str_char_at(number, 0) != '+') return number;
    str country = domain_country_code(domain_id);
    int code_length = calling_code_length(number);
    if (str_equals_cstr(country, "1")) {
        // Twelve characters are "+1" and ten digits: "+19786701234" is shown as "978-670-1234".
        // The next rule handles the short form, "+15551234" as "555-1234".
        if (n == 12 && begins_with(number, "+1"))
            return str_format("%s-%s-%s", str_substr(number, 2, 3), str_substr(number, 5, 3),
                              str_substr(number, 8, 4));
        if (begins_with(number, "+1555")) return str("555-") + str_substr(number, 5, 4);
        if (!has_code_digits(number)) return number;
        // A foreign number is split after its calling code: "+49891234567" becomes
        // "011-49-891234567".
        return str_format("011-%s-%s", str_substr(number, 1, code_length),
                          str_from(number, 1 + code_length));
    }
    if (!str_is_number(country)) return number;
    str after_plus = str_from(number, 1);
    // A number of the domain's own country is shown in national form: with 49, "+49891234567"
    // becomes "0891234567".
    if (begins_with(after_plus, country)) return str("0") + str_from(after_plus, str_length(country));
    if (n == 12 && begins_with(number, "+1"))
        return str_format("%s-%s-%s-%s", str("+1"), str_substr(number, 2, 3), str_substr(number, 5, 3),
                          str_from(number, 8));
    if (!has_code_digits(number)) return number;
    // The extra 1 accounts for the plus sign: "+43123456789" has a code of length 2 and becomes
    // "+43-123456789".
    return str_format("%s-%s", str_left(number, code_length + 1), str_from(number, code_length + 1));
}

str format_number_dialable(int domain_id, const str& number) {
    int n = str_length(number);
    if (n <= 5 || str_char_at(number, 0) != '+') return number;
    str country = domain_country_code(domain_id);
    str after_plus = str_from(number, 1);
    if (str_equals_cstr(country, "1")) {
        if (n == 12 && begins_with(number, "+1")) return str_from(number, 2);
        if (begins_with(number, "+1555")) return str_from(number, 2);
        return str("011") + after_plus;
    }
    if (!str_is_number(country)) return number;
    // Foreign numbers get the "00" prefix that number_to_global turns back into "+": with country
    // code 49, "+43123456" is dialled as "0043123456".
    if (!begins_with(after_plus, country)) return str("00") + after_plus;
    str rest = without_leading_zero(str_from(after_plus, str_length(country)));
    str area = without_leading_zero(get_domain_setting(domain_id, str("area_code")));
    // Within the domain's own area only the local part is dialled: for country 49 and area "089",
    // "+49891234567" leaves "891234567" and then "1234567".
    if (!str_is_empty(area) && begins_with(rest, area)) return str_from(rest, str_length(area));
    // With "-" there are no area codes, so the national number is dialled without a leading zero,
    // matching what number_to_global accepts for such a domain.
    if (str_equals_cstr(area, "-")) return rest;
    return str("0") + rest;
}
