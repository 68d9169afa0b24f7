// A scratch account store for the SOAP extension, account and domain
// operations, with the SOAP log kept from level 9, and readers of the
// answers they return.
#pragma once

#include <unistd.h>
#include <string>

#include "interfaces/soap/soap_operations.h"
#include "store/row_query.h"
#include "support/hex.h"
#include "tests/accounts/account_fixture.h"
#include "tests/support/log_capture.h"
#include "tests/support/shell.h"

struct soap_account_store {
    soap_account_store() {
        saved_level = get_log_level(LOG_SOAP);
        saved_active = logging_active;
        logging_active = true;
        set_log_level(LOG_SOAP, str("9"));
        set_log_max_entries(-1);
        restart_log_capture();
    }
    ~soap_account_store() {
        set_log_level(LOG_SOAP, str_from_int(saved_level));
        set_log_max_entries(0);
        logging_active = saved_active;
    }
    account_store store;
    soap_session admin;  // level 0, no variables: the temporary session
    int saved_level = 0;
    bool saved_active = false;
};

// The text of the first element of that name in the answer; "-" when the
// answer has none.
inline std::string answer_child(const str& answer, const char* name) {
    std::string a = text_of(answer);
    std::string open = std::string("<") + name + ">";
    size_t from = a.find(open);
    if (from == std::string::npos) return "-";
    from += open.size();
    return a.substr(from, a.find(std::string("</") + name + ">", from) - from);
}

inline int answer_index(const str& answer) {
    return atoi(answer_child(answer, "Index").c_str());
}

inline bool was_logged(const std::string& line) {
    for (const std::string& l : captured_log_lines())
        if (l == line) return true;
    return false;
}

// The extlog texts of the account, oldest first.
inline std::vector<std::string> extlog_texts(int account) {
    std::vector<std::string> texts;
    for (int32_t row : select_rows(extlog, str("u"), str_from_int(account)))
        texts.push_back(cell(extlog, row, "m"));
    return texts;
}
