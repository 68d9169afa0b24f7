// What the server half's dispatcher hands its handlers, for the round trips
// of the control half's writers: every server-bound element without a
// handler of its own in link/ is recorded with its raw content, after the
// real ctrl_post_soap, the server-bound queue, the envelope and the real
// srv_dispatch_soap. The children are then read the way the server half's
// handlers read them: in document order by local name, values unescaped.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "base/xml.h"
#include "link/common/link_message.h"
#include "link/server_dispatch.h"
#include "support/hex.h"
#include "tests/link/link_loop.h"

namespace server_reading_detail {

inline const char* const elements[] = {
    "SetRegisterPolicy", "RegisterResponse", "Invite", "DtlsOutput", "SetDialogTimeout",
    "ClearDialogTimeout", "SetDialogPolicy", "SetDialogState", "StartDialog", "SetPcap",
    "SetCodecs", "ReferResponse", "SendReinvite", "SetDialogCID", "SetListener",
    "SetDialogCredentials", "SendNotify", "SendNotifyTalk", "DeleteFile", "DeleteCallPort",
    "FaxDetection", "CallMute", "ConfMute", "PlayConferenceAnnoucement", "StartT38",
    "SetRecording", "SetMuteRecording", "ChangeRecordFilename", "SetPlayfile",
    "SetPlaybackSpeed", "SetMohFile", "ChangeRTPDest", "ClearRTPDest", "ConnectCalls",
    "SendMessage", "SetPassword", "MoveIVR", "SendAOC", "LyncUpdate", "Reset"};
constexpr int count = int(sizeof elements / sizeof elements[0]);

inline std::vector<std::pair<std::string, str>>& seen() {
    static std::vector<std::pair<std::string, str>> list;
    return list;
}

template <int N>
void record(const link_message& m) {
    seen().emplace_back(elements[N], link_content(m));
}

template <int... N>
void install(std::integer_sequence<int, N...>, bool on) {
    (set_srv_soap_handler(elements[N], on ? record<N> : nullptr), ...);
}

}  // namespace server_reading_detail

// One child as the server half reads it.
typedef std::vector<std::pair<std::string, std::string>> read_children_list;

struct server_reading {
    server_reading() {
        server_reading_detail::seen().clear();
        server_reading_detail::install(
            std::make_integer_sequence<int, server_reading_detail::count>(), true);
    }
    ~server_reading() {
        server_reading_detail::install(
            std::make_integer_sequence<int, server_reading_detail::count>(), false);
        server_reading_detail::seen().clear();
    }
    server_reading(const server_reading&) = delete;
    server_reading& operator=(const server_reading&) = delete;

    // Runs the server half's drain; the elements dispatched since the last
    // call, with their raw contents.
    std::vector<std::pair<std::string, str>> take() {
        drain_server_half();
        std::vector<std::pair<std::string, str>> out;
        out.swap(server_reading_detail::seen());
        return out;
    }

    static read_children_list children(const str& content) {
        read_children_list out;
        str rest = content, name, inner;
        while (take_child_element(rest, name, inner))
            out.emplace_back(text_of(name), text_of(xml_unescape(inner)));
        return out;
    }
};
